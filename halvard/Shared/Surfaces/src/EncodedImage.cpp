/*
 * Turns a bitmap into PNG or JPEG bytes, turns such bytes back into a bitmap, and carries the
 * result through JSON as a tagged instance. Codec failures in both directions leave as
 * ImageCodingError. The MIME type and size come from the bitmap and format on encoding, but from
 * the payload on decoding, where nothing compares them with the bytes.
 */
#include <halvard/surfaces/EncodedImage.h>

#include <native_bridge/TaggedValue.h>
#include <platform/image/ImageCodec.h>
#include <platform/image/ImageError.h>

#include <halvard/surfaces/ImageCodingError.h>

namespace halvard::surfaces {

EncodedImage::EncodedImage(const platform::image::Bitmap& image, Format format) {
  const bool png = format.kind == Format::Kind::kPng;
  try {
    bytes.data = png ? platform::image::encodePng(image)
                     : platform::image::encodeJpeg(image, format.quality01);
  } catch (const platform::image::ImageError&) {
    // The message takes its size from the bitmap, since this object's own fields are not set until
    // encoding has succeeded.
    throw ImageCodingError("Encoding a " + std::to_string(image.widthPx) + "\u00d7" +
                           std::to_string(image.heightPx) + " image as " +
                           (png ? "public.png" : "public.jpeg") + " failed");
  }
  mimeType = png ? "image/png" : "image/jpeg";
  widthPx = image.widthPx;
  heightPx = image.heightPx;
}

platform::image::Bitmap EncodedImage::makeBitmap() const {
  try {
    // The codec gets the bytes alone. mimeType serves only the error text, so a wrong label does
    // not change how the image is decoded.
    return platform::image::decodeImage(bytes.data);
  } catch (const platform::image::ImageError&) {
    throw ImageCodingError("The " + mimeType + " bytes do not decode");
  }
}

void decode(const platform::json::Decoder& decoder, EncodedImage& out) {
  auto payload = native_bridge::instanceContainer<EncodedImage>(decoder);
  auto fields = payload.nestedContainer();
  out.bytes = fields.decode<native_bridge::Bytes>("bytes");
  out.mimeType = fields.decode<std::string>("mimeType");
  out.widthPx = fields.decode<std::int64_t>("widthPx");
  out.heightPx = fields.decode<std::int64_t>("heightPx");
}

void encode(platform::json::Encoder& encoder, const EncodedImage& image) {
  auto payload = native_bridge::instanceContainer<EncodedImage>(encoder);
  auto fields = payload.nestedContainer();
  fields.encode("bytes", image.bytes);
  fields.encode("mimeType", image.mimeType);
  fields.encode("widthPx", image.widthPx);
  fields.encode("heightPx", image.heightPx);
}

}  // namespace halvard::surfaces
