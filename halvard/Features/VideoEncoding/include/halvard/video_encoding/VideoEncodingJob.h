// The values of a video export: the job, its outputs, the string unions they use and the result
// per output, with their JSON coding and their published types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

#include <native_bridge/JSRepresentable.h>

namespace halvard::video_encoding {

// "planned", "plannedWithHelp".
enum class VideoHybridSplit { kPlanned = 1, kPlannedWithHelp };
// "h264", "h265".
enum class VideoExportCodec { kH264 = 1, kH265 };
// "video-encoder" (the linked library), "hardware" (the platform's encoder).
enum class VideoEncoderKind { kVideoEncoder = 1, kHardware };
// "crf", "bitrate".
enum class VideoRateMode { kCrf = 1, kBitrate };

const char* rawValue(VideoHybridSplit value);
const char* rawValue(VideoExportCodec value);
const char* rawValue(VideoEncoderKind value);
const char* rawValue(VideoRateMode value);

// A string that is not one of the union's members fails the decoding.
void decode(const platform::json::Decoder& decoder, VideoHybridSplit& out);
void decode(const platform::json::Decoder& decoder, VideoExportCodec& out);
void decode(const platform::json::Decoder& decoder, VideoEncoderKind& out);
void decode(const platform::json::Decoder& decoder, VideoRateMode& out);
void encode(platform::json::Encoder& encoder, VideoHybridSplit value);
void encode(platform::json::Encoder& encoder, VideoExportCodec value);
void encode(platform::json::Encoder& encoder, VideoEncoderKind value);
void encode(platform::json::Encoder& encoder, VideoRateMode value);

struct VideoEncodeOutput {
  static native_bridge::JSType jsType();
  std::string outputPath;
  VideoExportCodec codec = VideoExportCodec::kH264;
  VideoEncoderKind encoder = VideoEncoderKind::kHardware;
  VideoRateMode rateMode = VideoRateMode::kBitrate;
  double rate = 0;  // the CRF, or bits per second
};

struct VideoEncodingJob {
  static native_bridge::JSType jsType();
  std::int64_t widthPx = 0;
  std::int64_t heightPx = 0;
  std::int64_t framesPerSecond = 0;
  std::int64_t frameCount = 0;
  std::optional<std::int64_t> framesAhead;
  std::optional<std::vector<std::int64_t>> motion;
  std::optional<VideoHybridSplit> hybridSplit;
  std::vector<VideoEncodeOutput> outputs;
};

struct VideoEncodingOutputResult {
  static native_bridge::JSType jsType();
  std::string outputPath;  // as the job gave it
  std::int64_t bytes = 0;  // the finished file's size; 0 when it cannot be read
};

void decode(const platform::json::Decoder& decoder, VideoEncodeOutput& out);
void decode(const platform::json::Decoder& decoder, VideoEncodingJob& out);
void encode(platform::json::Encoder& encoder, const VideoEncodeOutput& output);
void encode(platform::json::Encoder& encoder, const VideoEncodingJob& job);
void encode(platform::json::Encoder& encoder, const VideoEncodingOutputResult& result);
void decode(const platform::json::Decoder& decoder, VideoEncodingOutputResult& out);

}  // namespace halvard::video_encoding

template <>
struct native_bridge::JSTypeOf<halvard::video_encoding::VideoHybridSplit> {
  static native_bridge::JSType get();
};
template <>
struct native_bridge::JSTypeOf<halvard::video_encoding::VideoExportCodec> {
  static native_bridge::JSType get();
};
template <>
struct native_bridge::JSTypeOf<halvard::video_encoding::VideoEncoderKind> {
  static native_bridge::JSType get();
};
template <>
struct native_bridge::JSTypeOf<halvard::video_encoding::VideoRateMode> {
  static native_bridge::JSType get();
};
