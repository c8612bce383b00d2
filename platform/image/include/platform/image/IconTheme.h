// IconTheme: finds an icon's file by name in the freedesktop icon themes (Adwaita, then hicolor).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::image {

// Looks in the "icons" folder of $XDG_DATA_HOME (else ~/.local/share) and of each folder of
// $XDG_DATA_DIRS (else /usr/local/share:/usr/share), in each theme's folders as its index.theme
// lists them, then in /usr/share/pixmaps. The best file is the smallest PNG at least `sizePx`
// large, else a scalable SVG, else the largest PNG. Threads: any; nothing is kept.
//
//   auto file = IconTheme::find({"text-x-generic"}, 256);
class IconTheme {
 public:
  IconTheme() = delete;
  // The first name (in order) that some theme has.
  static std::optional<std::filesystem::path> find(const std::vector<std::string>& names,
                                                   int sizePx);
};

}  // namespace platform::image
