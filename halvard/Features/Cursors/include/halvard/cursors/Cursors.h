// Cursors: the cursors group: the visible part of a cursor image and the pointer size.
#pragma once

#include <string>

#include <halvard/cursors/CursorVisibleRect.h>
#include <native_bridge/GroupDescriptor.h>
#include <platform/image/Bitmap.h>

namespace halvard::cursors {

struct Cursors {
  Cursors() = delete;
  static const native_bridge::GroupDescriptor& exposedGroup();

  // Throws CursorsError "Could not read <imagePath> as an image".
  static CursorVisibleRect getVisibleRect(const std::string& imagePath);
  // The box of the pixels whose opacity is above 0 and at least the mean opacity of the
  // non-clear pixels; all zero when every pixel is clear.
  static CursorVisibleRect measureVisibleRect(const platform::image::Bitmap& image);
  // The desktop's pointer size over the standard 24 px; 1 when none is set.
  static double getSystemPointerScale();
};

}  // namespace halvard::cursors
