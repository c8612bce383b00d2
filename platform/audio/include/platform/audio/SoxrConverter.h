// SoxrConverter: a streaming sample-rate converter of planar float audio on libsoxr.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::audio {

// Thrown when libsoxr reports an error while converting; what() is its text.
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Two channels in, two out, at libsoxr's default quality. The output starts at the input's
// first frame (libsoxr removes its own filter delay); push() returns what is ready, the rest
// stays inside until flush() ends the stream and releases it. One thread at a time.
//
//   auto c = SoxrConverter::make(48000, 44100);  // null when there is no converter
//   auto out = c->push(planes, 4096);            // out[0] left, out[1] right
//   auto tail = c->flush();
class SoxrConverter {
 public:
  // Ratios beyond this either way are refused: libsoxr would try them and could exhaust memory.
  static constexpr double kMaxRatio = 64;

  using Planes = std::array<std::vector<float>, 2>;

  // Null when either rate is not positive and finite, when to/from exceeds kMaxRatio either way,
  // or when libsoxr refuses the pair.
  static std::unique_ptr<SoxrConverter> make(double from, double to);
  ~SoxrConverter();
  SoxrConverter(const SoxrConverter&) = delete;
  SoxrConverter& operator=(const SoxrConverter&) = delete;

  // `frames` frames of each of the two planes; throws ConversionError.
  Planes push(const float* left, const float* right, size_t frames);
  // Ends the stream: everything still held. Throws ConversionError.
  Planes flush();

 private:
  SoxrConverter(void* soxr, double ratio) : soxr_(soxr), ratio_(ratio) {}
  void run(const float* left, const float* right, size_t frames, Planes& out);

  void* soxr_;
  double ratio_;
};

}  // namespace platform::audio
