// FileIcons: the fileIcons group: the icon a file manager shows for a file, folder or app.
#pragma once

#include <cstdint>
#include <string>

#include <halvard/surfaces/EncodedImage.h>
#include <native_bridge/GroupDescriptor.h>

namespace halvard::file_icons {

struct FileIcons {
  FileIcons() = delete;
  static const native_bridge::GroupDescriptor& exposedGroup();

  // A sizePx-square PNG: a desktop entry's Icon=, else the icon of the file's content type in
  // the icon themes; a path that does not exist gets the generic document icon. Throws
  // ImageCodingError "No <sizePx> px icon for <path>" for a size outside 1...4096 or an icon
  // that does not render.
  static surfaces::EncodedImage getFileIcon(const std::string& path, std::int64_t sizePx);
};

}  // namespace halvard::file_icons
