#include <X11/Xcursor/Xcursor.h>

#include <cstdlib>

#include <platform/input/CursorTheme.h>

namespace platform::input {

CursorThemeChoice CursorThemeChoice::fromEnvironment() {
  CursorThemeChoice choice;
  const char* theme = std::getenv("XCURSOR_THEME");
  choice.theme = theme && *theme ? theme : "default";
  if (const char* size = std::getenv("XCURSOR_SIZE")) {
    int value = std::atoi(size);
    if (value > 0 && value <= 512) choice.size = value;
  }
  return choice;
}

std::optional<CursorImage> loadThemeCursor(const std::string& name,
                                           const CursorThemeChoice& choice) {
  XcursorImage* loaded = XcursorLibraryLoadImage(name.c_str(), choice.theme.c_str(), choice.size);
  if (!loaded) return std::nullopt;
  CursorImage image;
  image.width = loaded->width;
  image.height = loaded->height;
  image.hotspotX = loaded->xhot;
  image.hotspotY = loaded->yhot;
  image.name = name;
  std::size_t count = std::size_t{loaded->width} * loaded->height;
  image.argb.assign(loaded->pixels, loaded->pixels + count);
  XcursorImageDestroy(loaded);
  return image;
}

}  // namespace platform::input
