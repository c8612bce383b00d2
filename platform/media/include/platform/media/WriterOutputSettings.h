// WriterOutputSettings: how a writer input encodes what it is given: the codec, the picture or
// sound format, and the video compression properties.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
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
inline constexpr const char* kAllowOpenGOP = "AllowOpenGOP";  // bool, HEVC only
}  // namespace compression

// The colour tags of a video track, written into the stream and the track. The one colour
// space this layer tags is ITU-R BT.709 ("ITU_R_709_2" for each of the three).
struct VideoColorProperties {
  static constexpr const char* kItuR709 = "ITU_R_709_2";
  std::string primaries = kItuR709;
  std::string transferFunction = kItuR709;
  std::string yCbCrMatrix = kItuR709;
  // The encoded pictures use the full 0...255 range: 4:2:0 images given in full range are
  // encoded as they are. Otherwise video range, into which BGRA images are converted.
  bool fullRange = false;
  bool operator==(const VideoColorProperties&) const = default;
};

// A value; encoders take what they understand (see AssetWriter::canApplyOutputSettings).
struct WriterOutputSettings {
  MediaType mediaType = MediaType::unknown;
  // "h264" (libx264), "hevc" (libx265), "aac", "alac" (Apple Lossless, 24 bits), "pcm_s24le"
  // (24-bit integer PCM; QuickTime movies only), or ProRes through
  // prores_ks: "prores422lt", "prores422", "prores422hq" (10-bit 4:2:2) and "prores4444" (10-bit
  // 4:4:4 with alpha).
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
  // Video only; untagged when absent.
  std::optional<VideoColorProperties> colorProperties;

  // A one-line text for logs: {codec: h264, width: 1280, ..., compressionProperties: {...}}.
  std::string debugDescription() const;
  bool operator==(const WriterOutputSettings&) const = default;
};

}  // namespace platform::media
