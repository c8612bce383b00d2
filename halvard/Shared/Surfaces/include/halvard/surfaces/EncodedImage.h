// EncodedImage: a PNG or JPEG file with its pixel size, as pictures cross the bridge.
//
//   EncodedImage icon(bitmap, EncodedImage::Format::png());
//   return out.encode(icon);   // ["$$tellaric:EncodedImage", {"bytes": [...], "mimeType": ...}]
//   platform::image::Bitmap back = received.makeBitmap();
//
// Reading the instance value checks the tag and takes the four fields as sent: the bytes are
// not examined, so mimeType and size may disagree with them. A value type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <native_bridge/Bytes.h>
#include <platform/image/Bitmap.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace halvard::surfaces {

struct EncodedImage {
  static constexpr std::string_view kClassName = "EncodedImage";

  // jpeg(quality01) with quality from 0 (smallest) to 1 (best), or png.
  struct Format {
    enum class Kind { kJpeg = 1, kPng };
    Kind kind = Kind::kPng;
    double quality01 = 0;
    static Format jpeg(double quality01) { return {Kind::kJpeg, quality01}; }
    static Format png() { return {Kind::kPng, 0}; }
  };

  native_bridge::Bytes bytes;
  std::string mimeType;  // "image/png", "image/jpeg"
  std::int64_t widthPx = 0;
  std::int64_t heightPx = 0;

  EncodedImage() = default;
  // Encodes a bitmap. Throws ImageCodingError:
  //   "Encoding a <width>×<height> image as <public.png | public.jpeg> failed".
  EncodedImage(const platform::image::Bitmap& image, Format format);

  // Decodes `bytes`. Throws ImageCodingError "The <mimeType> bytes do not decode".
  platform::image::Bitmap makeBitmap() const;
};

void decode(const platform::json::Decoder& decoder, EncodedImage& out);
void encode(platform::json::Encoder& encoder, const EncodedImage& image);

}  // namespace halvard::surfaces
