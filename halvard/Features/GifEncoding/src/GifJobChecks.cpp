#include <cmath>
#include <limits>
#include <string>

#include "halvard/gif_encoding/GifEncodingError.h"
#include "halvard/gif_encoding/GifEncodingJob.h"

namespace halvard::gif_encoding {

namespace {

constexpr std::int64_t kMaximumSide = 65535;  // the GIF's 16-bit size fields
constexpr std::int64_t kMaximumFrames = std::numeric_limits<std::int32_t>::max();

std::string numberText(double value) {
  std::string text = std::to_string(value);
  // std::to_string gives six decimals; trailing zeros say nothing.
  if (text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

}  // namespace

void checkGifEncodingJob(const GifEncodingJob& job) {
  using E = GifEncodingError;
  if (job.outputPath.empty()) throw E::invalidJob("it has no output path");
  if (job.outputPath.find('\0') != std::string::npos) {
    throw E::invalidJob("the output path holds a NUL character");
  }
  if (job.widthPx < 1 || job.heightPx < 1 || job.widthPx > kMaximumSide ||
      job.heightPx > kMaximumSide) {
    throw E::invalidJob(std::to_string(job.widthPx) + "\u00d7" + std::to_string(job.heightPx) +
                        " is not a size from 1\u00d71 to 65535\u00d765535");
  }
  if (job.frameCount < 0 || job.frameCount > kMaximumFrames) {
    throw E::invalidJob("a frame count of " + std::to_string(job.frameCount) +
                        " is not one from 0 to " + std::to_string(kMaximumFrames));
  }
  if (job.paletteFrameCount < 1 || job.paletteFrameCount > kMaximumFrames) {
    throw E::invalidJob("a palette frame count of " + std::to_string(job.paletteFrameCount) +
                        " is not one from 1 to " + std::to_string(kMaximumFrames) +
                        " (the palette needs a sample)");
  }
  if (!std::isfinite(job.framesPerSecond) || job.framesPerSecond <= 0) {
    throw E::invalidJob(numberText(job.framesPerSecond) +
                        " frames per second is not a positive finite rate");
  }
}

}  // namespace halvard::gif_encoding
