/*
 * Counts the PlainLineImages alive on each thread and, while there are any, makes pixWriteMem try
 * PNM in place of PNG.
 */
#include "PlainLineImages.h"

#include <leptonica/allheaders.h>

#include "LibraryDefinition.h"

namespace {

// A count rather than a flag, so the end of a nested scope leaves the outer one in force.
thread_local int plainDepth = 0;

}  // namespace

namespace platform::vision::detail {

PlainLineImages::PlainLineImages() { ++plainDepth; }

PlainLineImages::~PlainLineImages() { --plainDepth; }

}  // namespace platform::vision::detail

extern "C" l_ok pixWriteMem(l_uint8** data, size_t* size, PIX* pix, l_int32 format) {
  static const auto leptonica = platform::vision::detail::libraryDefinition<decltype(&pixWriteMem)>(
      "Leptonica", "pixWriteMem");
  // An image that PNM cannot hold is written as asked.
  if (plainDepth > 0 && format == IFF_PNG && leptonica(data, size, pix, IFF_PNM) == 0) return 0;
  return leptonica(data, size, pix, format);
}
