// Resample: the graph node that converts a stereo stream from one sample rate to another.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include <audio_chain/PCMBuffer.h>
#include <audio_chain/Units.h>

namespace platform::audio {
class SoxrConverter;
}

namespace audio_chain {

// Owns the platform converter of one stream; its calls run one at a time under its mutex, in
// the order its users make them. Made on the first buffer that needs converting.
class Converter {
 public:
  // Throws noConverter(from, to) when the platform cannot convert the pair (a ratio beyond 64
  // either way included).
  Converter(SampleRate from, SampleRate to);
  ~Converter();

  std::vector<PCMBuffer> push(const PCMBuffer& buffer);
  // Ends the stream: the converter's tail, then silence up to round(input frames × to/from).
  std::vector<PCMBuffer> flush();

 private:
  std::vector<PCMBuffer> collected(std::vector<float> left, std::vector<float> right);

  std::mutex mutex_;
  std::unique_ptr<platform::audio::SoxrConverter> converter_;  // GUARDED_BY(mutex_)
  SampleRate to_;
  double ratio_;
  double due_ = 0;       // GUARDED_BY(mutex_): Σ frames × ratio
  int64_t written_ = 0;  // GUARDED_BY(mutex_)
  bool isEnded_ = false;
};

// Buffers at the target rate pass untouched; otherwise the converted stream is never shorter
// than round(input frames × to / from), topped up with silence at the end. Copies share the
// converter.
class Resample {
 public:
  using Item = PCMBuffer;

  Resample(SampleRate from, SampleRate to) : from_(from), to_(to) {}

  SampleRate from() const noexcept { return from_; }
  SampleRate to() const noexcept { return to_; }

  // Throws wrongSampleRate(got, from) for a buffer at another rate than `from`.
  std::vector<PCMBuffer> push(PCMBuffer buffer);
  std::vector<PCMBuffer> flush();
  bool hasConverter() const noexcept { return converter_ != nullptr; }

 private:
  SampleRate from_;
  SampleRate to_;
  std::shared_ptr<Converter> converter_;
};

}  // namespace audio_chain
