/*
 * Checks that a frame's surface has the form the video needs and copies its planes into an
 * encoder's pixel buffer. check() compares the size, format and plane count a surface reports, and
 * copyInto() compares the plane sizes before it reads. The copy goes row by row under a read lock
 * and writes chroma either as two planes or interleaved, as the buffer is laid out.
 */
#include "halvard/video_encoding/I420Surface.h"

#include <cstring>

#include <platform/surface/SurfaceError.h>
#include <platform/surface/SurfaceLock.h>

#include "halvard/video_encoding/VideoEncodingError.h"

namespace halvard::video_encoding::I420Surface {

namespace {
constexpr const char* kTimes = "\u00d7";
}

// Reads the bytes from the highest down: 0x41424344 gives "ABCD". One byte outside printable ASCII
// turns the whole code into its decimal number, so 0x00000020 gives "32" and messages stay
// readable.
std::string fourCharacterCode(std::uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto byte = static_cast<unsigned char>((code >> shift) & 0xff);
    if (byte < 0x20 || byte > 0x7e) return std::to_string(code);
    text.push_back(static_cast<char>(byte));
  }
  return text;
}

void check(const platform::surface::Surface& surface, std::int64_t width, std::int64_t height) {
  const std::uint32_t format = platform::surface::fourCharCode(surface.pixelFormat());
  if (surface.widthPx() == width && surface.heightPx() == height &&
      surface.pixelFormat() == platform::surface::PixelFormat::kPlanar420FullRange &&
      surface.planeCount() == 3) {
    return;
  }
  throw VideoEncodingError::unexpectedFrame(
      std::to_string(surface.widthPx()) + kTimes + std::to_string(surface.heightPx()) + " '" +
      fourCharacterCode(format) + "' for a " + std::to_string(width) + kTimes +
      std::to_string(height) + " planar 4:2:0 video");
}

void copyInto(const platform::surface::Surface& surface, platform::media::PixelBuffer& out) {
  const auto& planes = surface.layout().planes;
  const int width = out.width();
  const int height = out.height();
  // Half of each side: 1920×1080 has chroma planes of 960×540. An odd side would lose its last
  // column or row here, so the size has to be even.
  const int chromaWidth = width / 2;
  const int chromaHeight = height / 2;
  // The surface module validates every layout it opens; these are the sizes this copy reads.
  if (planes.size() != 3 || planes[0].widthPx < static_cast<std::uint32_t>(width) ||
      planes[0].heightPx < static_cast<std::uint32_t>(height) ||
      planes[1].widthPx < static_cast<std::uint32_t>(chromaWidth) ||
      planes[1].heightPx < static_cast<std::uint32_t>(chromaHeight) ||
      planes[2].widthPx < static_cast<std::uint32_t>(chromaWidth) ||
      planes[2].heightPx < static_cast<std::uint32_t>(chromaHeight)) {
    throw VideoEncodingError::unexpectedFrame("its planes are smaller than the frame");
  }
  try {
    // Held to the end of the block, so it covers the copies and the check after them.
    platform::surface::SurfaceReadLock lock(surface);
    const std::uint8_t* y = surface.planeBaseAddress(0);
    const std::uint8_t* cb = surface.planeBaseAddress(1);
    const std::uint8_t* cr = surface.planeBaseAddress(2);
    std::uint8_t* luma = out.baseAddress(0);
    for (int row = 0; row < height; ++row) {
      // Rows go one at a time because the two sides may pad them differently: with 2048 bytes per
      // row and a width of 1920, row 2 starts at byte 4096 and 1920 bytes of it are copied.
      std::memcpy(luma + static_cast<size_t>(row) * out.bytesPerRow(0),
                  y + static_cast<size_t>(row) * planes[0].bytesPerRow, width);
    }
    if (out.planeCount() == 3) {
      // A three-plane buffer takes Cb and Cr as they are.
      for (int plane = 1; plane < 3; ++plane) {
        const std::uint8_t* from = plane == 1 ? cb : cr;
        std::uint8_t* to = out.baseAddress(plane);
        for (int row = 0; row < chromaHeight; ++row) {
          std::memcpy(to + static_cast<size_t>(row) * out.bytesPerRow(plane),
                      from + static_cast<size_t>(row) * planes[plane].bytesPerRow, chromaWidth);
        }
      }
    } else {
      // Otherwise the second plane holds Cb and Cr in turn: sample x = 3 goes to bytes 6 and 7,
      // and 960 samples of each fill 1920 bytes of a row.
      std::uint8_t* chroma = out.baseAddress(1);
      for (int row = 0; row < chromaHeight; ++row) {
        const std::uint8_t* b = cb + static_cast<size_t>(row) * planes[1].bytesPerRow;
        const std::uint8_t* r = cr + static_cast<size_t>(row) * planes[2].bytesPerRow;
        std::uint8_t* d = chroma + static_cast<size_t>(row) * out.bytesPerRow(1);
        for (int x = 0; x < chromaWidth; ++x) {
          d[2 * x] = b[x];
          d[2 * x + 1] = r[x];
        }
      }
    }
    // A cut while copying leaves zeros where the frame was.
    surface.checkIntact();
  } catch (const platform::surface::SurfaceError& error) {
    throw VideoEncodingError::unexpectedFrame("its surface does not lock for reading (" +
                                              error.message() + ")");
  }
}

}  // namespace halvard::video_encoding::I420Surface
