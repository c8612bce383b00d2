#include <strovel/Utilities/ModelIdentifier.h>

#include <cstdint>
#include <vector>

#include <platform/files/FileError.h>
#include <platform/files/ReadFile.h>

namespace strovel {
namespace {

// sysfs gives at most a page for a value.
constexpr std::size_t kMaxProductNameBytes = 4096;

struct CodePoint {
  char32_t value;
  std::size_t begin;
  std::size_t end;
};

// The code points of `text`, or none when it is not well-formed UTF-8 (overlong forms,
// surrogates and values past U+10FFFF are refused).
std::optional<std::vector<CodePoint>> decodeUTF8(const std::string& text) {
  std::vector<CodePoint> points;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    char32_t value;
    char32_t minimum;
    if (lead < 0x80) {
      length = 1, value = lead, minimum = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
      return std::nullopt;
    }
    if (text.size() - i < length) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      return std::nullopt;
    }
    points.push_back({value, i, i + length});
    i += length;
  }
  return points;
}

// Unicode's control (Cc) and format (Cf) characters.
bool isControlCharacter(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  return c == 0xAD || (c >= 0x600 && c <= 0x605) || c == 0x61C || c == 0x6DD || c == 0x70F ||
         c == 0x890 || c == 0x891 || c == 0x8E2 || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
         c == 0x110BD || c == 0x110CD || (c >= 0x13430 && c <= 0x1343F) ||
         (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) || c == 0xE0001 ||
         (c >= 0xE0020 && c <= 0xE007F);
}

}  // namespace

std::optional<std::string> getModelIdentifier() { return getModelIdentifier(kProductNamePath); }

std::optional<std::string> getModelIdentifier(const std::filesystem::path& productNameFile) {
  std::string text;
  try {
    text = platform::files::readSmallFile(productNameFile, kMaxProductNameBytes);
  } catch (const platform::files::FileError&) {
    return std::nullopt;
  }

  const auto points = decodeUTF8(text);
  if (!points) return std::nullopt;
  std::size_t first = 0;
  std::size_t last = points->size();
  while (first < last && isControlCharacter((*points)[first].value)) ++first;
  while (last > first && isControlCharacter((*points)[last - 1].value)) --last;
  if (first == last) return std::string();
  return text.substr((*points)[first].begin, (*points)[last - 1].end - (*points)[first].begin);
}

}  // namespace strovel
