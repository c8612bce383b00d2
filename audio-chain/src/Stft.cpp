/*
 * Turns windowed frames into spectra and overlaps modified spectra back into audio, one hop at a
 * time. The same window shapes analysis and synthesis, and its scaling is folded into synthesis_,
 * so an unchanged spectrum returns the original signal once enough hops overlap. Analysis keeps no
 * history, but synthesis adds into a ring per channel, so hops must arrive in order and each
 * channel once per hop. Both directions work in the transform's single buffer, so calls on one
 * object must not run concurrently. The remaining methods translate between hertz, bins and
 * levels.
 */
#include <audio_chain/Stft.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include <audio_chain/AudioChainError.h>

namespace audio_chain {
namespace {

// Shared by all Stft objects in the process. Relaxed loads suffice because the flag guards no
// other data and both loop versions give equal results.
std::atomic<bool> gPlainLoops{false};

// The per-hop loops below come twice, as plain loops and built for AVX2 (chosen at run time);
// both do the same multiplications and additions element by element, so they agree exactly.
bool useAvx2Loops() {
  // Static, so the processor is queried once and not on each loop call.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 && !gPlainLoops.load(std::memory_order_relaxed);
}

// One channel of n stereo frames, windowed: out[j] = frames[j][c]·window[j].
inline __attribute__((always_inline)) void windowBody(const float* __restrict frames, size_t c,
                                                      const float* __restrict window,
                                                      float* __restrict out, size_t n) {
  for (size_t j = 0; j < n; ++j) out[j] = frames[2 * j + c] * window[j];
}

// n (real, imaginary) pairs into two arrays, and back.
inline __attribute__((always_inline)) void splitBody(const float* __restrict pairs,
                                                     float* __restrict re, float* __restrict im,
                                                     size_t n) {
  for (size_t k = 0; k < n; ++k) {
    re[k] = pairs[2 * k];
    im[k] = pairs[2 * k + 1];
  }
}

inline __attribute__((always_inline)) void joinBody(const float* __restrict re,
                                                    const float* __restrict im,
                                                    float* __restrict pairs, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    pairs[2 * k] = re[k];
    pairs[2 * k + 1] = im[k];
  }
}

// acc[j] += samples[j]·weights[j].
inline __attribute__((always_inline)) void overlapAddBody(float* __restrict acc,
                                                          const float* __restrict samples,
                                                          const float* __restrict weights,
                                                          size_t n) {
  for (size_t j = 0; j < n; ++j) acc[j] += samples[j] * weights[j];
}

// A finished hop into channel c of the output frames, its place cleared for the newest hop.
inline __attribute__((always_inline)) void handOutBody(float* __restrict acc, float* __restrict out,
                                                       size_t c, size_t n) {
  // Only slot c of each stereo frame is written, so the two channels can be handed out by separate
  // calls.
  for (size_t j = 0; j < n; ++j) {
    out[2 * j + c] = acc[j];
    acc[j] = 0.0f;
  }
}

// Each body is forced inline into a plain and an AVX2 wrapper, so the compiler builds the same
// source for both instruction sets. Their __restrict pointers promise that the output does not
// overlap the inputs.
void windowPlain(const float* f, size_t c, const float* w, float* o, size_t n) {
  windowBody(f, c, w, o, n);
}
// The target names avx2 without fma: fused multiply-adds round once instead of twice, which could
// make the results differ from the plain loops.
__attribute__((target("avx2"))) void windowAvx2(const float* f, size_t c, const float* w, float* o,
                                                size_t n) {
  windowBody(f, c, w, o, n);
}
void splitPlain(const float* p, float* re, float* im, size_t n) { splitBody(p, re, im, n); }
__attribute__((target("avx2"))) void splitAvx2(const float* p, float* re, float* im, size_t n) {
  splitBody(p, re, im, n);
}
void joinPlain(const float* re, const float* im, float* p, size_t n) { joinBody(re, im, p, n); }
__attribute__((target("avx2"))) void joinAvx2(const float* re, const float* im, float* p,
                                              size_t n) {
  joinBody(re, im, p, n);
}
void overlapAddPlain(float* a, const float* s, const float* w, size_t n) {
  overlapAddBody(a, s, w, n);
}
__attribute__((target("avx2"))) void overlapAddAvx2(float* a, const float* s, const float* w,
                                                    size_t n) {
  overlapAddBody(a, s, w, n);
}
void handOutPlain(float* a, float* o, size_t c, size_t n) { handOutBody(a, o, c, n); }
__attribute__((target("avx2"))) void handOutAvx2(float* a, float* o, size_t c, size_t n) {
  handOutBody(a, o, c, n);
}

void windowChannel(const StereoFrame* frames, size_t c, const float* window, float* out, size_t n) {
  (useAvx2Loops() ? windowAvx2 : windowPlain)(frames[0].data(), c, window, out, n);
}
void splitPairs(const float* pairs, float* re, float* im, size_t n) {
  (useAvx2Loops() ? splitAvx2 : splitPlain)(pairs, re, im, n);
}
void joinPairs(const float* re, const float* im, float* pairs, size_t n) {
  (useAvx2Loops() ? joinAvx2 : joinPlain)(re, im, pairs, n);
}
void overlapAdd(float* acc, const float* samples, const float* weights, size_t n) {
  (useAvx2Loops() ? overlapAddAvx2 : overlapAddPlain)(acc, samples, weights, n);
}
void handOut(float* acc, StereoFrame* out, size_t c, size_t n) {
  (useAvx2Loops() ? handOutAvx2 : handOutPlain)(acc, out[0].data(), c, n);
}

int64_t checkedFrame(int64_t frame) {
  // Called from the initializer list, so a bad size is refused before the transform is planned.
  // Four hops make up a frame, hence the divisor: 1920 passes, 1922 does not.
  if (frame <= 0 || frame % 4 != 0) {
    throw AudioChainError::stftFrameIsNotAPositiveMultipleOfFour(frame);
  }
  return frame;
}

}  // namespace

