// CodingKey: one step of a coding path, a member name or an array position.
//
//   CodingPath path{CodingKey::named("channels"), CodingKey::index(1), CodingKey::named("type")};
//   pathText(path) == ".channels[1].type"
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::json {

struct CodingKey {
  // The member name; for an array position "Index " followed by the position.
  std::string stringValue;
  // Set for array positions only.
  std::optional<std::int64_t> intValue;

  static CodingKey named(std::string name) { return CodingKey{std::move(name), std::nullopt}; }
  static CodingKey index(std::size_t position) {
    return CodingKey{"Index " + std::to_string(position), static_cast<std::int64_t>(position)};
  }

  friend bool operator==(const CodingKey&, const CodingKey&) = default;
};

// The keys from the root of a document down to one value.
using CodingPath = std::vector<CodingKey>;

// A key with an integer value gives "[" index "]", any other key "." name; the pieces are joined
// with nothing between them. The empty path gives the empty text.
std::string pathText(const CodingPath& codingPath);

}  // namespace platform::json
