/*
 * Measures the part of a cursor image that counts as visible, reads the system pointer's scale,
 * and publishes both to JavaScript. getVisibleRect() reads and decodes a file, then hands the
 * bitmap to measureVisibleRect(), which works on pixels alone. exposedGroup() wraps the two
 * published methods as blocking calls. The functions share no changing state, so calls need no
 * particular order.
 */
#include "halvard/cursors/Cursors.h"

#include <algorithm>
#include <span>

#include <halvard/cursors/CursorsError.h>
#include <platform/files/FileError.h>
#include <platform/files/OpenFile.h>
#include <platform/files/ReadFile.h>
#include <platform/image/ImageCodec.h>
#include <platform/image/ImageError.h>
#include <platform/windows/PointerSize.h>

namespace halvard::cursors {

using native_bridge::JSType;
using platform::image::Bitmap;
using platform::image::BitmapFormat;

namespace {
// 64 MiB, the most that is read from one image file.
constexpr std::size_t kMaxImageBytes = 64 << 20;
constexpr double kStandardPointerPx = 24;
}  // namespace

// Takes two passes, because the threshold is a mean over the whole image and must be known before
// a pixel can be judged. With alphas 255, 255 and 51 the mean is (1 + 1 + 0.2) / 3 = 0.73, so the
// faint third pixel stays outside the box.
CursorVisibleRect Cursors::measureVisibleRect(const Bitmap& image) {
  const std::uint32_t w = image.widthPx, h = image.heightPx;
  auto alphaAt = [&](std::uint32_t x, std::uint32_t y) -> std::uint8_t {
    // A grey bitmap has no alpha and counts as fully opaque. Otherwise a pixel takes 4 bytes with
    // alpha last, so the alpha of x = 2 is byte 11 of its row.
    return image.format == BitmapFormat::kGray8 ? 255 : image.row(y)[x * 4 + 3];
  };
  double sum = 0;
  std::uint64_t count = 0;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      if (auto a = alphaAt(x, y)) {
        sum += a / 255.0;
        ++count;
      }
    }
  }
  // Clear pixels are not in the count, so a wide empty margin does not lower the mean.
  const double mean = count ? sum / double(count) : 0;
  // The minimums start past the last column and row, so the first accepted pixel replaces them.
  std::uint32_t minX = w, minY = h, maxX = 0, maxY = 0;
  bool any = false;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const double a = alphaAt(x, y) / 255.0;
      // With no visible pixel the mean is 0 and a >= mean would hold for clear pixels, hence the
      // separate test for a > 0.
      if (!(a > 0 && a >= mean)) continue;
      any = true;
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
    }
  }
  CursorVisibleRect visible;
  // With nothing accepted, minX is still w and maxX 0, and their unsigned difference would wrap
  // around.
  if (any) {
    // Both ends are inclusive, hence the + 1: columns 3 to 10 are 8 pixels wide.
    visible.rect = {double(minX), double(minY), double(maxX - minX + 1), double(maxY - minY + 1)};
  }
  // In an image 32 pixels wide, x = 3 and width = 8 become 0.09375 and 0.25.
  visible.rect01 = {visible.rect.x / w, visible.rect.y / h, visible.rect.width / w,
                    visible.rect.height / h};
  return visible;
}

CursorVisibleRect Cursors::getVisibleRect(const std::string& imagePath) {
  Bitmap image;
  // File and decoding failures both leave as one CursorsError naming the path, so callers handle a
  // single error type.
  try {
    std::string bytes =
        platform::files::readAll(platform::files::openRegularFile(imagePath), kMaxImageBytes);
    image = platform::image::decodeImage(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  } catch (const platform::files::FileError&) {
    throw CursorsError::unreadableImage(imagePath);
  } catch (const platform::image::ImageError&) {
    // Also pictures too large for a bitmap: decoders refuse them before allocating.
    throw CursorsError::unreadableImage(imagePath);
  }
  return measureVisibleRect(image);
}

double Cursors::getSystemPointerScale() {
  // A pointer of 48 px gives 2.
  if (auto size = platform::windows::pointerSizePx()) return *size / kStandardPointerPx;
  return 1;
}

const native_bridge::GroupDescriptor& Cursors::exposedGroup() {
  static const native_bridge::GroupDescriptor group{
      "cursors",
      "Cursor images and the system pointer.",
      native_bridge::GroupIsolation::kShared,
      {native_bridge::MethodDescriptor{
           .name = "getVisibleRect",
           .kind = native_bridge::MethodKind::kMethod,
           .documentation =
               "The visible part of a bitmap cursor image: the box of the pixels at least as "
               "opaque as the\nimage's average visible pixel, so a soft shadow does not count. "
               "ImageIO decodes bitmaps only;\nSVG cursors are measured by the renderer that "
               "draws them.",
           .parameters = {{"imagePath", JSType::string(), false}},
           .result = CursorVisibleRect::jsType(),
           .isThrowing = true,
           .prepare =
               [](native_bridge::ArgumentsContainer& args) {
                 // Captured by value below, since the returned call outlives this function's
                 // locals.
                 auto imagePath = args.next<std::string>();
                 // Reading and decoding a picture: blocking work.
                 return native_bridge::PreparedCall::blockingMethod(
                     [imagePath](const native_bridge::ResultEncoder& out) {
                       return out.encode(getVisibleRect(imagePath));
                     });
               }},
       native_bridge::MethodDescriptor{
           .name = "getSystemPointerScale",
           .kind = native_bridge::MethodKind::kMethod,
           .documentation = "The macOS pointer size (Accessibility \u203a Display \u203a Pointer "
                            "size): 1 is normal, up to 4.",
           .parameters = {},
           .result = JSType::number(),
           .isThrowing = false,
           .prepare = [](native_bridge::ArgumentsContainer&) {
             // It may ask the X server (its resources): blocking work.
             return native_bridge::PreparedCall::blockingMethod(
                 [](const native_bridge::ResultEncoder& out) {
                   return out.encode(getSystemPointerScale());
                 });
           }}}};
  return group;
}

}  // namespace halvard::cursors
