/*
 * Turns the text of a desktop entry into a key-to-value map and lists the folders where such
 * entries are looked for. Reading goes through the regular-file opener and the capped reader, then
 * hands the text to the line parser, which trims, filters and unescapes.
 */
#include "platform/files/DesktopEntry.h"

#include <cstdlib>
#include <sstream>

#include "platform/files/FileError.h"
#include "platform/files/OpenFile.h"
#include "platform/files/ReadFile.h"

namespace platform::files {
namespace {

constexpr std::size_t kMaxEntryBytes = 1 << 20;

std::string trim(const std::string& s) {
  auto begin = s.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  auto end = s.find_last_not_of(" \t\r");
  return s.substr(begin, end - begin + 1);
}

// One pass from left to right, so an escaped backslash followed by "s" yields a backslash and an
// "s", not a space. Unknown escapes and a lone backslash at the end stay as written.
std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    switch (s[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        out += '\\';
        out += s[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> DesktopEntry::value(const std::string& key) const {
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

DesktopEntry DesktopEntry::parse(const std::string& text) {
  DesktopEntry entry;
  std::istringstream lines(text);
  std::string line;
  bool inGroup = false;
  while (std::getline(lines, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Any other group header switches collecting off until the wanted one comes again.
      inGroup = line == "[Desktop Entry]";
      continue;
    }
    auto equals = line.find('=');
    if (!inGroup || equals == std::string::npos) continue;
    std::string key = trim(line.substr(0, equals));
    if (key.empty() || key.find('[') != std::string::npos) continue;
    // Splitting at the first "=" keeps later ones in the value: "Exec=env A=b" gives "env A=b".
    // Trimming comes before unescaping so that a "\s" at either end survives, and emplace keeps
    // the first of duplicate keys.
    entry.values.emplace(key, unescape(trim(line.substr(equals + 1))));
  }
  return entry;
}

std::optional<DesktopEntry> DesktopEntry::read(const std::filesystem::path& path) {
  std::string text;
  try {
    text = readAll(openRegularFile(path), kMaxEntryBytes);
  } catch (const FileError&) {
    // Only FileError turns into an empty result; other exceptions, such as a failed allocation,
    // reach the caller.
    return std::nullopt;
  }
  if (text.find("[Desktop Entry]") == std::string::npos) return std::nullopt;
  return parse(text);
}

std::vector<std::filesystem::path> DesktopEntry::applicationFolders() {
  std::vector<std::filesystem::path> folders;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // A variable set to nothing counts as unset; with no usable HOME either, the list starts with
  // the system folders.
  if (dataHome && *dataHome) {
    folders.emplace_back(std::filesystem::path(dataHome) / "applications");
  } else if (home && *home) {
    folders.emplace_back(std::filesystem::path(home) / ".local/share/applications");
  }
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  std::string dirs = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
  std::istringstream parts(dirs);
  std::string dir;
  while (std::getline(parts, dir, ':')) {
    if (!dir.empty()) folders.emplace_back(std::filesystem::path(dir) / "applications");
  }
  return folders;
}

}  // namespace platform::files
