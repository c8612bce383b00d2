/*
 * Converts a stream of stereo buffers to another rate and makes the total length come out as the
 * rate ratio demands. Resample validates each buffer and passes it through when the rates agree;
 * otherwise it hands it to a Converter created at the first non-empty buffer. The Converter
 * tallies frames due and frames written under its mutex, and flush, called after the last push,
 * uses the difference to pad the end.
 */
#include <audio_chain/Resample.h>

#include <cmath>

#include <audio_chain/AudioChainError.h>
#include <platform/audio/SoxrConverter.h>

namespace audio_chain {

Converter::Converter(SampleRate from, SampleRate to)
    : to_(to), ratio_(static_cast<double>(to.value()) / static_cast<double>(from.value())) {
  converter_ = platform::audio::SoxrConverter::make(from.value(), to.value());
  if (!converter_) throw AudioChainError::noConverter(from, to);
}

Converter::~Converter() = default;

std::vector<PCMBuffer> Converter::collected(std::vector<float> left, std::vector<float> right) {
  std::vector<PCMBuffer> out;
  // Counted before the move below empties left. Callers already hold the mutex that guards this
  // tally.
  written_ += static_cast<int64_t>(left.size());
  if (!left.empty()) out.emplace_back(std::move(left), std::move(right), to_);
  return out;
}

std::vector<PCMBuffer> Converter::push(const PCMBuffer& buffer) {
  std::lock_guard lock(mutex_);
  // Kept as a fraction, so rounding happens once at the end rather than per buffer: 1000 frames
  // from 44100 to 48000 Hz add about 1088.44.
  due_ += static_cast<double>(buffer.frames()) * ratio_;
  try {
    auto planes = converter_->push(buffer.left.data(), buffer.right.data(), buffer.left.size());
    return collected(std::move(planes[0]), std::move(planes[1]));
  } catch (const platform::audio::ConversionError& e) {
    throw AudioChainError::conversionFailed(e.what());
  }
}

std::vector<PCMBuffer> Converter::flush() {
  std::lock_guard lock(mutex_);
  if (isEnded_) return {};
  // Set before the converter runs, so a flush that throws is not attempted again; later calls
  // return nothing.
  isEnded_ = true;
  std::vector<PCMBuffer> out;
  try {
    auto planes = converter_->flush();
    out = collected(std::move(planes[0]), std::move(planes[1]));
  } catch (const platform::audio::ConversionError& e) {
    throw AudioChainError::conversionFailed(e.what());
  }
  const int64_t total = static_cast<int64_t>(std::round(due_));
  // Silence fills what the converter fell short of: with 1088.44 due and 1080 written, 8 zero
  // frames follow. A surplus is left in place.
  if (total > written_) {
    const size_t n = static_cast<size_t>(total - written_);
    out.emplace_back(std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f), to_);
    written_ = total;
  }
  return out;
}

std::vector<PCMBuffer> Resample::push(PCMBuffer buffer) {
  if (buffer.sampleRate != from_) throw AudioChainError::wrongSampleRate(buffer.sampleRate, from_);
  // The converter receives a single length for both planes, so a shorter right plane would be read
  // past its end.
  if (buffer.left.size() != buffer.right.size()) {
    throw AudioChainError::lengthsDiffer(static_cast<int64_t>(buffer.left.size()),
                                         static_cast<int64_t>(buffer.right.size()));
  }
  std::vector<PCMBuffer> out;
  if (from_ == to_) {
    out.push_back(std::move(buffer));
    return out;
  }
  if (buffer.frames() == 0) return out;
  if (!converter_) converter_ = std::make_shared<Converter>(from_, to_);
  return converter_->push(buffer);
}

std::vector<PCMBuffer> Resample::flush() {
  if (!converter_) return {};
  return converter_->flush();
}

}  // namespace audio_chain
