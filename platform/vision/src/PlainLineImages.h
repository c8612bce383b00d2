// PlainLineImages: while one is alive on a thread, the line images that Tesseract keeps in memory
// during a read are stored uncompressed instead of as PNG.
#pragma once

namespace platform::vision::detail {

// Tesseract hands each text line to its network as a training sample would be kept: it writes
// the line's pixels to memory as a PNG (pixWriteMem) and reads them back (pixReadMem), which
// costs a twentieth of a read in zlib. In scope, the program's pixWriteMem writes those images as
// PNM, which pixReadMem reads back to the same pixels without inflating them; every other write
// is passed on to Leptonica. Programs that link this module export pixWriteMem so that it takes
// Leptonica's place.
class PlainLineImages {
 public:
  PlainLineImages();
  ~PlainLineImages();
  PlainLineImages(const PlainLineImages&) = delete;
  PlainLineImages& operator=(const PlainLineImages&) = delete;
};

}  // namespace platform::vision::detail
