// DesktopEntry: the keys of a freedesktop ".desktop" file's [Desktop Entry] group.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::files {

// Only the group [Desktop Entry] is kept; localized keys ("Name[de]") are dropped, escapes
// ("\s", "\n", "\t", "\r", "\\") undone.
//
//   if (auto entry = DesktopEntry::read("/usr/share/applications/org.gnome.Nautilus.desktop"))
//     show(entry->value("Name"), entry->value("Icon"));
struct DesktopEntry {
  std::map<std::string, std::string> values;

  std::optional<std::string> value(const std::string& key) const;

  // None when the file is not a regular file of at most 1 MiB or has no [Desktop Entry] group.
  static std::optional<DesktopEntry> read(const std::filesystem::path& path);
  static DesktopEntry parse(const std::string& text);

  // Where applications' entries live: $XDG_DATA_HOME (else ~/.local/share) and each folder of
  // $XDG_DATA_DIRS (else /usr/local/share:/usr/share), each with "/applications", in that order.
  static std::vector<std::filesystem::path> applicationFolders();
};

}  // namespace platform::files
