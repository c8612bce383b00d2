// Fuzzes the parser, the writer and the typed decoder: any bytes either fail with an Error or
// parse to a value that survives writing (in every form) and parsing again unchanged; a decoded
// record survives encoding and decoding again unchanged. The decoders of older X text give
// well-formed UTF-8 for any bytes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <platform/json/Error.h>
#include <platform/json/LegacyText.h>
#include <platform/json/Parser.h>
#include <platform/json/Utf8.h>
#include <platform/json/Writer.h>

#include "../src/WellFormedParser.h"
#include "Identical.h"

namespace json = platform::json;

namespace {

struct Item {
  static constexpr std::string_view kTypeName = "Item";
  std::string name;
  std::optional<std::int32_t> count;
  std::vector<std::optional<double>> values;
  std::vector<std::vector<std::uint8_t>> grid;
  std::optional<std::map<std::string, bool>> flags;
  bool operator==(const Item&) const = default;
};

void decode(const json::Decoder& decoder, Item& out) {
  auto c = decoder.container();
  out.name = c.decode<std::string>("name");
  out.count = c.decodeIfPresent<std::int32_t>("count");
  if (c.contains("values")) out.values = c.decode<std::vector<std::optional<double>>>("values");
  if (auto grid = c.decodeIfPresent<std::vector<std::vector<std::uint8_t>>>("grid")) {
    out.grid = *grid;
  }
  out.flags = c.decode<std::optional<std::map<std::string, bool>>>("flags");
}

void encode(json::Encoder& encoder, const Item& item) {
  auto c = encoder.container();
  c.encode("name", item.name);
  c.encodeIfPresent("count", item.count);
  c.encode("values", item.values);
  c.encode("grid", item.grid);
  c.encodeIfPresent("flags", item.flags);
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string& decoded :
       {json::utf8FromStringProperty(text), json::utf8FromCompoundText(text)}) {
    for (std::size_t i = 0; i < decoded.size();) {
      const std::size_t length = json::utf8SequenceLength(decoded, i);
      check(length > 0);
      i += length;
    }
  }
  // The fast road and the library's parser agree: what the first reads, the second reads the
  // same; what the second reads, the first reads too unless it holds a byte order mark or an
  // negative exponent (a number that underflows goes to the library).
  const std::optional<json::Value> fast = json::detail::parseWellFormed(text);
  std::optional<json::Value> diagnosed;
  try {
    diagnosed = json::detail::parseDiagnosing(text);
  } catch (const json::Error&) {
  }
  check(!fast || (diagnosed && json::identical(*fast, *diagnosed)));
  check(!diagnosed || fast || text.rfind("\xEF\xBB\xBF", 0) == 0 ||
        text.find("e-") != std::string_view::npos || text.find("E-") != std::string_view::npos);
  json::Value value;
  try {
    value = json::parse(text);
  } catch (const json::Error& e) {
    check(e.kind() == json::Error::Kind::kDataCorrupted && e.byteOffset() <= size);
    return 0;
  }
  for (const json::WriteOptions& options :
       {json::WriteOptions{}, json::WriteOptions{.prettyPrinted = true, .sortedKeys = true},
        json::WriteOptions{.escapeSlashes = false}}) {
    check(json::parse(json::write(value, options)) == value);
  }
  // Decoding fails only with an Error; what decodes encodes and decodes back the same.
  try {
    const auto items = json::fromValue<std::vector<Item>>(value);
    check(json::fromJSON<std::vector<Item>>(json::toJSON(items)) == items);
  } catch (const json::Error&) {
  }
  return 0;
}
