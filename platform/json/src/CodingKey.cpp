#include <platform/json/CodingKey.h>

namespace platform::json {

std::string pathText(const CodingPath& codingPath) {
  std::string text;
  for (const CodingKey& key : codingPath) {
    if (key.intValue) {
      text += '[';
      text += std::to_string(*key.intValue);
      text += ']';
    } else {
      text += '.';
      text += key.stringValue;
    }
  }
  return text;
}

}  // namespace platform::json
