// ConvertedMedia: what a conversion for editing wrote: a sound file or not, the video copied or
// encoded again.
#pragma once

#include <native_bridge/JSType.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace halvard::media_conversion {

struct ConvertedMedia {
  bool hasAudio = false;
  bool isVideoEncoded = false;

  friend bool operator==(const ConvertedMedia&, const ConvertedMedia&) = default;
  static native_bridge::JSType jsType();
};

void encode(platform::json::Encoder& encoder, const ConvertedMedia& media);
void decode(const platform::json::Decoder& decoder, ConvertedMedia& media);

}  // namespace halvard::media_conversion
