/*
 * Collects the statistics of a recording: its peak, the energy of both channels, and power spectra
 * sorted by loudness. add() cuts the mono mix into overlapping frames and adds each frame's
 * spectrum to the row for its level, one row per decibel above the quietest level. The queries
 * read these sums and change nothing, so they can be asked between calls to add(). Choosing rows
 * by their share of the frames separates loud passages from quiet ones.
 */
#include <audio_chain/Measure.h>

#include <algorithm>
#include <cmath>

#include <audio_chain/AudioChainError.h>

namespace audio_chain {
namespace {

// Called while the members are initialised, before the level sizes the table. The range limits
// that table to between 1 and 201 rows.
Level checkedQuietest(Level quietest) {
  if (!(quietest.value >= -200 && quietest.value < 0)) {
    throw AudioChainError::notAQuietestLevel(quietest);
  }
  return quietest;
}

}  // namespace

Measure::Measure(SampleRate rate, Level quietest, double loudAbove)
    : quietest_(checkedQuietest(quietest)), loudAbove_(loudAbove), rate_(rate), fft_(kFrame) {
  if (!(loudAbove >= 0 && loudAbove < 1)) throw AudioChainError::notAShare(loudAbove);
  // A quietest level of -70 gives 71 rows, starting at -70, -69 and so on up to 0 dB.
  const size_t rows = static_cast<size_t>(std::trunc(-quietest.value)) + 1;
  byLoudness_.assign(rows, LoudnessRow{0, std::vector<double>(kFrame / 2 + 1, 0.0)});
  window_.resize(kFrame);
  // A symmetric Hann window that falls to 0 at both ends, which limits leakage between bins.
  for (int64_t j = 0; j < kFrame; ++j) {
    window_[static_cast<size_t>(j)] =
        0.5f - 0.5f * std::cos(6.2831855f * static_cast<float>(j) / 4095.0f);
  }
  scratch_.resize(kFrame);
}

void Measure::add(const PCMBuffer& buffer) {
  if (buffer.sampleRate != rate_) throw AudioChainError::wrongSampleRate(buffer.sampleRate, rate_);
  peak_ = std::max({peak_, Amplitude::peakOf(buffer.left), Amplitude::peakOf(buffer.right)});
  double l = 0, r = 0;
  for (float s : buffer.left) l += static_cast<double>(s) * s;
  for (float s : buffer.right) r += static_cast<double>(s) * s;
  sumSquaresLeft_ += l;
  sumSquaresRight_ += r;
  samples_ += static_cast<uint64_t>(buffer.frames());
  std::vector<float> mono = buffer.mono();
  pending_.insert(pending_.end(), mono.begin(), mono.end());
  size_t at = 0;
  const size_t rowCount = byLoudness_.size();
  // Frames overlap by half. With 10000 samples pending they start at 0, 2048 and 4096, and the
  // 3856 samples from 6144 on wait for the next call. Results therefore do not depend on how the
  // audio is split into buffers.
  while (pending_.size() - at >= static_cast<size_t>(kFrame)) {
    const float* frame = pending_.data() + at;
    float sum = 0;
    for (int64_t j = 0; j < kFrame; ++j) sum += frame[j] * frame[j];
    const float level = 10.0f * std::log10(sum / 4096.0f + 1e-20f);
    // With a quietest level of -70, a frame at -23.4 dB has position 46.6 and goes to row 46.
    // Quieter frames fall into row 0 and frames above 0 dB into the last row. Clamping comes
    // before the conversion because a negative value has no valid unsigned index.
    const float position =
        std::min(std::max(level - quietest_.value, 0.0f), static_cast<float>(rowCount - 1));
    LoudnessRow& row = byLoudness_[static_cast<size_t>(std::trunc(position))];
    for (int64_t j = 0; j < kFrame; ++j) {
      scratch_[static_cast<size_t>(j)] = frame[j] * window_[static_cast<size_t>(j)];
    }
    fft_.forward(scratch_, spectrum_);
    for (size_t k = 0; k < row.power.size(); ++k) {
      row.power[k] += static_cast<double>(spectrum_.power(static_cast<int64_t>(k)));
    }
    ++row.frames;
    at += kFrame / 2;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

double Measure::lengthSeconds() const noexcept {
  return static_cast<double>(samples_) / static_cast<double>(rate_.value());
}

std::optional<std::pair<Amplitude, Amplitude>> Measure::channelLevels() const {
  if (samples_ == 0) return std::nullopt;
  const double n = static_cast<double>(samples_);
  return std::pair{Amplitude{static_cast<float>(std::sqrt(sumSquaresLeft_ / n))},
                   Amplitude{static_cast<float>(std::sqrt(sumSquaresRight_ / n))}};
}

// Finds the first row at which the running count exceeds the given share of the frames. With
// counts of 10, 30 and 60 and a share of 0.4 the limit is 40; row 1 just reaches it, so the answer
// is row 2. For a share below 1 a row is found as soon as one frame exists.
std::optional<size_t> Measure::rowAtShare(double share) const {
  uint64_t total = 0;
  for (const LoudnessRow& row : byLoudness_) total += row.frames;
  if (total == 0) return std::nullopt;
  const double limit = share * static_cast<double>(total);
  uint64_t running = 0;
  for (size_t r = 0; r < byLoudness_.size(); ++r) {
    running += byLoudness_[r].frames;
    if (static_cast<double>(running) > limit) return r;
  }
  return std::nullopt;
}

std::optional<Level> Measure::typicalLoudLevel() const {
  // The middle of the loud part: if loudAbove_ is 0.4, the share is 0.7, the median of the upper
  // 60 percent.
  auto r = rowAtShare(loudAbove_ + (1 - loudAbove_) * 0.5);
  if (!r) return std::nullopt;
  return Level{quietest_.value + static_cast<float>(*r)};
}

std::optional<std::vector<Decibel>> Measure::bandLevels() const {
  auto r = rowAtShare(loudAbove_);
  if (!r) return std::nullopt;
  size_t first = *r + 1;
  bool any = false;
  for (size_t k = first; k < byLoudness_.size(); ++k) any = any || byLoudness_[k].frames > 0;
  // Uses the rows above the threshold row, or that row itself when nothing is louder, as with
  // audio of constant level.
  if (!any) first = *r;
  const size_t last = any ? byLoudness_.size() : *r + 1;
  std::array<double, kBands> sums{};
  const float rate = static_cast<float>(rate_.value());
  const size_t bins = static_cast<size_t>(kFrame / 2 + 1);
  std::vector<int> bandOf(bins);
  for (size_t k = 0; k < bins; ++k) {
    const float f = static_cast<float>(k) * rate / 4096.0f;
    // Third-octave bands with 1 kHz at 12, so 2 kHz falls in 15. Bin 0 is treated as 1 Hz to avoid
    // the logarithm of 0; it lands in band -18 and is skipped below.
    bandOf[k] = 12 + static_cast<int>(std::round(3.0f * std::log2(std::max(1.0f, f) / 1000.0f)));
  }
  for (size_t row = first; row < last; ++row) {
    for (size_t k = 0; k < bins; ++k) {
      if (bandOf[k] >= 0 && bandOf[k] < kBands) {
        sums[static_cast<size_t>(bandOf[k])] += byLoudness_[row].power[k];
      }
    }
  }
  std::vector<Decibel> out(kBands);
  // Levels are relative to the 1 kHz band, so the loudness of the recording cancels out and band
  // 12 is 0.
  const float reference = 10.0f * std::log10(static_cast<float>(sums[12]) + 1e-20f);
  for (size_t b = 0; b < kBands; ++b) {
    out[b] = Decibel{10.0f * std::log10(static_cast<float>(sums[b]) + 1e-20f) - reference};
  }
  return out;
}

std::optional<Hertz> Measure::highestFrequencyWithContent(Decibel within) const {
  if (byLoudness_.empty()) return std::nullopt;
  uint64_t total = 0;
  for (const LoudnessRow& row : byLoudness_) total += row.frames;
  if (total == 0) return std::nullopt;
  const size_t bins = static_cast<size_t>(kFrame / 2 + 1);
  std::vector<double> sums(bins, 0.0);
  for (const LoudnessRow& row : byLoudness_) {
    for (size_t k = 0; k < bins; ++k) sums[k] += row.power[k];
  }
  const double m = *std::max_element(sums.begin(), sums.end());
  // A within of 60 dB puts the threshold at a millionth of the strongest bin's power.
  const double threshold = m * std::pow(10.0, -static_cast<double>(within.value) / 10.0);
  for (size_t k = bins; k-- > 0;) {
    // Searches from the top bin down. The strict comparison makes digital silence, where sums and
    // threshold are both 0, return nothing. At 48 kHz, bin 1024 stands for 12000 Hz.
    if (sums[k] > threshold) {
      return Hertz{static_cast<float>(rate_.value()) * static_cast<float>(k) / 4096.0f};
    }
  }
  return std::nullopt;
}

}  // namespace audio_chain
