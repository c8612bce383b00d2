/*
 * Restores speech as a stream: samples go in through push, are cut into segments of spectrum
 * frames, pass through the network and come back as overlap-added audio, and finish handles the
 * remainder. What a stream has to remember between segments lives in its Restoration, while the
 * network, window and lock are shared by the streams of one TFRestormer. Both entry points rely on
 * segment, which reads loudness levels, runs the network, cross-fades with the previous segment,
 * synthesises and then lets old samples and levels go.
 */
#include "vocalith/tfrestormer/TFRestormer.h"

#include <algorithm>
#include <cmath>

#include "platform/arrays/Evaluation.h"
#include "platform/arrays/Fft.h"
#include "platform/arrays/Ops.h"
#include "vocalith/ReportedMLXError.h"
#include "vocalith/SpeechModelError.h"

namespace vocalith::tfrestormer {

namespace ar = platform::arrays;
using ar::Array;

namespace {

constexpr int64_t kFrame = TFRestormer::kFrame;
constexpr int64_t kHop = TFRestormer::kHop;
constexpr int64_t kBins = TFRestormer::kBins;
constexpr int64_t kFade = 25;

// 0, 1/24, ..., 1 along the frame axis of the cross-fade.
float ramp(int64_t j) { return static_cast<float>(j) / 24.0f; }

// The restoration network as the stream calls it.
class NetworkSegments : public SegmentNetwork {
 public:
  NetworkSegments(const std::string& weights, uint64_t layout)
      : network_(weights, isRoomy() ? Network::WorkingSet::roomy : Network::WorkingSet::tight,
                 layout) {}
  Array restore(const Array& spectrum, const Array& scale, int64_t low, int64_t out) override {
    return network_(spectrum, scale, Network::frequencyPositions(low), out);
  }

