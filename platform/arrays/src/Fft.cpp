/*
 * Computes real-to-complex transforms and their inverses over the last axis, one row at a time.
 * Each row is copied into the work buffer of this thread's transform for that size, transformed
 * there, and copied out to a fresh block. Complex values lie as pairs of floats, so a row of bins
 * takes twice as many floats as bins.
 */
#include "platform/arrays/Fft.h"

#include <algorithm>
#include <map>

#include "Storage.h"
#include "platform/arrays/Capture.h"
#include "platform/dsp/RealFft.h"

namespace platform::arrays {
namespace {

// One transform per size and thread: the plans are shared process-wide by platform::dsp, the
// work buffers are this thread's own.
platform::dsp::RealFft* arraysFftFor(int64_t n) {
  // Map nodes do not move when other sizes are added, so the returned pointer stays good for this
  // thread's life. It must not be handed to another thread.
  thread_local std::map<int64_t, platform::dsp::RealFft> transforms;
  if (auto found = transforms.find(n); found != transforms.end()) return &found->second;
  try {
    return &transforms.emplace(n, platform::dsp::RealFft(n)).first->second;
  } catch (const std::exception&) {
    // A size the transform refuses becomes a null pointer, which the callers turn into a reported
    // failure.
    return nullptr;
  }
}

// The elements of `a` in row-major order: its own storage when it lies so, else a copy held in
// `copy`.
const float* rowMajorElements(const Array& a, std::vector<float>& copy) {
  // Offsets count elements, and a complex element is two floats, hence the doubled offset.
  if (a.isContiguous()) return a.data() + (a.dtype() == Dtype::kComplex64 ? 2 : 1) * a.offset();
  copy = a.values();
  return copy.data();
}

Shape withLast(const Shape& shape, int64_t last) {
  Shape s = shape;
  s.back() = last;
  return s;
}

}  // namespace

Array rfft(const Array& a, int64_t n) {
  if (a.ndim() < 1 || n < 2 || a.dtype() == Dtype::kComplex64) {
    reportFailure("[rfft] needs a real array with an axis and a size of at least 2");
    return Array::poisoned({}, Dtype::kComplex64);
  }
  // A size of 8 gives 5 bins, and 5 gives 3, as the division rounds down.
  const int64_t bins = n / 2 + 1, length = a.dim(-1);
  const Shape out = withLast(a.shape(), bins);
  if (a.isPoisoned()) return Array::poisoned(out, Dtype::kComplex64);
  platform::dsp::RealFft* fft = arraysFftFor(n);
  if (!fft) {
    reportFailure("[rfft] no transform of size " + std::to_string(n));
    return Array::poisoned(out, Dtype::kComplex64);
  }
  std::vector<float> copy;
  const float* in = rowMajorElements(a, copy);
  // Multiplied up from the leading axes instead of divided out of the size, so an empty last axis
  // still yields rows, each filled with zeros.
  int64_t rowCount = 1;
  for (int i = 0; i + 1 < a.ndim(); ++i) rowCount *= a.shape()[i];
  std::shared_ptr<float> values = detail::allocate(2 * bins * rowCount);
  float* frame = fft->samples();
  for (int64_t r = 0; r < rowCount; ++r) {
    // A row longer than n is cut and a shorter one is filled with zeros: with n = 8, a row of 5
    // gets 3 zeros. The fill also clears what the previous row left in the shared buffer.
    const int64_t kept = std::min(length, n);
    std::copy_n(in + r * length, kept, frame);
    std::fill(frame + kept, frame + n, 0.0f);
    fft->forward();
    std::copy_n(fft->spectrum(), 2 * bins, values.get() + 2 * bins * r);
  }
  return Array::adopt(out, std::move(values), Dtype::kComplex64);
}

Array irfft(const Array& a, int64_t n) {
  const int64_t bins = n / 2 + 1;
  if (a.ndim() < 1 || n < 2 || a.dim(-1) != bins) {
    reportFailure("[irfft] needs " + std::to_string(bins) + " bins on the last axis, not " +
                  std::to_string(a.dim(-1)));
    return Array::poisoned({}, Dtype::kFloat32);
  }
  const Shape out = withLast(a.shape(), n);
  if (a.isPoisoned()) return Array::poisoned(out, Dtype::kFloat32);
  platform::dsp::RealFft* fft = arraysFftFor(n);
  if (!fft) {
    reportFailure("[irfft] no transform of size " + std::to_string(n));
    return Array::poisoned(out, Dtype::kFloat32);
  }
  const bool complex = a.dtype() == Dtype::kComplex64;
  std::vector<float> copy;
  const float* spectrum = rowMajorElements(a, copy);
  const int64_t rows = a.size() / bins;
  std::shared_ptr<float> values = detail::allocate(rows * n);
  // The inverse's samples are multiplied by 1/n, so that irfft undoes the unscaled rfft.
  const float scale = 1.0f / static_cast<float>(n);
  float* work = fft->spectrum();
  for (int64_t r = 0; r < rows; ++r) {
    if (complex) {
      std::copy_n(spectrum + 2 * bins * r, 2 * bins, work);
    } else {  // a real spectrum: imaginary parts are zero
      for (int64_t k = 0; k < bins; ++k) {
        work[2 * k] = spectrum[static_cast<size_t>(bins * r + k)];
        work[2 * k + 1] = 0.0f;
      }
    }
    fft->inverse();
    const float* samples = fft->samples();
    for (int64_t i = 0; i < n; ++i) values.get()[n * r + i] = samples[i] * scale;
  }
  return Array::adopt(out, std::move(values), Dtype::kFloat32);
}

}  // namespace platform::arrays
