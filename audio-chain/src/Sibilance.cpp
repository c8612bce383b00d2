/*
 * Finds esses in a recording and returns their band levels by hop number. add resamples to 48 kHz,
 * and hear cuts the mono mix into overlapping frames and measures each one. judgeNext then tests
 * hops in order against a reference band and a sliding noise floor, and endRun stores runs of
 * acceptable length. Because the floor window reaches into the future, judging lags behind hearing
 * until finish, which belongs after the last add, works off the rest.
 */
#include <audio_chain/Sibilance.h>

#include <algorithm>
#include <cmath>

#include <audio_chain/AudioChainError.h>

namespace audio_chain {
int64_t hopsOf(double seconds) {
  // Negated so that NaN is refused along with negative durations. A hop lasts 10 ms: 0.25 s gives
  // 25.
  if (!(seconds >= 0)) throw AudioChainError::notADuration(seconds);
  const double hops = std::round(seconds * 100);
  if (!(hops <= 2147483647.0)) throw AudioChainError::notADuration(seconds);
  return static_cast<int64_t>(hops);
}

Bands::Bands(HertzRange detectorBand, HertzRange referenceBand, HertzRange fillBand)
    : stft(kSibilanceFrame, SampleRate::kHz48k) {
  const HertzRange bands[3] = {detectorBand, referenceBand, fillBand};
  BinRange bins[3];
  for (int i = 0; i < 3; ++i) {
    const HertzRange& b = bands[i];
    if (!(b.lower.value <= 24000) || !(b.upper.value <= 24000)) {
      throw AudioChainError::bandOutsideTheSpectrum(b);
    }
    bins[i] = stft.binsIn(b);
  }
  for (int i = 0; i < 3; ++i) {
    // A band narrower than the bin spacing can fall between two bins. Ruling that out here also
    // guarantees count >= 1, which the clamp below needs for valid bounds.
    if (bins[i].upper <= bins[i].lower) throw AudioChainError::bandHoldsNoFrequency(bands[i]);
  }
  detector = bins[0];
  reference = bins[1];
  fill = bins[2];
  const int64_t count = fill.upper - fill.lower;
  // Aims at one step per 1000 Hz, but never more steps than bins, so that no step is empty.
  const int64_t n = std::clamp<int64_t>(
      static_cast<int64_t>(std::round((fillBand.upper.value - fillBand.lower.value) / 1000.0f)), 1,
      count);
  for (int64_t k = 0; k < n; ++k) {
    // Integer edges cover the band without gap or overlap: 10 bins in 3 steps split at 3 and 6,
    // giving 3, 3 and 4 bins.
    steps.push_back({fill.lower + count * k / n, fill.lower + count * (k + 1) / n});
  }
}

BandLevels Bands::levels(std::span<const float> mono) {
  Spectrum spectrum;
  stft.analyze(mono, spectrum);
  std::vector<float> power(static_cast<size_t>(spectrum.count()));
  for (int64_t i = 0; i < spectrum.count(); ++i) power[static_cast<size_t>(i)] = spectrum.power(i);
  auto levelOf = [&](BinRange r) {
    return stft.level(std::span<const float>(power).subspan(
        static_cast<size_t>(r.lower), static_cast<size_t>(r.upper - r.lower)));
  };
  BandLevels out{levelOf(detector), levelOf(reference), levelOf(fill), {}};
  for (const BinRange& s : steps) out.steps.push_back(levelOf(s));
  return out;
}

void SortedLevels::insert(Level level) {
  // A NaN would break the ordering that the binary searches depend on.
  if (std::isnan(level.value)) return;
  levels.insert(std::lower_bound(levels.begin(), levels.end(), level), level);
}

void SortedLevels::removeOne(Level level) {
  // Takes out a single copy, so equal levels from other hops stay. A level that was never
  // inserted, such as NaN, removes nothing.
  auto at = std::lower_bound(levels.begin(), levels.end(), level);
  if (at != levels.end() && *at == level) levels.erase(at);
}

std::optional<Level> SortedLevels::levelAtShare(double share) const {
  if (levels.empty()) return std::nullopt;
  const size_t count = levels.size();
  const size_t index =
      std::min(count - 1, static_cast<size_t>(std::trunc(share * static_cast<double>(count))));
  return levels[index];
}

Sibilance::Sibilance(SampleRate rate, HertzRange detector, HertzRange reference, HertzRange fill,
                     Decibel overReference, Decibel overFloor, double floorWindow,
                     double floorShare, std::pair<double, double> length)
    : resample_(rate, SampleRate::kHz48k),
      bands_((floorShare >= 0 && floorShare < 1) ? Bands(detector, reference, fill)
                                                 : throw AudioChainError::notAShare(floorShare)),
      overReference_(overReference),
      overFloor_(overFloor),
      halfFloorWindow_(hopsOf(floorWindow) / 2),
      floorShare_(floorShare),
      shortest_(hopsOf(length.first)),
      longest_(hopsOf(length.second)) {}

void Sibilance::add(const PCMBuffer& buffer) {
  for (const PCMBuffer& b : resample_.push(buffer)) hear(b);
}

void Sibilance::hear(const PCMBuffer& buffer) {
  std::vector<float> mono = buffer.mono();
  pending_.insert(pending_.end(), mono.begin(), mono.end());
  size_t offset = 0;
  // Frames overlap, so the offset moves by a hop while a full frame must be available. The samples
  // from the final offset onwards wait for the next buffer.
  for (; offset + kSibilanceFrame <= pending_.size(); offset += kSibilanceHop) {
    kept_.push_back(
        bands_.levels(std::span<const float>(pending_).subspan(offset, kSibilanceFrame)));
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
  const int64_t heard = firstKept_ + static_cast<int64_t>(kept_.size());
  while (judged_ + halfFloorWindow_ < heard) judgeNext();
  int64_t r = judged_;
  // An open run must stay in kept_ because endRun copies its levels. Once longer than longest_ it
  // can only be rejected, so its hops may go.
  if (runStart_ && judged_ - *runStart_ <= longest_) r = *runStart_;
  // The next judgeNext still removes hop judged_ - halfFloorWindow_ - 1 from the floor window and
  // reads its level to do so.
  const int64_t m = std::min(r, judged_ - halfFloorWindow_ - 1);
  if (firstKept_ < m) {
    kept_.erase(kept_.begin(), kept_.begin() + (m - firstKept_));
    firstKept_ = m;
  }
}

void Sibilance::judgeNext() {
  const int64_t t = judged_;
  const int64_t h = halfFloorWindow_;
  const int64_t heard = firstKept_ + static_cast<int64_t>(kept_.size());
  auto levelsOf = [&](int64_t hop) -> const BandLevels& {
    return kept_[static_cast<size_t>(hop - firstKept_)];
  };
  // The first hop starts with hops 0 to h - 1, and the two steps below then slide the window. With
  // h = 2, hop 0 sees 0 to 2, and hop 3 adds 5 and drops 0, leaving 1 to 5. At either end of the
  // recording the window is simply shorter.
  if (t == 0) {
    for (int64_t i = 0; i < std::min(h, heard); ++i) around_.insert(levelsOf(i).detector);
  }
  if (t + h < heard) around_.insert(levelsOf(t + h).detector);
  if (t - h - 1 >= 0) around_.removeOne(levelsOf(t - h - 1).detector);
  const std::optional<Level> floor = around_.levelAtShare(floorShare_);
  const BandLevels& hop = levelsOf(t);
  // An ess must stand out twice, against the reference band of its own hop and against the floor
  // around it. Without a floor, nothing qualifies.
  const bool ess =
      floor && hop.detector > hop.reference + overReference_ && hop.detector > *floor + overFloor_;
  if (ess) {
    if (!runStart_) runStart_ = t;
  } else {
    endRun(t);
  }
  judged_ = t + 1;
}

void Sibilance::endRun(int64_t end) {
  if (runStart_) {
    const int64_t s = *runStart_;
    // The run covers s up to but not including end, and both limits are inclusive: with shortest_
    // = 3, hops 5 to 7 ending at 8 are kept.
    if (shortest_ <= end - s && end - s <= longest_) {
      for (int64_t i = s; i < end; ++i) esses_[i] = kept_[static_cast<size_t>(i - firstKept_)];
    }
  }
  runStart_.reset();
}

std::map<int64_t, BandLevels> Sibilance::finish() {
  for (const PCMBuffer& b : resample_.flush()) hear(b);
  // Leftover samples shorter than a frame are dropped, so they never become a hop.
  pending_.clear();
  const int64_t heard = firstKept_ + static_cast<int64_t>(kept_.size());
  while (judged_ < heard) judgeNext();
  // Closes a run that lasts to the end of the recording, which no later hop would end.
  endRun(heard);
  return esses_;
}

}  // namespace audio_chain
