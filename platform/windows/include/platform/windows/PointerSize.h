// pointerSizePx: the pointer size the desktop asks of cursors, read afresh on every call.
#pragma once

#include <optional>

namespace platform::windows {

// $XCURSOR_SIZE, else "Xcursor.size" in the root window's RESOURCE_MANAGER property (the X
// resources of $DISPLAY); none when neither holds a positive number or the server cannot be
// reached.
std::optional<double> pointerSizePx();

}  // namespace platform::windows
