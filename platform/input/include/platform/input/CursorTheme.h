// CursorTheme: the named cursors of the X cursor theme, as X clients load them (libXcursor).
#pragma once

#include <optional>
#include <string>

#include <platform/input/CursorImage.h>

namespace platform::input {

// The theme and size X clients use: $XCURSOR_THEME (else the theme "default") and
// $XCURSOR_SIZE (else 24 pixels).
struct CursorThemeChoice {
  std::string theme;
  int size = 24;
  static CursorThemeChoice fromEnvironment();
};

// The cursor named `name` ("left_ptr", "text", ...) of the theme at the size, its first frame;
// std::nullopt when the theme has no cursor of that name.
std::optional<CursorImage> loadThemeCursor(const std::string& name,
                                           const CursorThemeChoice& choice);

}  // namespace platform::input
