// WriterOutputSettings: how a writer input encodes what it is given: the codec, the picture or
// sound format, and the video compression properties.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "platform/media/MediaType.h"

namespace platform::media {

using CompressionPropertyValue = std::variant<bool, int64_t, double, std::string>;

// Keys of WriterOutputSettings::compressionProperties.
namespace compression {
inline constexpr const char* kAverageBitRate = "AverageBitRate";            // int64, bits/s
inline constexpr const char* kQuality = "Quality";                          // double, 0..1
inline constexpr const char* kMaxKeyFrameInterval = "MaxKeyFrameInterval";  // int64, frames
inline constexpr const char* kMaxKeyFrameIntervalDuration =
    "MaxKeyFrameIntervalDuration";                                            // double, seconds
inline constexpr const char* kExpectedFrameRate = "ExpectedFrameRate";        // double, frames/s
inline constexpr const char* kAllowFrameReordering = "AllowFrameReordering";  // bool
inline constexpr const char* kProfileLevel = "ProfileLevel";  // text, e.g. "H264_High_AutoLevel"
inline constexpr const char* kRealTime = "RealTime";          // bool
}  // namespace compression

// A value; encoders take what they understand (see AssetWriter::canApplyOutputSettings).
struct WriterOutputSettings {
  MediaType mediaType = MediaType::unknown;
  // "h264" (libx264), "hevc" (libx265) or "aac".
  std::string codec;
  // Video.
  int width = 0;
  int height = 0;
  // Audio.
  int sampleRate = 0;
  int channelCount = 0;
  int64_t audioBitRate = 0;  // 0: the encoder's default
  // Video only; empty when the settings carry none.
  std::map<std::string, CompressionPropertyValue> compressionProperties;

  // A one-line text for logs: {codec: h264, width: 1280, ..., compressionProperties: {...}}.
  std::string debugDescription() const;
  bool operator==(const WriterOutputSettings&) const = default;
};

}  // namespace platform::media
