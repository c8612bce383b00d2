/*
 * Reads and prints the variant, description() recursing through lists and maps until it reaches
 * strings.
 */
#include <platform/log/MetadataValue.h>

namespace platform::log {

const std::string& MetadataValue::string() const {
  // The result is a reference, so the empty fallback needs static lifetime.
  static const std::string kEmpty;
  if (const auto* text = std::get_if<std::string>(&data_)) return *text;
  return kEmpty;
}

std::string MetadataValue::description() const {
  if (const auto* text = std::get_if<std::string>(&data_)) return *text;
  std::string out = "[";
  if (const auto* list = std::get_if<List>(&data_)) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      if (i > 0) out += ", ";
      out += (*list)[i].description();
    }
  } else {
    // Only Map is left here; an empty one, like an empty list, prints as "[]".
    const auto& map = std::get<Map>(data_);
    bool first = true;
    for (const auto& [key, value] : map) {
      if (!first) out += ", ";
      first = false;
      out += key;
      out += ": ";
      out += value.description();
    }
  }
  out += "]";
  return out;
}

}  // namespace platform::log
