// Images: the images group: thumbnails of image files.
#pragma once

#include <cstdint>
#include <string>

#include <halvard/surfaces/EncodedImage.h>
#include <native_bridge/GroupDescriptor.h>

namespace halvard::images {

struct Images {
  Images() = delete;
  static const native_bridge::GroupDescriptor& exposedGroup();

  // A PNG when the file's pixels carry alpha, else a JPEG at quality 0.85. Throws ImagingError
  // or ImageCodingError.
  static surfaces::EncodedImage getThumbnail(const std::string& path, std::int64_t widthPx);
};

}  // namespace halvard::images