Stft::Stft(int64_t frame, SampleRate rate) : fft_(checkedFrame(frame)), rate_(rate) {
  window_.resize(static_cast<size_t>(frame));
  const float n = static_cast<float>(frame);
  for (int64_t j = 0; j < frame; ++j) {
    // The root of a Hann window, applied once in analysis and once in synthesis, multiplies to a
    // full Hann. Dividing by n rather than n - 1 makes it periodic, so its overlapped copies sum
    // to a constant.
    window_[static_cast<size_t>(j)] =
        std::sqrt(0.5f - 0.5f * std::cos(6.2831855f * static_cast<float>(j) / n));
  }
  const size_t h = static_cast<size_t>(hop());
  float sum = 0;
  // Squared window values a quarter frame apart are 0, 0.5, 1 and 0.5, which sum to 2. The factor
  // n covers the gain of an unscaled forward and inverse pair, so a frame of 1920 gives a norm of
  // 3840.
  for (size_t k = 0; k < 4; ++k) sum += window_[k * h] * window_[k * h];
  norm_ = n * sum;
  synthesis_.resize(window_.size());
  for (size_t j = 0; j < window_.size(); ++j) synthesis_[j] = window_[j] / norm_;
  for (auto& ring : output_) ring.assign(window_.size(), 0.0f);
}

double Stft::hopSeconds() const noexcept {
  return static_cast<double>(hop()) / static_cast<double>(rate_.value());
}

std::vector<Hertz> Stft::binFrequencies() const {
  std::vector<Hertz> out(static_cast<size_t>(bins()));
  const float rate = static_cast<float>(rate_.value());
  const float n = static_cast<float>(frame());
  // At 48000 Hz and a frame of 1920 the bins lie 25 Hz apart, so bin 2 is 50 Hz.
  for (size_t i = 0; i < out.size(); ++i) out[i] = Hertz{static_cast<float>(i) * rate / n};
  return out;
}

void Stft::usePlainLoopsForTesting(bool plain) { gPlainLoops.store(plain); }

// Copies the result out, because the next analysis or synthesis overwrites the transform's buffer.
// Spectra that already have the right size are refilled without allocating.
void Stft::takeSpectrum(Spectrum& into) {
  const size_t n = static_cast<size_t>(bins());
  into.real.resize(n);
  into.imaginary.resize(n);
  splitPairs(fft_.transform().spectrum(), into.real.data(), into.imaginary.data(), n);
}

// Both analyses window straight into the transform's aligned buffer and transform it in place.
void Stft::analyze(std::span<const float> samples, Spectrum& into) {
  if (static_cast<int64_t>(samples.size()) != frame()) {
    throw AudioChainError::wrongSampleCount(static_cast<int64_t>(samples.size()), frame());
  }
  float* windowed = fft_.transform().samples();
  for (size_t j = 0; j < window_.size(); ++j) windowed[j] = samples[j] * window_[j];
  fft_.transform().forward();
  takeSpectrum(into);
}

std::array<Spectrum, 2> Stft::analyze(std::span<const StereoFrame> frames) {
  std::array<Spectrum, 2> out;
  analyze(frames, out);
  return out;
}

void Stft::analyze(std::span<const StereoFrame> frames, std::array<Spectrum, 2>& into) {
  if (static_cast<int64_t>(frames.size()) != frame()) {
    throw AudioChainError::wrongSampleCount(static_cast<int64_t>(frames.size()), frame());
  }
  float* windowed = fft_.transform().samples();
  // Both channels pass through one buffer, so the first spectrum has to be taken before the second
  // channel is windowed.
  for (size_t c = 0; c < 2; ++c) {
    windowChannel(frames.data(), c, window_.data(), windowed, window_.size());
    fft_.transform().forward();
    takeSpectrum(into[c]);
  }
}

void Stft::synthesize(std::span<const Spectrum> spectra, std::span<StereoFrame> out) {
  if (spectra.size() != 2) {
    throw AudioChainError::wrongSpectrumCount(static_cast<int64_t>(spectra.size()), 2);
  }
  synthesize(Channel::left, spectra[0], out);
  synthesize(Channel::right, spectra[1], out);
}

