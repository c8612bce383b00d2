/*
 * Computes the layout of a surface from its format and size, and checks layouts that may come from
 * elsewhere, such as a shared header. standard() places planes one behind the other with aligned
 * offsets and rows; validate() also accepts other strides and gaps, as long as rows hold their
 * pixels and end within the allocation. Sizes are worked out in 128 bits, and a bad layout leaves
 * through invalid(), which throws.
 */
#include <platform/surface/SurfaceLayout.h>

#include <string>

#include <platform/surface/SurfaceError.h>

namespace platform::surface {
namespace {

using Wide = unsigned __int128;

[[noreturn]] void invalid(const std::string& why) {
  throw SurfaceError(SurfaceError::Code::kInvalidLayout, "Invalid surface layout: " + why);
}

// Rounds up to a multiple of any nonzero alignment, not just powers of two: 13 with 8 gives 20 / 8
// * 8 = 16.
Wide roundUp(Wide value, std::uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

std::size_t planeCountOf(PixelFormat format) {
  switch (format) {
    case PixelFormat::kBGRA:
      return 0;
    case PixelFormat::kBiPlanar420VideoRange:
    case PixelFormat::kBiPlanar420FullRange:
      return 2;
    case PixelFormat::kPlanar420FullRange:
      return 3;
  }
  return 0;
}

}  // namespace

SurfaceLayout SurfaceLayout::standard(PixelFormat format, std::uint32_t widthPx,
                                      std::uint32_t heightPx, std::uint32_t rowAlignmentBytes) {
  if (widthPx == 0 || heightPx == 0) invalid("the size must not be zero");
  if (rowAlignmentBytes == 0) invalid("the row alignment must not be zero");
  if (!pixelFormatFromCode(fourCharCode(format))) invalid("unknown pixel format");
  SurfaceLayout layout;
  layout.widthPx = widthPx;
  layout.heightPx = heightPx;
  layout.pixelFormat = format;
  Wide end = 0;
  // Appends a plane behind `end` and moves `end` past it. For a 5x3 biplanar layout aligned to 16,
  // the first plane has 16-byte rows and ends at 48; the second, 3x2 with 2-byte elements, starts
  // at 48 and ends at 80.
  auto addPlane = [&](std::uint32_t w, std::uint32_t h, std::uint32_t bytesPerElement) {
    Wide offset = roundUp(end, rowAlignmentBytes);
    Wide bytesPerRow = roundUp(Wide{w} * bytesPerElement, rowAlignmentBytes);
    end = offset + bytesPerRow * h;
    // Checked before the casts below, so that narrowing to 64 bits loses nothing.
    if (end > kMaxAllocationBytes) invalid("the allocation would be too large");
    layout.planes.push_back({static_cast<std::uint64_t>(offset),
                             static_cast<std::uint64_t>(bytesPerRow), w, h, bytesPerElement});
  };
  // Odd sizes round up, so 5 gives 3; (widthPx + 1) / 2 would wrap to 0 at the largest width.
  const std::uint32_t chromaWidth = widthPx / 2 + widthPx % 2;
  const std::uint32_t chromaHeight = heightPx / 2 + heightPx % 2;
  switch (format) {
    case PixelFormat::kBGRA:
      addPlane(widthPx, heightPx, 4);
      // A single-plane format keeps its row length in the layout itself and lists no planes, as
      // planeCountOf expects.
      layout.bytesPerRow = layout.planes[0].bytesPerRow;
      layout.planes.clear();
      break;
    case PixelFormat::kBiPlanar420VideoRange:
    case PixelFormat::kBiPlanar420FullRange:
      addPlane(widthPx, heightPx, 1);
      addPlane(chromaWidth, chromaHeight, 2);
      break;
    case PixelFormat::kPlanar420FullRange:
      addPlane(widthPx, heightPx, 1);
      addPlane(chromaWidth, chromaHeight, 1);
      addPlane(chromaWidth, chromaHeight, 1);
      break;
  }
  Wide allocation = roundUp(end, rowAlignmentBytes);
  // Tested again because the final rounding can pass the limit even when the last plane did not.
  if (allocation > kMaxAllocationBytes) invalid("the allocation would be too large");
  layout.allocationBytes = static_cast<std::uint64_t>(allocation);
  return layout;
}

void SurfaceLayout::validate() const {
  if (widthPx == 0 || heightPx == 0) invalid("the size must not be zero");
  if (!pixelFormatFromCode(fourCharCode(pixelFormat))) invalid("unknown pixel format");
  if (planes.size() != planeCountOf(pixelFormat)) invalid("wrong number of planes for the format");
  if (allocationBytes == 0 || allocationBytes > kMaxAllocationBytes) {
    invalid("the allocation must be 1 to 2^31 bytes");
  }
  if (planes.empty()) {
    if (Wide{bytesPerRow} < Wide{widthPx} * 4) invalid("rows shorter than their pixels");
    if (Wide{bytesPerRow} * heightPx > allocationBytes) invalid("rows beyond the allocation");
    return;
  }
  for (const PlaneLayout& plane : planes) {
    if (plane.widthPx == 0 || plane.heightPx == 0 || plane.bytesPerElement == 0) {
      invalid("a plane must not be empty");
    }
    if (Wide{plane.bytesPerRow} < Wide{plane.widthPx} * plane.bytesPerElement) {
      invalid("plane rows shorter than their elements");
    }
    // In 64 bits, a row length of 2^62 times 4 rows would wrap to 0 and pass.
    if (Wide{plane.offsetBytes} + Wide{plane.bytesPerRow} * plane.heightPx > allocationBytes) {
      invalid("a plane beyond the allocation");
    }
  }
}

}  // namespace platform::surface
