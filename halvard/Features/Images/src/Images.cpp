/*
 * Makes thumbnails of image files and describes that operation to the JavaScript bridge. A call's
 * arguments are unpacked first, then the decoding and scaling run as blocking work whose encoded
 * image goes to the result encoder.
 */
#include "halvard/images/Images.h"

#include <halvard/imaging/ImageThumbnail.h>
#include <native_bridge/JSRepresentable.h>

namespace halvard::images {

using native_bridge::JSType;

namespace {
constexpr double kJpegQuality = 0.85;
}  // namespace

// JPEG has no alpha channel, so a picture with transparency becomes a PNG; the others take the
// lossy format.
surfaces::EncodedImage Images::getThumbnail(const std::string& path, std::int64_t widthPx) {
  auto thumbnail = imaging::ImageThumbnail::make(path, widthPx);
  return surfaces::EncodedImage(
      thumbnail.image, thumbnail.hasAlpha ? surfaces::EncodedImage::Format::png()
                                          : surfaces::EncodedImage::Format::jpeg(kJpegQuality));
}

// The descriptor is a function-local static: built on the first call, thread-safely, and the
// returned reference stays valid afterwards.
const native_bridge::GroupDescriptor& Images::exposedGroup() {
  static const native_bridge::GroupDescriptor group{
      "images",
      "Pictures made from image files.",
      native_bridge::GroupIsolation::kShared,
      {native_bridge::MethodDescriptor{
          .name = "getThumbnail",
          .kind = native_bridge::MethodKind::kMethod,
          .documentation =
              "The image file at `path` scaled to `widthPx` wide, its aspect kept, upright, "
              "never larger than\nthe image: a JPEG when it is opaque, a PNG when it has "
              "transparency.",
          .parameters = {{"path", JSType::string(), false}, {"widthPx", JSType::number(), false}},
          .result = native_bridge::jsTypeOf<surfaces::EncodedImage>(),
          .isThrowing = true,
          .prepare = [](native_bridge::ArgumentsContainer& args) {
            // Arguments are taken in sequence, so these reads must keep the order of
            // `.parameters`. The lambda below copies both values, as these locals end when prepare
            // returns.
            auto path = args.next<std::string>();
            auto widthPx = args.next<std::int64_t>();
            // Decoding a picture: blocking work.
            return native_bridge::PreparedCall::blockingMethod(
                [path, widthPx](const native_bridge::ResultEncoder& out) {
                  return out.encode(getThumbnail(path, widthPx));
                });
          }}}};
  return group;
}

}  // namespace halvard::images
