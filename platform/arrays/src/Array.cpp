/*
 * Holds array values as 32-bit floats whatever the dtype names, and rounds them to float16 or
 * bfloat16 precision when an array takes ownership of them. An array is a shape, strides and an
 * offset over shared storage, so views and relabelled copies share one block. Strides and offsets
 * count elements; a complex element takes two neighbouring floats, so readers double the index. An
 * array without storage is the poisoned state. The copy routines at the end turn any layout into
 * plain rows or into a caller's layout.
 */
#include "platform/arrays/Array.h"

#include <cstring>

#include <immintrin.h>

#include "Strided.h"
#include "platform/arrays/Capture.h"
#include "platform/dsp/ProcessorFeatures.h"

namespace platform::arrays {

// The table is indexed by the enumerator's value, so its order must follow Dtype's.
const char* dtypeName(Dtype dtype) {
  static const char* const kNames[] = {"bool",    "uint8",    "uint16",    "uint32", "uint64",
                                       "int8",    "int16",    "int32",     "int64",  "float16",
                                       "float32", "bfloat16", "complex64", "float64"};
  return kNames[static_cast<int>(dtype)];
}

// Works from the last axis outwards: [2, 3, 4] gives [12, 4, 1].
std::vector<int64_t> rowMajorStrides(const Shape& shape) {
  std::vector<int64_t> strides(shape.size());
  int64_t step = 1;
  for (size_t i = shape.size(); i-- > 0;) {
    strides[i] = step;
    step *= shape[i];
  }
  return strides;
}

std::string shapeText(const Shape& shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

// The result is still a 32-bit float, but one that a half can hold: 2049 becomes 2048 (a tie, to
// even), and 65520 becomes infinity.
float roundToFloat16(float value) { return static_cast<float>(static_cast<_Float16>(value)); }

namespace {

// Needs a processor with F16C; the caller tests for it first.
__attribute__((target("avx,f16c"))) void roundToFloat16F16c(float* values, int64_t n) {
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i half = _mm256_cvtps_ph(_mm256_loadu_ps(values + i), _MM_FROUND_TO_NEAREST_INT);
    _mm256_storeu_ps(values + i, _mm256_cvtph_ps(half));
  }
  // The tail one value at a time, still by F16C: the compiler's own conversion is a library
  // call without it.
  for (; i < n; ++i) {
    const __m128i half = _mm_cvtps_ph(_mm_set_ss(values[i]), _MM_FROUND_TO_NEAREST_INT);
    values[i] = _mm_cvtss_f32(_mm_cvtph_ps(half));
  }
}

}  // namespace

void roundToFloat16(float* values, int64_t n) {
  if (!platform::dsp::processorHasF16c()) {
    for (int64_t i = 0; i < n; ++i) values[i] = roundToFloat16(values[i]);
    return;
  }
  // Below 65536 values the calling thread does the work alone; from there on, pieces of at least
  // 32768 go to the pool.
  if (n < (int64_t{1} << 16)) {
    roundToFloat16F16c(values, n);
    return;
  }
  parallelFor(n, int64_t{1} << 15,
              [&](int64_t begin, int64_t end) { roundToFloat16F16c(values + begin, end - begin); });
}

float roundToBFloat16(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  // Infinities and NaNs skip the addition, whose carry could run through the exponent into the
  // sign. For finite values the carry is wanted: 0x3f818000 is a tie with an odd kept part and
  // goes up to 0x3f820000, while the tie 0x3f808000 falls back to 0x3f800000.
  if ((bits & 0x7f800000u) != 0x7f800000u)
    bits += 0x7fffu + ((bits >> 16) & 1u);  // to nearest even
  bits &= 0xffff0000u;
  float out;
  std::memcpy(&out, &bits, 4);
  return out;
}

Array::Array(Shape shape, std::vector<float> values, Dtype dtype)
    : shape_(std::move(shape)), strides_(rowMajorStrides(shape_)), dtype_(dtype) {
  const int64_t perElement = dtype == Dtype::kComplex64 ? 2 : 1;
  // Complex values come as (real, imaginary) pairs, so shape [2, 3] needs 12 floats. A mismatch
  // returns before storage is set, leaving the array poisoned.
  if (shape_.size() > kMaxAxes || static_cast<int64_t>(values.size()) != size() * perElement) {
    reportFailure("[array] " + std::to_string(values.size()) + " values do not fill shape " +
                  shapeText(shape_));
    return;
  }
  if (dtype == Dtype::kFloat16) roundToFloat16(values.data(), static_cast<int64_t>(values.size()));
  if (dtype == Dtype::kBFloat16)
    for (float& v : values) v = roundToBFloat16(v);
  auto held = std::make_shared<const std::vector<float>>(std::move(values));
  // This pointer aims at the floats but shares ownership of the vector, which lives as long as any
  // array uses it.
  storage_ = std::shared_ptr<const float>(held, held->data());
}

Array Array::poisoned(Shape shape, Dtype dtype) {
  Array a;
  a.shape_ = std::move(shape);
  a.strides_ = rowMajorStrides(a.shape_);
  a.dtype_ = dtype;
  return a;
}

// Takes the block without copying; it must hold size() elements, twice as many floats for complex.
// Pass `rounded` only when the values already fit the dtype, as the attention kernel does after
// rounding each row; otherwise they are rounded in place here.
Array Array::adopt(Shape shape, std::shared_ptr<float> storage, Dtype dtype, bool rounded) {
  Array a;
  a.shape_ = std::move(shape);
  a.strides_ = rowMajorStrides(a.shape_);
  a.dtype_ = dtype;
  const int64_t n = a.size() * (dtype == Dtype::kComplex64 ? 2 : 1);
  if (dtype == Dtype::kFloat16 && !rounded) roundToFloat16(storage.get(), n);
  if (dtype == Dtype::kBFloat16 && !rounded)
    for (int64_t i = 0; i < n; ++i) storage.get()[i] = roundToBFloat16(storage.get()[i]);
  a.storage_ = std::move(storage);
  return a;
}

// Changes the label alone: nothing is rounded or converted, and the storage stays shared with `a`.
Array Array::relabel(const Array& a, Dtype dtype) {
  Array out = a;
  out.dtype_ = dtype;
  return out;
}

// The offset counts from the start of the storage, not from base's own offset, so a caller viewing
// a view must add that in. Nothing is range-checked.
Array Array::view(const Array& base, Shape shape, std::vector<int64_t> strides, int64_t offset) {
  Array a;
  a.shape_ = std::move(shape);
  a.strides_ = std::move(strides);
  a.offset_ = offset;
  a.dtype_ = base.dtype_;
  a.storage_ = base.storage_;
  return a;
}

// An axis out of range answers 0, the same as an empty axis.
int64_t Array::dim(int axis) const {
  if (axis < 0) axis += ndim();
  return axis >= 0 && axis < ndim() ? shape_[axis] : 0;
}

// A shape with no axes has size 1, a scalar.
int64_t Array::size() const {
  int64_t n = 1;
  for (int64_t d : shape_) n *= d;
  return n;
}

bool Array::isContiguous() const {
  int64_t step = 1;
  for (size_t i = shape_.size(); i-- > 0;) {
    // An axis of length 1 is never stepped along, so its stride does not matter. The offset is not
    // looked at either: a contiguous array may start inside its storage.
    if (shape_[i] != 1 && strides_[i] != step) return false;
    step *= shape_[i];
  }
  return true;
}

// Peels off coordinates from the last axis: for shape [2, 3] with strides [1, 2] and offset 0,
// flat 4 is row 1, column 1, giving 1·2 + 1·1 = 3.
int64_t Array::storageIndex(int64_t flat) const {
  int64_t index = offset_;
  for (size_t i = shape_.size(); i-- > 0;) {
    const int64_t d = shape_[i];
    index += (flat % d) * strides_[i];
    flat /= d;
  }
  return index;
}

// Needs storage and a flat index inside [0, size()); for complex arrays this is the real part.
float Array::at(int64_t flat) const {
  const int64_t i = storageIndex(flat);
  return dtype_ == Dtype::kComplex64 ? storage_.get()[2 * i] : storage_.get()[i];
}

float Array::imagAt(int64_t flat) const {
  return dtype_ == Dtype::kComplex64 ? storage_.get()[2 * storageIndex(flat) + 1] : 0.0f;
}

std::vector<float> Array::values() const {
  if (!storage_) return {};
  std::vector<float> out((dtype_ == Dtype::kComplex64 ? 2 : 1) * size());
  detail::copyOut(*this, out.data());
  return out;
}

namespace detail {

void copyOut(const Array& a, float* out) {
  const bool complex = a.dtype() == Dtype::kComplex64;
  const float* base = a.data();
  if (a.size() == 0) return;
  if (a.isContiguous()) {
    // Counted in floats, so a piece may split a complex pair; harmless, since the bytes are copied
    // unchanged.
    const int64_t n = (complex ? 2 : 1) * a.size(), start = (complex ? 2 : 1) * a.offset();
    parallelFor(n, int64_t{1} << 18, [&](int64_t begin, int64_t end) {
      std::memcpy(out + begin, base + start + begin, (end - begin) * sizeof(float));
    });
    return;
  }
  const Walk<1> walk(a.shape(), {a.strides()});
  walk.allRows([&](int64_t at, const std::array<int64_t, 1>& offsets,
                   const std::array<int64_t, 1>& inner, int64_t length) {
    float* o = out + (complex ? 2 : 1) * at;
    const int64_t start = a.offset() + offsets[0], step = inner[0];
    if (complex) {
      for (int64_t i = 0; i < length; ++i) {
        o[2 * i] = base[2 * (start + i * step)];
        o[2 * i + 1] = base[2 * (start + i * step) + 1];
      }
    } else if (step == 1) {  // rows of a transposed layout: short runs that lie together
      std::memcpy(o, base + start, length * sizeof(float));
    } else {
      for (int64_t i = 0; i < length; ++i) o[i] = base[start + i * step];
    }
  });
}

// dstStrides count elements, like the source's, and `dst` must already point at the destination's
// first element.
void copyInto(const Array& src, float* dst, const std::vector<int64_t>& dstStrides) {
  if (src.size() == 0) return;
  const bool complex = src.dtype() == Dtype::kComplex64;
  const float* base = src.data();
  const Walk<2> walk(src.shape(), {src.strides(), dstStrides});
  walk.allRows([&](int64_t, const std::array<int64_t, 2>& offsets,
                   const std::array<int64_t, 2>& inner, int64_t length) {
    const int64_t s0 = src.offset() + offsets[0], ss = inner[0];
    float* d = dst + (complex ? 2 : 1) * offsets[1];
    const int64_t ds = inner[1];
    if (complex) {
      for (int64_t i = 0; i < length; ++i) {
        d[2 * i * ds] = base[2 * (s0 + i * ss)];
        d[2 * i * ds + 1] = base[2 * (s0 + i * ss) + 1];
      }
    } else if (ss == 1 && ds == 1) {
      std::memcpy(d, base + s0, length * sizeof(float));
    } else {
      for (int64_t i = 0; i < length; ++i) d[i * ds] = base[s0 + i * ss];
    }
  });
}

}  // namespace detail

}  // namespace platform::arrays
