/*
 * Computes the gains for two equalizers that work on short-time spectra at 48 kHz.
 * matchEqualizer() derives one fixed gain per bin from the difference between measured and wanted
 * band levels. dynamicEqualizer() sets up a response that compares the power in a detector band
 * with a reference, on each call to gains(), and cuts a tapered band by the excess. Both factories
 * refuse bad settings with an error before they return an equalizer.
 */
#include <audio_chain/Equalizer.h>

#include <algorithm>
#include <cmath>

namespace audio_chain {

// Works like a compressor on the excess over the reference. With the detector at -20, the
// reference at -30, 4 dB allowed and a ratio of 3, the excess is 6 dB and the cut -4 dB. The
// result stays between -maxCut and 0, so it never boosts.
Decibel DynamicResponse::targetCut(Level detectorLevel, Level referenceLevel) const {
  const float over = detectorLevel.value - referenceLevel.value - allowed.value;
  float cut = -(1 - 1 / ratio) * std::max(over, 0.0f);
  cut = std::min(std::max(cut, -maxCut.value), 0.0f);
  return Decibel{cut};
}

// Advances the envelope one step, so call it once per hop. The returned span points into scratch,
// which the next call overwrites.
std::span<const Gain> DynamicResponse::gains(std::span<const float> power) {
  auto levelOf = [&](BinRange r) {
    // The same level that a band without power gets below, as 10 * log10(1e-20) is -200.
    if (r.upper <= r.lower) return Level{-200};
    double sum = 0;
    for (int64_t i = r.lower; i < r.upper && i < static_cast<int64_t>(power.size()); ++i) {
      sum += power[static_cast<size_t>(i)];
    }
    return Level{10.0f * std::log10(static_cast<float>(sum) + 1e-20f)};
  };
  const Decibel c = envelope.step(targetCut(levelOf(detector), levelOf(reference)));
  scratch.resize(taper.size());
  // Most weights are 0 (outside the band) or 1 (inside it): one exponential serves them all.
  const float whole = std::pow(10.0f, c.value / 20.0f);
  for (size_t i = 0; i < taper.size(); ++i) {
    const float t = taper[i];
    // The taper scales the cut in decibels and not the gain: a cut of -6 dB at weight 0.5 gives -3
    // dB, a gain of about 0.71.
    scratch[i] = Gain{t == 0 ? 1.0f : t == 1 ? whole : std::pow(10.0f, t * c.value / 20.0f)};
  }
  return scratch;
}

// Blends each band with up to four on either side, using Gaussian weights one band wide. Dividing
// by their total leaves a flat curve unchanged.
std::vector<float> smoothedAcrossBands(const std::vector<float>& values) {
  const int n = static_cast<int>(values.size());
  float weights[9];
  float total = 0;
  for (int j = -4; j <= 4; ++j) {
    weights[j + 4] = std::exp(-static_cast<float>(j * j) / 2.0f);
    total += weights[j + 4];
  }
  // Mirrors indices at the edges: -1 reads band 0 and -2 band 1, and with 25 bands 25 reads 24.
  // The clamp catches lists so short that the mirrored index still falls outside.
  auto at = [&](int i) {
    if (i < 0) i = -i - 1;
    if (i >= n) i = 2 * n - i - 1;
    return values[static_cast<size_t>(std::clamp(i, 0, n - 1))];
  };
  std::vector<float> out(values.size());
  for (int b = 0; b < n; ++b) {
    float sum = 0;
    for (int j = -4; j <= 4; ++j) sum += weights[j + 4] * at(b + j);
    out[static_cast<size_t>(b)] = sum / total;
  }
  return out;
}

Equalizer<FixedResponse> matchEqualizer(const Measure& measure, const std::vector<Decibel>& target,
                                        ClosedRange<Decibel> correction) {
  if (target.size() != Measure::kBands || std::any_of(target.begin(), target.end(), [](Decibel d) {
        return !std::isfinite(d.value);
      })) {
    throw AudioChainError::notAMatchTarget(target);
  }
  if (std::isnan(correction.lower.value) || std::isnan(correction.upper.value)) {
    throw AudioChainError::notACorrection(correction);
  }
  Stft stft(4096, SampleRate::kHz48k);
  std::optional<std::vector<Decibel>> measured = measure.bandLevels();
  if (!measured) throw AudioChainError::measureHasNoAudio();
  std::vector<float> d(Measure::kBands);
  for (size_t b = 0; b < d.size(); ++b) {
    d[b] = clamped(target[b] - (*measured)[b], correction).value;
  }
  // The end bands take over their neighbours' corrections. This comes before the smoothing, so
  // that their own differences do not spread into other bands.
  d[0] = d[1];
  d[24] = d[23];
  const std::vector<float> s = smoothedAcrossBands(d);
  std::vector<Gain> gains;
  gains.reserve(static_cast<size_t>(stft.bins()));
  for (Hertz f : stft.binFrequencies()) {
    // Places the frequency on the scale of third-octave bands: 1 kHz is 12, 2 kHz is 15, and below
    // 62.5 Hz or above 16 kHz the end bands hold. The floor of 20 Hz keeps the logarithm finite
    // for the bin at 0 Hz.
    const float x =
        std::clamp(3.0f * std::log2(std::max(f.value, 20.0f) / 1000.0f) + 12.0f, 0.0f, 24.0f);
    // Stops at 23 so that i + 1 exists; at x = 24 the interpolation then lands fully on band 24.
    const int i = std::min(static_cast<int>(std::floor(x)), 23);
    // Subtracting band 12 pins the gain at 1 kHz to 0 dB, so the match changes tone and not
    // overall level.
    const float v =
        s[static_cast<size_t>(i)] +
        (x - static_cast<float>(i)) * (s[static_cast<size_t>(i + 1)] - s[static_cast<size_t>(i)]) -
        s[12];
    gains.push_back(Gain{std::pow(10.0f, v / 20.0f)});
  }
  gains[0] = gains[1];
  return Equalizer<FixedResponse>(std::move(stft), FixedResponse{std::move(gains)});
}

Equalizer<DynamicResponse> dynamicEqualizer(int64_t frame, HertzRange detector,
                                            std::optional<HertzRange> reference, Decibel allowed,
                                            float ratio, Decibel maxCut, HertzRange cut,
                                            float taperOctaves, double attack, double release) {
  if (!(attack >= 0)) throw AudioChainError::notADuration(attack);
  if (!(release >= 0)) throw AudioChainError::notADuration(release);
  if (!(maxCut.value >= 0)) throw AudioChainError::notAMaxCut(maxCut);
  if (!std::isfinite(allowed.value)) throw AudioChainError::notADifference(allowed);
  // A ratio below 1 would turn the cut into a boost. Infinity passes and cuts the whole excess.
  if (!(ratio >= 1)) throw AudioChainError::notARatio(ratio);
  // Frames the transform would accept but that would take gigabytes are refused the same way.
  if (frame > kLargestDynamicFrame && frame % 4 == 0) throw AudioChainError::noFFT(frame);
  Stft stft(frame, SampleRate::kHz48k);
  for (const HertzRange* band : {&detector, reference ? &*reference : nullptr}) {
    // A bound that is not a number does not lie at or below half the rate either.
    if (band && (std::isnan(band->lower.value) || std::isnan(band->upper.value))) {
      throw AudioChainError::bandOutsideTheSpectrum(*band);
    }
    if (band) stft.binsIn(*band);
  }
  const BinRange detectorBins = stft.binsIn(detector);
  const BinRange referenceBins = reference ? stft.binsIn(*reference) : BinRange{0, stft.bins()};
  DynamicResponse response;
  response.detector = detectorBins;
  response.reference = referenceBins;
  response.allowed = allowed;
  response.ratio = ratio;
  response.maxCut = maxCut;
  response.taper = stft.taper(cut, taperOctaves);
  const float h = static_cast<float>(stft.hopSeconds());
  // A time of 0 is valid: the exponent becomes minus infinity and the coefficient 0. With a hop of
  // 0.01 s and an attack of 0.1 s it is about 0.905.
  response.envelope.down = std::exp(-h / static_cast<float>(attack));
  response.envelope.up = std::exp(-h / static_cast<float>(release));
  return Equalizer<DynamicResponse>(std::move(stft), std::move(response));
}

}  // namespace audio_chain