 private:
  Network network_;
};

size_t cacheLimit() { return isRoomy() ? size_t{2147483648u} : size_t{1073741824u}; }

// The cache limit is set before the network loads.
std::shared_ptr<SegmentNetwork> loaded(const std::string& weights, uint64_t layout) {
  ar::setCacheLimit(cacheLimit());
  return std::make_shared<NetworkSegments>(weights, layout);
}

}  // namespace

TFRestormer::TFRestormer(const std::string& weights, uint64_t layout)
    : TFRestormer(loaded(weights, layout)) {}

// Chooses how many low bins the network reads and how many it returns. For 8000 Hz, n = 320 and c
// = 321; c + 8 rounded up to a multiple of 6 gives 330, so the answer is {330, 684}. The negated
// comparison also rejects NaN.
Bins Bins::contentUpTo(float hertz) {
  if (!(hertz > 0.0f) || !std::isfinite(hertz)) throw SpeechModelError::notAFrequency(hertz);
  const int64_t n = static_cast<int64_t>(std::round(std::min(hertz, 24000.0f) / 25.0f));
  const int64_t c = n + 1;
  const int64_t m = (c + 8 + 5) / 6 * 6;
  // Narrow content falls back to a fixed pair: 3600 Hz gives m = 156 and lands here, 3700 Hz gives
  // 162 and does not.
  if (m < 162) return {161, 684};
  return {std::min<int64_t>(m, kBins), std::min<int64_t>(std::max<int64_t>(m, 684), kBins)};
}

// One scale for each frame in s ..< g: the mean level over the 100 frames before it and the 100
// from it on, clipped to the levels held. With levels 0 to 299 held, frame 0 averages frames 0 to
// 99 and frame 150 averages 50 to 249.
std::vector<float> Restoration::scales(int64_t s, int64_t g) const {
  std::vector<float> out;
  out.reserve(static_cast<size_t>(std::max<int64_t>(g - s, 0)));
  const int64_t end = levelsBase + static_cast<int64_t>(levels.size());
  for (int64_t i = s; i < g; ++i) {
    const int64_t lo = std::max(i - 100, levelsBase), hi = std::min(i + 100, end);
    if (lo >= hi) throw SpeechModelError::unexpectedShape("levels");
    if (lo < levelsBase || hi > end) throw SpeechModelError::unexpectedShape("range");
    double sum = 0;
    for (int64_t j = lo; j < hi; ++j) sum += levels[static_cast<size_t>(j - levelsBase)];
    // The small addend keeps the scale above zero in digital silence.
    out.push_back(static_cast<float>(sum / static_cast<double>(hi - lo)) + 1e-8f);
  }
  return out;
}

// base and levelsBase are the stream positions of the first stored sample and level, so they have
// to advance together with the erasure; the index arithmetic elsewhere subtracts them.
void Restoration::forget(int64_t before) {
  const int64_t keep = std::max<int64_t>(before - TFRestormer::kContext, 0) * kHop;
  if (base < keep) {
    const int64_t drop = std::min<int64_t>(static_cast<int64_t>(samples.size()), keep - base);
    samples.erase(samples.begin(), samples.begin() + drop);
    base = keep;
  }
  const int64_t keepLevels = std::max<int64_t>(before - TFRestormer::kLookAhead, 0);
  if (levelsBase < keepLevels) {
    const int64_t drop =
        std::min<int64_t>(static_cast<int64_t>(levels.size()), keepLevels - levelsBase);
    levels.erase(levels.begin(), levels.begin() + drop);
    levelsBase = keepLevels;
  }
}

// Square root of a Hann window divided by √960. It is applied once before the transform and once
// after the inverse, so the two together weight a sample by the Hann window itself.
std::vector<float> TFRestormer::window() {
  std::vector<float> w(kFrame);
  for (int64_t i = 0; i < kFrame; ++i)
    w[i] = std::sqrt(0.5f - 0.5f * std::cos((static_cast<float>(i) * 6.283185f) / 1920.0f)) /
           30.983866f;
  return w;
}

TFRestormer::TFRestormer(std::shared_ptr<SegmentNetwork> network,
                         std::optional<int64_t> segmentFrames)
    : network_(std::move(network)),
      segmentFrames_(segmentFrames.value_or(isRoomy() ? 750 : 375)),
      window_(window()) {
  // With zero frames per segment, next would not advance and the loop in push would not end.
  if (segmentFrames_ < 1) throw SpeechModelError::unexpectedShape("segment frames");
  ar::setCacheLimit(cacheLimit());
}

TFRestormer::~TFRestormer() { ar::clearCache(); }

Restoration TFRestormer::restoration(float hertz) const {
  Restoration r;
  r.bins = Bins::contentUpTo(hertz);
  r.segmentFrames = segmentFrames_;
  return r;
}

// Answers only what is already settled, so the result is often empty. The lock makes streams that
// share this object take turns at the network.
std::vector<float> TFRestormer::push(const std::vector<float>& samples, Restoration& r) {
  std::lock_guard lock(queue_);
  r.samples.insert(r.samples.end(), samples.begin(), samples.end());
  std::vector<float> answer;
  // A segment runs only once the frames after its end that the fade and the level means look at
  // have arrived.
  while (frames(r.base + static_cast<int64_t>(r.samples.size())) >=
         r.next + r.segmentFrames + kLookAhead) {
    const std::vector<float> part = segment(r, r.next + r.segmentFrames, std::nullopt);
    answer.insert(answer.end(), part.begin(), part.end());
  }
  ReportedMLXError::check();
  return answer;
}

// Works on a copy, so the caller's Restoration is left as it was.
std::vector<float> TFRestormer::finish(const Restoration& restoration) {
  std::lock_guard lock(queue_);
  Restoration c = restoration;
  const int64_t t = c.base + static_cast<int64_t>(c.samples.size());
  if (t <= 0) return {};
  // Rounds the length up to one frame plus whole hops, so that no trailing sample falls outside a
  // frame. The zeros added here are cut off again through t.
  const int64_t l = t <= kFrame ? kFrame : kFrame + kHop * ((t - kFrame + kHop - 1) / kHop);
  c.samples.resize(c.samples.size() + static_cast<size_t>(l - t), 0.0f);
  const int64_t a = frames(l);
  std::vector<float> answer;
  while (c.next < a) {
    // A further ordinary segment is taken only if more than the fade remains after it. With 750
    // frames per segment and a = 1600, the ends are 750, 1500 and 1600.
    const std::vector<float> part = c.segmentFrames + kFade < a - c.next
                                        ? segment(c, c.next + c.segmentFrames, std::nullopt)
                                        : segment(c, a, t);
    answer.insert(answer.end(), part.begin(), part.end());
  }
  ReportedMLXError::check();
  return answer;
}

// Frames, windows and transforms x in one batch. The result is [n, kBins] with real and imaginary
// parts interleaved, hence the factor 2 in the callers' indices.
std::vector<float> TFRestormer::spectra(const std::vector<float>& x, int64_t& n) const {
  n = frames(static_cast<int64_t>(x.size()));
  std::vector<float> windowed(static_cast<size_t>(n * kFrame));
  for (int64_t f = 0; f < n; ++f)
    for (int64_t i = 0; i < kFrame; ++i) windowed[f * kFrame + i] = x[f * kHop + i] * window_[i];
  const Array transformed = ar::rfft(Array({n, kFrame}, std::move(windowed)), kFrame);
  ReportedMLXError::check();
  if (transformed.isPoisoned()) throw SpeechModelError::mlx("[rfft] array holds no values");
  return transformed.values();
}

// Appends the mean magnitude of each frame not yet measured, up to but excluding upTo. Frames
// already measured are skipped, so overlapping segments do not add a level twice.
void TFRestormer::readLevels(Restoration& r, int64_t upTo) const {
  const int64_t d = r.levelsBase + static_cast<int64_t>(r.levels.size());
  if (d >= upTo) return;
  const std::vector<float> x =
      values(r.samples, kHop * d - r.base, kHop * (upTo - 1) + kFrame - r.base);
  int64_t n = 0;
  const std::vector<float> bands = spectra(x, n);
  for (int64_t f = 0; f < n; ++f) {
    float sum = 0;
    for (int64_t k = 0; k < kBins; ++k) {
      const float re = bands[(f * kBins + k) * 2], im = bands[(f * kBins + k) * 2 + 1];
      sum += std::sqrt(re * re + im * im);
    }
    r.levels.push_back(sum / static_cast<float>(kBins));
  }
}

std::vector<float> TFRestormer::synthesize(const std::vector<float>& real,
                                           const std::vector<float>& imaginary, int64_t n) const {
  // Every bin at half weight: an unchanged spectrum then gives its input back (the squared
  // window sums to 1/960 over the hops, and 1920·w² over two hops to 2).
  std::vector<float> spectrum(static_cast<size_t>(n * kBins * 2));
  // The input is ordered by bin and then frame, the inverse transform wants frame and then bin, so
  // this also transposes.
  for (int64_t k = 0; k < kBins; ++k)
    for (int64_t f = 0; f < n; ++f) {
      spectrum[(f * kBins + k) * 2] = real[k * n + f] * 0.5f;
      spectrum[(f * kBins + k) * 2 + 1] = imaginary[k * n + f] * 0.5f;
    }
  const Array frames =
      ar::irfft(Array({n, kBins}, std::move(spectrum), ar::Dtype::kComplex64), kFrame);
  const std::vector<float> v = floats(frames);
  std::vector<float> out(static_cast<size_t>(kFrame + (n - 1) * kHop), 0.0f);
  for (int64_t f = 0; f < n; ++f)
    for (int64_t i = 0; i < kFrame; ++i)
      out[f * kHop + i] += v[f * kFrame + i] * window_[i] * 1920.0f;
  return out;
}

// Restores frames e ..< end. The network sees s ..< g, which adds earlier context and, unless this
// is the last segment, 25 frames beyond the end for the next cross-fade. takeLength marks the last
// segment and gives the true length of the stream.
std::vector<float> TFRestormer::segment(Restoration& r, int64_t end,
                                        std::optional<int64_t> takeLength) {
  const int64_t e = r.next;
  const int64_t s = std::max<int64_t>(e - kContext, 0);
  const int64_t g = takeLength ? end : end + kFade;
  const int64_t low = r.bins.low, out = r.bins.out;
  readLevels(r, std::min(frames(r.base + static_cast<int64_t>(r.samples.size())), g + 100));
  // Band-limited input is divided by this factor before the network, and the output is multiplied
  // by it again below.
  const float k = low != kBins ? Bins::kScale16k : 1.0f;

  const std::vector<float> x =
      values(r.samples, kHop * s - r.base, kHop * (g - 1) + kFrame - r.base);
  int64_t n = 0;
  const std::vector<float> bands = spectra(x, n);
  std::vector<float> spectrum(static_cast<size_t>(low * n * 2));
  for (int64_t b = 0; b < low; ++b)
    for (int64_t f = 0; f < n; ++f) {
      spectrum[(b * n + f) * 2] = bands[(f * kBins + b) * 2] / k;
      spectrum[(b * n + f) * 2 + 1] = bands[(f * kBins + b) * 2 + 1] / k;
    }
  ReportedMLXError::check();
  const Array scale({1, 1, n, 1}, r.scales(s, g));
  const Array answered =
      network_->restore(Array({1, low, n, 2}, std::move(spectrum)), scale, low, out);
  // The loops below index y by these dimensions without further checks.
  if (answered.shape() != ar::Shape{1, out, n, 2})
    throw SpeechModelError::unexpectedShape("restored spectrum");
  const std::vector<float> y = floats(answered);  // [out, n, 2]

  const int64_t d = e - s, h = end - e;
  std::vector<float> re(static_cast<size_t>(kBins * h), 0.0f), im(re.size(), 0.0f);
  for (int64_t b = 0; b < out; ++b)
    for (int64_t f = 0; f < h; ++f) {
      float mr = y[(b * n + d + f) * 2], mi = y[(b * n + d + f) * 2 + 1];
      // The new segment fades in by f/24 while the stored tail was already faded out by 1 − f/24.
      // At f = 6 that is a quarter of the new and three quarters of the old.
      if (r.tail && f < kFade) {
        mr = mr * ramp(f) + (*r.tail)[(b * kFade + f) * 2];
        mi = mi * ramp(f) + (*r.tail)[(b * kFade + f) * 2 + 1];
      }
      re[b * h + f] = mr * k;
      im[b * h + f] = mi * k;
    }
  if (end >= g) {
    r.tail.reset();
  } else {
    std::vector<float> tail(static_cast<size_t>(out * kFade * 2));
    for (int64_t b = 0; b < out; ++b)
      for (int64_t f = 0; f < kFade; ++f)
        for (int64_t c = 0; c < 2; ++c)
          tail[(b * kFade + f) * 2 + c] = y[(b * n + d + h + f) * 2 + c] * (1.0f - ramp(f));
    r.tail = std::move(tail);
  }

  // The synthesis frames u ..< end: the carried frames of the last segment, then the new ones.
  int64_t u = e, count = h;
  // Every sample lies under two frames, so the first hop answered here also needs frames of the
  // previous segment.
  if (r.carried) {
    const Restoration::Frames& held = *r.carried;
    u = held.at;
    count = held.count + h;
    std::vector<float> re2(static_cast<size_t>(kBins * count)), im2(re2.size());
    for (int64_t b = 0; b < kBins; ++b) {
      for (int64_t f = 0; f < held.count; ++f) {
        re2[b * count + f] = held.real[b * held.count + f];
        im2[b * count + f] = held.imaginary[b * held.count + f];
      }
      for (int64_t f = 0; f < h; ++f) {
        re2[b * count + held.count + f] = re[b * h + f];
        im2[b * count + held.count + f] = im[b * h + f];
      }
    }
    re = std::move(re2);
    im = std::move(im2);
  }
  const std::vector<float> v = synthesize(re, im, count);
  for (float value : v)
    if (!std::isfinite(value)) throw SpeechModelError::restoredNotFinite();

  // The last hop of an ordinary segment still lacks its second frame and is held back. Frames 0
  // ..< 750 answer hops 0 to 748, and the next segment starts at hop 749, which needs frames 748
  // and 749.
  const int64_t from = e == 0 ? 0 : kHop * (e - 1);
  const int64_t to = takeLength ? kHop * (end - 1) + kFrame : kHop * (end - 1);
  std::vector<float> answer = values(v, from - kHop * u, to - kHop * u);
  if (takeLength)
    answer.resize(static_cast<size_t>(
        std::clamp<int64_t>(*takeLength - from, 0, static_cast<int64_t>(answer.size()))));

  // Two frames are enough for that hop; a stream that has produced a single frame carries just the
  // one.
  const int64_t keep = std::min<int64_t>(count, 2);
  Restoration::Frames carried;
  carried.count = keep;
  carried.at = end - keep;
  carried.real.resize(static_cast<size_t>(kBins * keep));
  carried.imaginary.resize(carried.real.size());
  for (int64_t b = 0; b < kBins; ++b)
    for (int64_t f = 0; f < keep; ++f) {
      carried.real[b * keep + f] = re[b * count + count - keep + f];
      carried.imaginary[b * keep + f] = im[b * count + count - keep + f];
    }
  r.carried = std::move(carried);
  r.next = end;
  // Comes last, because the steps above still read the samples and levels it may erase.
  r.forget(end);
  return answer;
}

}  // namespace vocalith::tfrestormer
