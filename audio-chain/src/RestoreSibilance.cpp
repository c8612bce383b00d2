/*
 * Mixes shaped noise into the sibilance band wherever the recording had an ess that the processed
 * signal has lost. The constructor takes the recorded esses, keyed by hop number, from a Sibilance
 * that has been fed the whole recording. Each process call then measures one hop further ahead,
 * decides through wet how much noise the current hop needs, and lets fill blend it in before
 * synthesis. Hop numbers tie both signals together, so calls must advance the window by exactly
 * one hop.
 */
#include <audio_chain/RestoreSibilance.h>

#include <cmath>

namespace audio_chain {
RestoreSibilance::RestoreSibilance(Sibilance recording, Decibel gain, Level speech,
                                   double nearSpeech, Decibel pauseBelowSpeech,
                                   Decibel underRecording, double fade, double start)
    : gain_(gain), underRecording_(underRecording) {
  const int64_t startHops = hopsOf(start);
  nearSpeech_ = hopsOf(nearSpeech);
  fade_ = hopsOf(fade);
  esses_ = recording.finish();
  bands_.emplace(recording.bands());
  const float referenceBins = static_cast<float>(bands_->reference.upper - bands_->reference.lower);
  // Band levels are means over bins, so the speech level is lowered by the bin count too: 100
  // reference bins take off another 20 dB.
  pause_ = speech - pauseBelowSpeech - Decibel{10.0f * std::log10(referenceBins)};
  next_ = startHops - 1440 / kHop;
  mono_.resize(kSibilanceFrame);
}

void RestoreSibilance::hearFrame(std::span<const StereoFrame> window, int64_t offset) {
  for (int64_t j = 0; j < kSibilanceFrame; ++j) {
    const StereoFrame& f = window[static_cast<size_t>(offset + j)];
    mono_[static_cast<size_t>(j)] = (f[0] + f[1]) * 0.5f;
  }
  heard_[next_] = bands_->levels(mono_);
  ++next_;
}

float RestoreSibilance::wet(int64_t n) const {
  int64_t count = 0;
  for (int64_t i = n - fade_; i <= n + fade_; ++i) {
    // Hop i counts once if the recording had an ess there, some hop within nearSpeech_ rises above
    // the pause level, and the heard fill band lies too far below the recorded one.
    auto ess = esses_.find(i);
    auto heard = heard_.find(i);
    if (ess == esses_.end() || heard == heard_.end()) continue;
    for (int64_t l = i - nearSpeech_; l <= i + nearSpeech_; ++l) {
      auto near = heard_.find(l);
      if (near == heard_.end() || !(near->second.reference > pause_)) continue;
      if (heard->second.fill < ess->second.fill + gain_ - underRecording_) ++count;
      break;
    }
  }
  // Gives a ramp around a run of esses: with fade_ = 2 and hops 10 to 12 counting, hops 8, 9 and
  // 10 get 1/3, 2/3 and 1. The added 1 also keeps a zero fade from dividing by zero.
  return std::min(1.0f, static_cast<float>(count) / static_cast<float>(fade_ + 1));
}

const BandLevels* RestoreSibilance::recordedNear(int64_t n) const {
  // Searches outwards, so the nearest ess wins and a tie goes to the earlier hop.
  for (int64_t d = 0; d <= fade_; ++d) {
    if (auto e = esses_.find(n - d); e != esses_.end()) return &e->second;
    if (auto e = esses_.find(n + d); e != esses_.end()) return &e->second;
  }
  return nullptr;
}

void RestoreSibilance::fill(std::array<Spectrum, 2>& spectra, int64_t n, float w) {
  const BandLevels* r = recordedNear(n);
  if (!r) return;
  for (size_t k = 0; k < bands_->steps.size(); ++k) {
    // At 0 dB without gain this is 1920 · 0.5 · 2 = 1920. The root doubles the plain bin magnitude
    // because overlapping hops with unrelated phases add up weaker than matching ones.
    const float a = std::pow(10.0f, (r->steps[k].value + gain_.value) / 20.0f) * 1920.0f * 0.5f *
                    std::sqrt(1920.0f / 480.0f);
    for (int64_t b = bands_->steps[k].lower; b < bands_->steps[k].upper; ++b) {
      // 2.3283064e-10 is 1/2^32, which turns a 32-bit draw into a fraction of a full circle. One
      // draw serves both channels, so the noise is identical in each.
      const float theta = static_cast<float>(noise_.next()) * 2.3283064e-10f * 6.2831855f;
      const float re = a * std::cos(theta) * w;
      const float im = a * std::sin(theta) * w;
      for (Spectrum& s : spectra) {
        const size_t i = static_cast<size_t>(b);
        s.real[i] = s.real[i] * (1 - w) + re;
        s.imaginary[i] = s.imaginary[i] * (1 - w) + im;
      }
    }
  }
}

void RestoreSibilance::process(std::span<const StereoFrame> window, int64_t /*padding*/,
                               std::span<StereoFrame> out) {
  // wet(n) looks at hops n - e to n + e. The first call therefore hears e + 1 frames and later
  // ones just the newest, so the window must reach kHop · e + kSibilanceFrame frames.
  const int64_t e = nearSpeech_ + fade_;
  if (heard_.empty()) {
    for (int64_t f = 0; f <= e; ++f) hearFrame(window, kHop * f);
  } else {
    hearFrame(window, kHop * e);
  }
  const int64_t n = (next_ - 1) - e;
  std::array<Spectrum, 2> spectra = bands_->stft.analyze(window.first(kSibilanceFrame));
  const float w = wet(n);
  if (w > 0) fill(spectra, n, w);
  // Runs even when nothing was filled, since the overlap-add needs every hop.
  bands_->stft.synthesize(spectra, out);
  // The next hop looks back no further than n + 1 - e.
  heard_.erase(n - e);
}

}  // namespace audio_chain
