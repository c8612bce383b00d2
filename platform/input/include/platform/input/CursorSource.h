// CursorSource: the cursor the X server shows now (XFixes) and where the pointer is.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <platform/input/CursorImage.h>
#include <platform/input/DeviceEvent.h>

namespace platform::input {

struct PointerState {
  Point location;  // root coordinates
  std::uint64_t modifierFlags = 0;
};

// Threads: one caller at a time (the sampler's thread).
class CursorSource {
 public:
  virtual ~CursorSource() = default;
  // The cursor shown now; std::nullopt when the server does not answer. The X server's source
  // reads the image again only once the server has told of a new cursor: a change the server
  // has not told of by the call (it tells with the next reply at the latest) shows at the next.
  virtual std::optional<CursorImage> currentCursor() = 0;
  // The pointer's position and the modifier keys held; std::nullopt when the server does not
  // answer.
  virtual std::optional<PointerState> pointer() = 0;

  // The X server of `display` ($DISPLAY when null), on a connection of its own. Throws
  // InputError (noConnection, missingExtension).
  static std::unique_ptr<CursorSource> connect(const char* display = nullptr);
};

// The modifier flags of an X key/button state mask (Lock, Shift, Control, Mod1, Mod4).
std::uint64_t modifierFlagsFromXState(std::uint16_t state);

}  // namespace platform::input
