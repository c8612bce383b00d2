// MediaFileFacts: what probe answers of a media file, read from its headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <halvard/media/MediaFacts.h>
#include <native_bridge/JSType.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace halvard::media_files {

// Absent values leave their keys out of the JSON object.
struct MediaFileFacts {
  static constexpr std::string_view kTypeName = "MediaFileFacts";
  std::optional<double> durationMs;
  std::optional<std::int64_t> widthPx;  // as shown, after the video's rotation
  std::optional<std::int64_t> heightPx;
  std::optional<double> framesPerSecond;
  bool hasAudio = false;

  static MediaFileFacts from(const media::MediaFacts& facts);
  static native_bridge::JSType jsType();
};

void encode(platform::json::Encoder& encoder, const MediaFileFacts& facts);
void decode(const platform::json::Decoder& decoder, MediaFileFacts& facts);

}  // namespace halvard::media_files
