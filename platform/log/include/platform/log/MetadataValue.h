// MetadataValue: one value of a log record's metadata: text, a list or a nested map.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::log {

class MetadataValue;

// Metadata of a record or a handler, kept sorted by key.
using Metadata = std::map<std::string, MetadataValue>;

// Text forms (description()): a string unchanged, without quotes or escaping; a list as
// "[a, b]"; a map as "[k: v, l: w]" in key order.
//
//   Metadata m{{"url", "file:///tmp/a.log"}, {"sizes", MetadataValue::List{"1", "2"}}};
class MetadataValue {
 public:
  using List = std::vector<MetadataValue>;
  using Map = std::map<std::string, MetadataValue>;

  MetadataValue() : data_(std::string()) {}
  MetadataValue(std::string text) : data_(std::move(text)) {}
  MetadataValue(const char* text) : data_(std::string(text)) {}
  MetadataValue(std::string_view text) : data_(std::string(text)) {}
  MetadataValue(List list) : data_(std::move(list)) {}
  MetadataValue(Map map) : data_(std::move(map)) {}

  bool isString() const { return std::holds_alternative<std::string>(data_); }
  // The text of a string value; empty for the other kinds.
  const std::string& string() const;

  std::string description() const;

  friend bool operator==(const MetadataValue& a, const MetadataValue& b) {
    return a.data_ == b.data_;
  }

 private:
  std::variant<std::string, List, Map> data_;
};

}  // namespace platform::log
