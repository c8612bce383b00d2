/*
 * Turns a list of icon names into the path of one existing file, working from the environment and
 * the disk anew on each call. find() takes the search folders from iconRoots(), has themeFolders()
 * parse the theme's index in each, and lets inTheme() pick the best file among the folders listed
 * there. The order of names outranks everything else: a match for the first name in the last place
 * searched beats a better sized match for the second name.
 */
#include <platform/image/IconTheme.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

namespace platform::image {

namespace {

namespace fs = std::filesystem;

constexpr const char* kThemes[] = {"Adwaita", "hicolor"};

struct ThemeFolder {
  std::string name;  // relative to the theme, "256x256/mimetypes"
  int size = 0;
  bool scalable = false;
};

// The user's own folder comes first, so within a theme it goes before the shared ones. HOME counts
// only when XDG_DATA_HOME is unset or empty; with neither, the user's folder is left out.
std::vector<fs::path> iconRoots() {
  std::vector<fs::path> roots;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (dataHome && *dataHome) {
    roots.emplace_back(fs::path(dataHome) / "icons");
  } else if (home && *home) {
    roots.emplace_back(fs::path(home) / ".local/share/icons");
  }
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  std::istringstream dirs(dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty part, as in "/a::/b", would otherwise become the relative path "icons" under the
    // working folder.
    if (!dir.empty()) roots.emplace_back(fs::path(dir) / "icons");
  }
  return roots;
}

// The folders of a theme's index.theme with their nominal sizes.
std::vector<ThemeFolder> themeFolders(const fs::path& theme) {
  // A theme that is absent under this root simply fails to open and yields no folders.
  std::ifstream in(theme / "index.theme");
  std::vector<ThemeFolder> folders;
  std::map<std::string, std::size_t> byName;
  std::string line, group;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      group = line.substr(1, line.size() - 2);
      continue;
    }
    auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    if (group == "Icon Theme" && key == "Directories") {
      std::istringstream names(value);
      std::string name;
      while (std::getline(names, name, ',')) {
        if (name.empty()) continue;
        // Maps to an index, not a pointer, because folders may move its elements as it grows. A
        // group is matched only once Directories has named it, so groups standing before that line
        // are ignored.
        byName[name] = folders.size();
        folders.push_back({name, 0, false});
      }
    } else if (auto it = byName.find(group); it != byName.end()) {
      // Text that is not a number gives 0, the same as a folder with no Size. Such a folder can
      // then serve only as the last resort among the PNGs.
      if (key == "Size") folders[it->second].size = std::atoi(value.c_str());
      if (key == "Type" && value == "Scalable") folders[it->second].scalable = true;
    }
  }
  return folders;
}

bool isFile(const fs::path& path) {
  // The error code form does not throw, so a path that cannot be examined counts as no file.
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The best file of `name` among a theme's folders, or none.
std::optional<fs::path> inTheme(const fs::path& theme, const std::vector<ThemeFolder>& folders,
                                const std::string& name, int sizePx) {
  std::optional<std::pair<int, fs::path>> atLeast, largest;
  std::optional<fs::path> scalable;
  for (const auto& folder : folders) {
    // In these folders only an SVG is looked for, and the first one found is kept.
    if (folder.scalable || folder.name.starts_with("scalable")) {
      fs::path svg = theme / folder.name / (name + ".svg");
      if (!scalable && isFile(svg)) scalable = svg;
      continue;
    }
    fs::path png = theme / folder.name / (name + ".png");
    if (!isFile(png)) continue;
    // With sizePx 100 and PNGs of 48, 128, 512 and 256, atLeast ends at 128 and largest at 512.
    // With sizePx 1024 atLeast stays empty, so an SVG is taken if there is one, else the 512. Of
    // equal sizes the first listed wins.
    if (folder.size >= sizePx && (!atLeast || folder.size < atLeast->first)) {
      atLeast = {folder.size, png};
    }
    if (!largest || folder.size > largest->first) largest = {folder.size, png};
  }
  if (atLeast) return atLeast->second;
  if (scalable) return scalable;
  if (largest) return largest->second;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> IconTheme::find(const std::vector<std::string>& names, int sizePx) {
  const auto roots = iconRoots();
  for (const auto& name : names) {
    // The name becomes part of a path, and a slash could lead it out of the theme's folders; such
    // a name is passed over and the next one tried.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
      continue;
    }
    for (const char* themeName : kThemes) {
      for (const auto& root : roots) {
        fs::path theme = root / themeName;
        auto folders = themeFolders(theme);
        // The first root with any match ends the search, even if a later root holds a size closer
        // to sizePx.
        if (auto found = inTheme(theme, folders, name, sizePx)) return found;
      }
    }
    // Tried for this name before the next name gets its turn; sizePx plays no part here, and a PNG
    // goes before an SVG.
    for (const char* extension : {".png", ".svg"}) {
      fs::path pixmap = fs::path("/usr/share/pixmaps") / (name + extension);
      if (isFile(pixmap)) return pixmap;
    }
  }
  return std::nullopt;
}

}  // namespace platform::image
