// The values of a GIF export: the job, its quality, the frame requests and the result, with
// their JSON coding and their published types.
#pragma once

#include <cstdint>
#include <string>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

#include <native_bridge/JSRepresentable.h>

namespace halvard::gif_encoding {

// "balanced" or "high"; exactly these strings decode.
enum class GifQuality { kBalanced = 1, kHigh };
// "palette" (the sample frames of the palette) or "encode" (the frames of the GIF).
enum class GifFramePass { kPalette = 1, kEncode };

void decode(const platform::json::Decoder& decoder, GifQuality& out);
void encode(platform::json::Encoder& encoder, GifQuality quality);
void decode(const platform::json::Decoder& decoder, GifFramePass& out);
void encode(platform::json::Encoder& encoder, GifFramePass pass);

struct GifEncodingJob {
  static native_bridge::JSType jsType();
  std::string outputPath;
  std::int64_t widthPx = 0;
  std::int64_t heightPx = 0;
  double framesPerSecond = 0;
  std::int64_t frameCount = 0;
  std::int64_t paletteFrameCount = 0;
  GifQuality quality = GifQuality::kBalanced;
  bool loops = false;
};

// The argument of nextFrame: {"pass": ..., "position": ...}.
struct GifFrameRequest {
  static native_bridge::JSType jsType();
  GifFramePass pass = GifFramePass::kPalette;
  std::int64_t position = 0;
};

struct GifEncodingResult {
  static native_bridge::JSType jsType();
  std::int64_t bytes = 0;
  std::int64_t writtenFrameCount = 0;
};

void decode(const platform::json::Decoder& decoder, GifEncodingJob& out);
void encode(platform::json::Encoder& encoder, const GifEncodingJob& job);
void decode(const platform::json::Decoder& decoder, GifFrameRequest& out);
void encode(platform::json::Encoder& encoder, const GifFrameRequest& request);
void encode(platform::json::Encoder& encoder, const GifEncodingResult& result);

// Throws GifEncodingError::invalidJob for a job the encoder cannot turn into a GIF: an empty
// path or one holding a NUL, a side outside 1 to 65535, no frame at all
// (platform::media::kNoPictureRefusal), a frame count that is negative or a palette frame count
// below 1 (either above 2147483647), a frame rate that is not a positive finite number, or one so
// slow that its frames last longer than a GIF shows (655.35 s). Then, for an output the GIF could
// not be made for or put at, throws the cannotWrite of PartialFile::checkOutput, as the making or
// the move of the file would after every frame.
void checkGifEncodingJob(const GifEncodingJob& job);

}  // namespace halvard::gif_encoding

template <>
struct native_bridge::JSTypeOf<halvard::gif_encoding::GifQuality> {
  static native_bridge::JSType get();
};
template <>
struct native_bridge::JSTypeOf<halvard::gif_encoding::GifFramePass> {
  static native_bridge::JSType get();
};