void Stft::synthesize(Channel channel, const Spectrum& spectrum, std::span<StereoFrame> out) {
  // Adds one inverse-transformed frame to the channel's ring and hands out its oldest hop. For a
  // frame of 8 with hop 2 and head 6, samples 0 and 1 go to places 6 and 7 and samples 2 to 7 to
  // places 0 to 5; then places 6 and 7 are emitted and the head becomes 0. The first three hops
  // after construction lack earlier frames to overlap with, so they come out incomplete.
  const int64_t h = hop();
  if (static_cast<int64_t>(out.size()) != h) {
    throw AudioChainError::wrongSampleCount(static_cast<int64_t>(out.size()), h);
  }
  // Stricter than RealFFT::inverse: joinPairs reads bins() values from both arrays, so neither may
  // be shorter.
  if (spectrum.count() != bins() || spectrum.imaginary.size() != spectrum.real.size()) {
    throw AudioChainError::wrongBinCount(spectrum.count(), bins());
  }
  // The inverse runs in place on the transform's buffers; the imaginary parts of bins 0 and
  // frame/2 count as zero there.
  platform::dsp::RealFft& transform = fft_.transform();
  joinPairs(spectrum.real.data(), spectrum.imaginary.data(), transform.spectrum(),
            static_cast<size_t>(bins()));
  transform.inverse();
  const float* samples = transform.samples();
  const size_t c = static_cast<size_t>(channel);
  float* acc = output_[c].data();
  const size_t n = synthesis_.size(), head = head_[c];
  // Sample j lands at (head + j) mod frame: two runs without a wrap inside either.
  const size_t first = n - head;
  overlapAdd(acc + head, samples, synthesis_.data(), first);
  overlapAdd(acc, samples + first, synthesis_.data() + first, head);
  // The oldest hop is complete: out it goes, and its place starts the newest hop at zero. The
  // head moves by whole hops within a frame of four, so the hop never wraps.
  const size_t hs = static_cast<size_t>(h);
  handOut(acc + head, out.data(), c, hs);
  // Each channel has its own head, so both advance equally only if each is synthesized once per
  // hop.
  head_[c] = (head + hs) % n;
}

BinRange Stft::binsIn(HertzRange band) const {
  const float half = static_cast<float>(rate_.value()) * 0.5f;
  // The upper bound may equal half the rate; binsIn then stops just short of the last bin.
  if (band.lower.value > half || band.upper.value > half) {
    throw AudioChainError::bandOutsideTheSpectrum(band);
  }
  const float n = static_cast<float>(frame());
  const float rate = static_cast<float>(rate_.value());
  auto bin = [&](Hertz f) {
    // Written so that a NaN bound lands on 0.
    float x = n * f.value / rate;
    return static_cast<int64_t>(std::ceil(x > 0 ? x : 0.0f));
  };
  // Rounding both bounds up yields the bins at or above lower and below upper, so adjoining bands
  // share none. With 25 Hz bins, 5000 to 8000 Hz gives 200 to 320, whose last bin is 319, and a
  // lower bound of 5010 Hz starts at 201.
  return BinRange{bin(band.lower), bin(band.upper)};
}

std::vector<float> Stft::taper(HertzRange band, float octaves) const {
  // Weights rise from 0 at the band's edges to 1 the given number of octaves inside it. For 1000
  // to 8000 Hz and one octave, 1000 Hz gets 0, about 1414 Hz gets 0.5, 2000 to 4000 Hz get 1, and
  // 8000 Hz is back at 0.
  const float upper = std::log2(band.upper.value);
  const float lower = std::log2(band.lower.value);
  std::vector<float> weights;
  weights.reserve(static_cast<size_t>(bins()));
  for (Hertz f : binFrequencies()) {
    // Bin 0 is treated as 1 Hz, since the logarithm of zero is minus infinity.
    float l = std::log2(std::max(1.0f, f.value));
    float toUpper = (upper - l) / octaves;
    float fromLower = (l - lower) / octaves;
    // Zero octaves gives 0/0 for a bin exactly on an edge. A NaN on one side leaves the decision
    // to the other, and NaN on both gives weight 0.
    float w = std::isnan(toUpper) ? fromLower : std::min(toUpper, fromLower);
    weights.push_back(std::isnan(w) ? 0.0f : std::clamp(w, 0.0f, 1.0f));
  }
  return weights;
}

Level Stft::level(std::span<const float> powers) const {
  double sum = 0;
  for (float p : powers) sum += p;
  const float mean = powers.empty() ? 0.0f : static_cast<float>(sum / powers.size());
  const float n = static_cast<float>(frame());
  // A bin magnitude of n/2 is 0 dB: for n = 1920 that is a power of 960² = 921600. The tiny addend
  // keeps silence, or an empty range, at -200 dB instead of minus infinity.
  return Level{10.0f * std::log10(mean * 4.0f / (n * n) + 1e-20f)};
}

float Stft::magnitude(Level level) const {
  // Reverses level for a single bin: with a frame of 1920, 0 dB gives 960 and -20 dB gives 96.
  return std::pow(10.0f, level.value / 20.0f) * static_cast<float>(frame()) * 0.5f;
}

}  // namespace audio_chain
