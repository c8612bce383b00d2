/*
 * Removes noise from fixed-length audio windows by scaling their spectrum with gains from a mask
 * network. The constructor prepares the mel filters and the overlap-add weight once, and enhance
 * reuses them for each batch. Audio takes two paths: one gives the spectrum to be masked, the
 * other goes through features to the network. The masked spectrum is then turned back into samples
 * by windowed overlap-add. A mutex lets one enhance call run at a time.
 */
#include "vocalith/mossformer2/MossFormer2.h"

#include <cmath>

#include "platform/arrays/Evaluation.h"
#include "platform/arrays/Fft.h"
#include "platform/arrays/Ops.h"
#include "vocalith/ReportedMLXError.h"
#include "vocalith/SpeechModelError.h"

namespace vocalith::mossformer2 {

namespace ar = platform::arrays;
using ar::Array;

// Dividing by 1919 rather than 1920 makes the window symmetric: both ends are 0.08, so no sample
// is multiplied by zero.
std::vector<float> MossFormer2::hammingWindow() {
  std::vector<float> w(1920);
  for (int i = 0; i < 1920; ++i)
    w[i] = 0.54f - 0.46f * std::cos(static_cast<float>(i) * 6.283185f / 1919.0f);
  return w;
}

std::vector<float> MossFormer2::melBankValues() {
  std::vector<float> bank(1025 * 60, 0.0f);
  // Row 1024 stays zero: that bin lies at 24000 Hz, where the last triangle ends.
  for (int k = 0; k < 1024; ++k) {
    const float m = 1127.0f * std::log(1.0f + 23.4375f * static_cast<float>(k) / 700.0f);
    for (int i = 0; i < 60; ++i) {
      const float left = 31.748642f + 65.316254f * static_cast<float>(i);
      const float centre = left + 65.316254f, right = centre + 65.316254f;
      // The smaller of the two slopes, cut off at zero, forms the triangle. Bin 1 has m of about
      // 37.12, so filter 0 gives it (37.12 - 31.75) / 65.32, about 0.08.
      bank[k * 60 + i] =
          std::max(0.0f, std::min((right - m) / (right - centre), (m - left) / (centre - left)));
    }
  }
  return bank;
}

namespace {

// The cache limit is set before the network loads.
MossFormer2::MaskFunction limitedThen(const std::function<MossFormer2::MaskFunction()>& make) {
  ar::setCacheLimit(MossFormer2::cacheLimitFor(isRoomy()));
  return make();
}

}  // namespace

MossFormer2::MossFormer2(const std::string& weights, uint64_t layout)
    : MossFormer2(limitedThen([&]() -> MaskFunction {
        // A std::function needs a copyable callable; with the shared pointer, copies of the lambda
        // use one loaded network.
        auto masker = std::make_shared<const Masker>(weights, layout);
        return [masker](const Array& features) { return (*masker)(features); };
      })) {}

MossFormer2::~MossFormer2() { ar::clearCache(); }

MossFormer2::MossFormer2(MaskFunction masker)
    : masker_(limitedThen([&] { return std::move(masker); })),
      stft_(Array({1920}, hammingWindow()), 1920, 384) {
  melBanks_ = Array({1025, 60}, melBankValues());
  const Array w2 = ar::multiply(stft_.window(), stft_.window());
  // Overlap-adding the squared window gives the factor that windowing twice, before the transform
  // and after its inverse, puts on each sample. enhance divides by it; the floor keeps the divisor
  // above zero.
  windowWeight_ =
      ar::maximum(stft_.overlapAdd(ar::broadcastTo(w2, {kFrames, 1920})), ar::full({}, 1e-8f));
}

// Slope over five frames, with the edge frames repeated so that the frame count is kept. A ramp
// rising by 1 per frame gives (2 + 2 * 4) / 10 = 1 away from the edges, and 0.5 at frame 0.
Array MossFormer2::deltas(const Array& x) {
  const int64_t t = x.dim(1);
  const Array first = ar::slice(x, {0, 0, 0}, {x.dim(0), 1, x.dim(2)});
  const Array last = ar::slice(x, {0, t - 1, 0}, {x.dim(0), t, x.dim(2)});
  const Array ext = ar::concatenate({first, first, x, last, last}, 1);  // index j is frame j - 2
  auto at = [&](int64_t shift) {
    return ar::slice(ext, {0, 2 + shift, 0}, {x.dim(0), 2 + shift + t, x.dim(2)});
  };
  const Array d = ar::add(ar::subtract(at(1), at(-1)),
                          ar::multiply(ar::full({}, 2.0f), ar::subtract(at(2), at(-2))));
  return ar::divide(d, ar::full({}, 10.0f));
}

Array MossFormer2::features(const Array& audio) const {
  const Array frames = stft_.frames(audio);  // [n, 1496, 1920]
  const Array centred = ar::subtract(frames, ar::mean(frames, {-1}, true));
  const int64_t n = centred.dim(0), f = centred.dim(1);
  // Each frame is shifted by one sample with its first sample repeated, so that sample becomes
  // 0.03 of itself after the subtraction below.
  const Array previous = ar::concatenate(
      {ar::slice(centred, {0, 0, 0}, {n, f, 1}), ar::slice(centred, {0, 0, 0}, {n, f, 1919})}, 2);
  const Array emphasised = ar::subtract(centred, ar::multiply(ar::full({}, 0.97f), previous));
  // The 1920 samples are zero-padded to 2048, which yields the 1025 bins that the mel matrix
  // expects.
  const Array spectrum = ar::rfft(ar::multiply(emphasised, stft_.window()), 2048);
  const Array re = ar::real(spectrum), im = ar::imag(spectrum);
  const Array power = ar::add(ar::multiply(re, re), ar::multiply(im, im));
  const Array mel = ar::matmul(power, melBanks_);
  const Array l = ar::log(ar::maximum(mel, ar::full({}, 1.1920929e-07f)));
  const Array d1 = deltas(l);
  return ar::concatenate({l, d1, deltas(d1)}, 2);
}

std::vector<float> MossFormer2::enhance(const std::vector<std::vector<float>>& windows) {
  std::lock_guard lock(queue_);
  const int64_t count = static_cast<int64_t>(windows.size());
  // Used for the error text only; it is the first window's length even when a later window is the
  // one that does not fit.
  const int64_t first = windows.empty() ? 0 : static_cast<int64_t>(windows.front().size());
  bool fits = count >= 1 && count <= kBatch;
  for (const auto& w : windows) fits = fits && static_cast<int64_t>(w.size()) == kWindow;
  if (!fits) throw SpeechModelError::notWindows(count, first);

  std::vector<float> joined;
  joined.reserve(count * kWindow);
  for (const auto& w : windows) joined.insert(joined.end(), w.begin(), w.end());
  const Array audio({count, kWindow}, std::move(joined));
  const Array spec = ar::rfft(ar::multiply(stft_.frames(audio), stft_.window()), 1920);
  // Only the network's input is scaled by 32768; the spectrum keeps the original scale, so the
  // output does too.
  const Array mask = masker_(features(ar::multiply(audio, ar::full({}, 32768.0f))));
  // One NaN or infinity anywhere makes the whole sum non-finite, so reading a single number checks
  // the full mask.
  const std::vector<float> total = floats(ar::sum(mask, {0, 1, 2}));
  if (total.empty() || !std::isfinite(total[0])) throw SpeechModelError::maskNotFinite();
  // The same real gain multiplies both parts, which changes the magnitude of a bin and leaves the
  // phase of the noisy input.
  const Array masked =
      ar::makeComplex(ar::multiply(ar::real(spec), mask), ar::multiply(ar::imag(spec), mask));
  const Array frames = ar::multiply(ar::irfft(masked, 1920), stft_.window());
  return floats(ar::divide(stft_.overlapAdd(frames), windowWeight_));
}

}  // namespace vocalith::mossformer2
