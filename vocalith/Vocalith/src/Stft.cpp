/*
 * Cuts signals into overlapping frames and adds frames back into a signal, leaving the window to
 * the caller. frames only describes a strided view, while overlapAdd groups frames that do not
 * overlap, lays each group out as one long row and sums the shifted rows. That grouping relies on
 * the constructor's rule that the frame length is a multiple of the hop.
 */
#include "vocalith/Stft.h"

#include <algorithm>

#include "platform/arrays/Ops.h"
#include "vocalith/SpeechModelError.h"

namespace vocalith {

using platform::arrays::Array;
using platform::arrays::Shape;

Stft::Stft(Array window, int64_t frameLength, int64_t hop)
    : window_(std::move(window)), frameLength_(frameLength), hop_(hop) {
  if (hop <= 0 || frameLength <= 0 || frameLength % hop != 0)
    throw SpeechModelError::unexpectedShape("stft frame length and hop");
}

Array Stft::frames(const Array& signal) const {
  const int64_t samples = signal.ndim() == 0 ? 0 : signal.dim(-1);
  // With 10 samples, frames of 4 and hop 2 this gives (10 - 4) / 2 + 1 = 4. The test comes first
  // because a shorter signal has no frame at all.
  const int64_t count = samples >= frameLength_ ? (samples - frameLength_) / hop_ + 1 : 0;
  Shape shape(signal.shape().begin(),
              signal.shape().empty() ? signal.shape().end() : signal.shape().end() - 1);
  std::vector<int64_t> strides = platform::arrays::rowMajorStrides(signal.shape());
  // The sample axis is replaced by two: one step along frames moves hop samples, one step within a
  // frame moves one. Leading axes keep their strides.
  if (!strides.empty()) strides.pop_back();
  shape.push_back(count);
  shape.push_back(frameLength_);
  strides.push_back(hop_);
  strides.push_back(1);
  return platform::arrays::asStrided(signal, shape, strides, 0);
}

Array Stft::overlapAdd(const Array& frames) const {
  const int nd = frames.ndim();
  const int64_t n = nd >= 2 ? frames.dim(-2) : 0;
  Shape lead(frames.shape().begin(), nd >= 2 ? frames.shape().end() - 2 : frames.shape().begin());
  const int64_t total = frameLength_ + (n - 1) * hop_;
  const int64_t phases = frameLength_ / hop_;
  const int64_t passes = std::min(n, phases);
  Shape outShape = lead;
  outShape.push_back(total);
  if (passes == 0) return platform::arrays::zeros(outShape);
  Array sum;
  for (int64_t i = 0; i < passes; ++i) {
    // Pass i takes frames i, i + phases, and so on, which lie exactly end to end; m is their
    // number, rounded up. Five frames with two phases give 3, then 2.
    const int64_t m = (n - i + phases - 1) / phases;
    std::vector<int64_t> start(nd, 0), stop(frames.shape().begin(), frames.shape().end()),
        step(nd, 1);
    start[nd - 2] = i;
    step[nd - 2] = phases;
    Shape laid = lead;
    laid.push_back(m * frameLength_);
    const Array joined =
        platform::arrays::reshape(platform::arrays::slice(frames, start, stop, step), laid);
    std::vector<std::pair<int64_t, int64_t>> widths(lead.size(), {0, 0});
    // Zeros bring each row to the full length. With frames of 4, hop 2 and n = 5, total is 12 and
    // pass 1 pads 2 before and 2 after its 8 samples.
    widths.push_back({i * hop_, total - i * hop_ - m * frameLength_});
    const Array padded = platform::arrays::pad(joined, widths);
    sum = i == 0 ? platform::arrays::astype(padded, platform::arrays::Dtype::kFloat32)
                 : platform::arrays::add(sum, padded);
  }
  return sum;
}

}  // namespace vocalith
