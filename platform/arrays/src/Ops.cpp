/*
 * Implements the array operations: elementwise maths, shape changes, reductions, matrix products,
 * normalisation, convolutions, gating and rotary positions. A bad argument goes through fail,
 * which reports it and answers a poisoned array, and a poisoned input gives a poisoned result
 * without a new report. Transposing, slicing and broadcasting answer views over the same storage,
 * while computing operations fill a fresh block and adopt it into an array. Values are held as
 * 32-bit floats even for float16, so the fused loops round after each step to match separate
 * operations. Heavy loops are cut into pieces for the workers, some with an AVX2 and a plain
 * version.
 */
#include "platform/arrays/Ops.h"

#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

#include <chrono>
#include <cstring>
#include <limits>

#include "Storage.h"
#include "Strided.h"
#include "VectorLoops.h"
#include "platform/arrays/Capture.h"
#include "platform/arrays/ProductRecord.h"
#include "platform/dsp/ProcessorFeatures.h"

namespace platform::arrays {
namespace {

using detail::useAvx2Loops;
using detail::vectorExp;

// Equal types stay as they are and complex wins over the rest. Any other mix answers float32, so
// float16 beside bfloat16 or beside an integer type gives float32.
Dtype promote(Dtype a, Dtype b) {
  if (a == b) return a;
  if (a == Dtype::kComplex64 || b == Dtype::kComplex64) return Dtype::kComplex64;
  return Dtype::kFloat32;
}

// reportFailure throws when no capture scope is current, so the poisoned array is reached only
// under a scope. Callers that already know the result's shape and type pass them, and the poisoned
// array then carries them on to later shape checks.
Array fail(const std::string& what, Shape shape = {}, Dtype dtype = Dtype::kFloat32) {
  reportFailure(what);
  return Array::poisoned(std::move(shape), dtype);
}

// Aligns the shapes at their last axes and treats missing leading axes as 1. {3, 1} with {2, 3, 4}
// gives {2, 3, 4}, while {3} with {4} gives nothing. An extent of 1 takes the other side's extent,
// even when that is 0.
std::optional<Shape> broadcastShape(const Shape& a, const Shape& b) {
  const size_t n = std::max(a.size(), b.size());
  Shape out(n);
  for (size_t i = 0; i < n; ++i) {
    const int64_t da = i < n - a.size() ? 1 : a[i - (n - a.size())];
    const int64_t db = i < n - b.size() ? 1 : b[i - (n - b.size())];
    if (da != db && da != 1 && db != 1) return std::nullopt;
    out[i] = da == 1 ? db : da;
  }
  return out;
}

// Counts a negative axis from the end, so -1 of 3 axes is 2. The result is not checked: callers
// must test it against 0 and ndim before indexing with it.
int normalAxis(int axis, int ndim) { return axis < 0 ? axis + ndim : axis; }

// Applies f to every element and writes the results in row-major order, whatever the strides of
// the input. The walk hands out rows: `at` is the row's place in the output, offsets[0] its place
// in the view, and inner[0] the step between neighbours. Step 1 has a loop of its own, whose plain
// index a compiler can turn into vector code.
template <typename F>
Array unary(const Array& a, F f) {
  if (a.isPoisoned()) return Array::poisoned(a.shape(), a.dtype());
  if (a.dtype() == Dtype::kComplex64) return fail("[unary] complex input is not supported");
  std::shared_ptr<float> out = detail::allocate(a.size());
  const bool half = a.dtype() == Dtype::kFloat16;
  const float* base = a.data();
  const detail::Walk<1> walk(a.shape(), {a.strides()});
  walk.allRows([&](int64_t at, const std::array<int64_t, 1>& offsets,
                   const std::array<int64_t, 1>& inner, int64_t length) {
    float* o = out.get() + at;
    const float* x = base + a.offset() + offsets[0];
    if (inner[0] == 1) {
      for (int64_t i = 0; i < length; ++i) o[i] = f(x[i]);
    } else {
      for (int64_t i = 0; i < length; ++i) o[i] = f(x[i * inner[0]]);
    }
    if (half) roundToFloat16(o, length);  // while the row is in the cache
  });
  // The last argument says the values are already exact in their type. It is true only for
  // float16, which was rounded row by row above.
  return Array::adopt(a.shape(), std::move(out), a.dtype(), half);
}

// Applies f to pairs of elements after broadcasting both operands to their joined shape. The
// shapes are checked before poison, so a mismatch is reported even when an operand is poisoned,
// and a poisoned result still has the joined shape.
template <typename F>
Array binary(const char* name, const Array& a, const Array& b, F f) {
  const auto shape = broadcastShape(a.shape(), b.shape());
  const Dtype dtype = promote(a.dtype(), b.dtype());
  if (!shape)
    return fail(std::string("[") + name + "] Shapes " + shapeText(a.shape()) + " and " +
                shapeText(b.shape()) + " cannot be broadcast.");
  if (a.isPoisoned() || b.isPoisoned()) return Array::poisoned(*shape, dtype);
  if (dtype == Dtype::kComplex64) return fail(std::string("[") + name + "] complex input");
  const Array ba = broadcastTo(a, *shape), bb = broadcastTo(b, *shape);
  int64_t n = 1;
  for (int64_t d : *shape) n *= d;
  std::shared_ptr<float> out = detail::allocate(n);
  const bool half = dtype == Dtype::kFloat16;
  const float* pa = ba.data() + ba.offset();
  const float* pb = bb.data() + bb.offset();
  const detail::Walk<2> walk(*shape, {ba.strides(), bb.strides()});
  walk.allRows([&](int64_t at, const std::array<int64_t, 2>& offsets,
                   const std::array<int64_t, 2>& inner, int64_t length) {
    float* o = out.get() + at;
    const float* x = pa + offsets[0];
    const float* y = pb + offsets[1];
    const int64_t sx = inner[0], sy = inner[1];
    if (sx == 1 && sy == 1) {
      for (int64_t i = 0; i < length; ++i) o[i] = f(x[i], y[i]);
    } else if (sx == 1 && sy == 0) {
      // A step of 0 means that this operand repeats one value along the row, as broadcastTo lays
      // it out. The value is read once, and the loop then runs over the other operand alone.
      const float c = *y;
      for (int64_t i = 0; i < length; ++i) o[i] = f(x[i], c);
    } else if (sx == 0 && sy == 1) {
      const float c = *x;
      for (int64_t i = 0; i < length; ++i) o[i] = f(c, y[i]);
    } else {
      for (int64_t i = 0; i < length; ++i) o[i] = f(x[i * sx], y[i * sy]);
    }
    if (half) roundToFloat16(o, length);  // while the row is in the cache
  });
  return Array::adopt(*shape, std::move(out), dtype, half);
}

// The elements of a real or complex array in row-major order, in a block of the cache.
std::shared_ptr<float> contiguousCopy(const Array& a) {
  std::shared_ptr<float> out =
      detail::allocate((a.dtype() == Dtype::kComplex64 ? 2 : 1) * a.size());
  detail::copyOut(a, out.get());
  return out;
}

// An empty shape is a scalar and counts 1 element; a zero extent on any axis makes the count 0.
int64_t elementCount(const Shape& shape) {
  int64_t n = 1;
  for (int64_t d : shape) n *= d;
  return n;
}

}  // namespace

// Negative extents are refused before the vector is sized, since its size would otherwise wrap to
// a huge number. Complex storage takes two floats per element, and `value` goes into both of them.
Array full(const Shape& shape, float value, Dtype dtype) {
  int64_t n = 1;
  for (int64_t d : shape) {
    if (d < 0) return fail("[full] negative dimension in " + shapeText(shape));
    n *= d;
  }
  if (shape.size() > kMaxAxes) return fail("[full] too many axes in " + shapeText(shape));
  return Array(shape, std::vector<float>(dtype == Dtype::kComplex64 ? 2 * n : n, value), dtype);
}

Array zeros(const Shape& shape, Dtype dtype) { return full(shape, 0.0f, dtype); }

// full would write 1 into the real and the imaginary part alike. The complex case therefore starts
// from zeros and sets only the even places, which hold the real parts, to get 1 + 0i.
Array ones(const Shape& shape, Dtype dtype) {
  if (dtype != Dtype::kComplex64) return full(shape, 1.0f, dtype);
  Array z = zeros(shape, dtype);
  std::vector<float> v = z.values();
  for (size_t i = 0; i < v.size(); i += 2) v[i] = 1.0f;
  return Array(shape, std::move(v), dtype);
}

// Counts 0, 1, 2 and on up to stop - 1; a stop of 0 or below gives an empty array.
Array arange(int64_t stop, Dtype dtype) {
  const int64_t n = std::max<int64_t>(stop, 0);
  std::vector<float> v(n);
  for (int64_t i = 0; i < n; ++i) v[i] = static_cast<float>(i);
  return Array({n}, std::move(v), dtype);
}

// Repeats elements without copying them. The joined shape must equal `shape` exactly, which
// refuses a target that is too small or has fewer axes than `a`; the subtraction for `lead` below
// relies on that.
Array broadcastTo(const Array& a, const Shape& shape) {
  const auto joined = broadcastShape(a.shape(), shape);
  if (!joined || *joined != shape)
    return fail("[broadcast_to] Shape " + shapeText(a.shape()) + " cannot be broadcast to " +
                    shapeText(shape),
                shape, a.dtype());
  if (a.isPoisoned()) return Array::poisoned(shape, a.dtype());
  // A stride of 0 makes every index on an axis reach the same element. Broadcasting {3, 1} with
  // strides {1, 1} to {2, 3, 4} gives strides {0, 1, 0}: the new leading axis and the stretched
  // last one both stand still.
  std::vector<int64_t> strides(shape.size(), 0);
  const size_t lead = shape.size() - a.shape().size();
  for (size_t i = 0; i < a.shape().size(); ++i)
    strides[lead + i] = a.shape()[i] == 1 ? 0 : a.strides()[i];
  return Array::view(a, shape, strides, a.offset());
}

Array add(const Array& a, const Array& b) {
  return binary("add", a, b, [](float x, float y) { return x + y; });
}
Array subtract(const Array& a, const Array& b) {
  return binary("subtract", a, b, [](float x, float y) { return x - y; });
}
Array multiply(const Array& a, const Array& b) {
  return binary("multiply", a, b, [](float x, float y) { return x * y; });
}
Array divide(const Array& a, const Array& b) {
  return binary("divide", a, b, [](float x, float y) { return x / y; });
}
// The test x != x is true only for NaN and picks x then. With a NaN in y the comparison x > y is
// false and picks y, so a NaN on either side reaches the result; minimum works the same way.
Array maximum(const Array& a, const Array& b) {
  return binary("maximum", a, b, [](float x, float y) { return x != x || x > y ? x : y; });
}
Array minimum(const Array& a, const Array& b) {
  return binary("minimum", a, b, [](float x, float y) { return x != x || x < y ? x : y; });
}
Array exp(const Array& a) {
  return unary(a, [](float x) { return std::exp(x); });
}
Array log(const Array& a) {
  return unary(a, [](float x) { return std::log(x); });
}
Array sqrt(const Array& a) {
  return unary(a, [](float x) { return std::sqrt(x); });
}
Array abs(const Array& a) {
  return unary(a, [](float x) { return std::fabs(x); });
}
Array negative(const Array& a) {
  return unary(a, [](float x) { return -x; });
}

// Uses vectorExp where exp uses std::exp. Both silu here and the product's row finish are built on
// that same function, so a change to one of them must be carried to the others to keep fused and
// separate results alike.
Array sigmoid(const Array& a) {
  return unary(a, [](float x) { return 1.0f / (1.0f + vectorExp(-x)); });
}
Array silu(const Array& a) {
  return unary(a, [](float x) { return x / (1.0f + vectorExp(-x)); });
}
Array tanh(const Array& a) {
  return unary(a, [](float x) { return std::tanh(x); });
}

// Takes the cheapest route that gives the right values: a new label on the same storage when
// nothing can change, a fresh block when float values may need rounding, and the slower way
// through a vector for complex or integer targets.
Array astype(const Array& a, Dtype dtype) {
  if (a.isPoisoned()) return Array::poisoned(a.shape(), dtype);
  const bool floats = dtype == Dtype::kFloat16 || dtype == Dtype::kFloat32 ||
                      dtype == Dtype::kBFloat16 || dtype == Dtype::kFloat64;
  // Arrays are never written after they are made: a cast that changes no value shares the
  // storage. float16 and bfloat16 values are float32 ones, and float64 holds every float32.
  const bool exact = a.dtype() == dtype ||
                     ((a.dtype() == Dtype::kFloat16 || a.dtype() == Dtype::kBFloat16) &&
                      (dtype == Dtype::kFloat32 || dtype == Dtype::kFloat64)) ||
                     (a.dtype() == Dtype::kFloat32 && dtype == Dtype::kFloat64);
  if (floats && exact) return Array::relabel(a, dtype);
  if (floats && a.dtype() != Dtype::kComplex64)
    return Array::adopt(a.shape(), contiguousCopy(a), dtype);
  if (a.dtype() == Dtype::kComplex64 && dtype != Dtype::kComplex64)
    return real(astype(a, a.dtype()));
  std::vector<float> v = a.values();
  if (dtype == Dtype::kComplex64 && a.dtype() != Dtype::kComplex64) {
    std::vector<float> c(2 * v.size(), 0.0f);
    // Each real value goes to an even place and the zeros around it are the imaginary parts: {3,
    // 4} becomes {3, 0, 4, 0}.
    for (size_t i = 0; i < v.size(); ++i) c[2 * i] = v[i];
    v.swap(c);
  }
  if (dtype == Dtype::kUInt32 || dtype == Dtype::kInt32)
    for (float& x : v) x = std::trunc(x);
  return Array(a.shape(), std::move(v), dtype);
}

// Interleaves two real arrays of one shape into pairs. Nothing is broadcast, so a scalar imaginary
// part must be expanded by the caller first. The walk follows each part's own strides, which lets
// either be a transposed or sliced view.
Array makeComplex(const Array& re, const Array& im) {
  if (re.shape() != im.shape())
    return fail(
        "[complex] Shapes " + shapeText(re.shape()) + " and " + shapeText(im.shape()) + " differ.",
        re.shape(), Dtype::kComplex64);
  if (re.isPoisoned() || im.isPoisoned()) return Array::poisoned(re.shape(), Dtype::kComplex64);
  if (re.dtype() == Dtype::kComplex64 || im.dtype() == Dtype::kComplex64)
    return fail("[complex] parts must be real", re.shape(), Dtype::kComplex64);
  std::shared_ptr<float> c = detail::allocate(2 * re.size());
  float* out = c.get();
  const float* pr = re.data() + re.offset();
  const float* pi = im.data() + im.offset();
  const detail::Walk<2> walk(re.shape(), {re.strides(), im.strides()});
  walk.allRows([&](int64_t at, const std::array<int64_t, 2>& offsets,
                   const std::array<int64_t, 2>& inner, int64_t length) {
    for (int64_t k = 0; k < length; ++k) {
      out[2 * (at + k)] = pr[offsets[0] + k * inner[0]];
      out[2 * (at + k) + 1] = pi[offsets[1] + k * inner[1]];
    }
  });
  return Array::adopt(re.shape(), std::move(c), Dtype::kComplex64);
}

namespace {

// Picks the real part for `which` 0 and the imaginary part for 1. A real input answers itself as
// float32 or zeros of the same shape, so callers need not ask about the type first.
Array part(const Array& a, int which) {
  if (a.isPoisoned()) return Array::poisoned(a.shape(), Dtype::kFloat32);
  if (a.dtype() != Dtype::kComplex64)
    return which == 0 ? astype(a, Dtype::kFloat32) : zeros(a.shape());
  // Complex storage holds pairs: element i of the view is the pair at 2·i in storage terms.
  std::shared_ptr<float> v = detail::allocate(a.size());
  float* out = v.get();
  // Offsets and strides count pairs and are doubled to reach floats. Adding `which` then shifts
  // the start by one float, so the same loop reads 0, 2, 4 for real parts and 1, 3, 5 for
  // imaginary ones.
  const float* pairs = a.data() + 2 * a.offset() + which;
  const detail::Walk<1> walk(a.shape(), {a.strides()});
  walk.allRows([&](int64_t at, const std::array<int64_t, 1>& offsets,
                   const std::array<int64_t, 1>& inner, int64_t length) {
    for (int64_t i = 0; i < length; ++i) out[at + i] = pairs[2 * (offsets[0] + i * inner[0])];
  });
  return Array::adopt(a.shape(), std::move(v), Dtype::kFloat32);
}

}  // namespace

Array real(const Array& a) { return part(a, 0); }

Array imag(const Array& a) { return part(a, 1); }

// Brings the kept axes to the front with a transpose, so each output element is the sum of one
// unbroken run of `length` values. Summing {2, 3, 4} over axis 1 lays it out as {2, 4, 3}: 8
// blocks of 3 values each. The result is float32 whatever the input's type.
Array sum(const Array& a, const std::vector<int>& axes, bool keepDims) {
  std::vector<bool> reduced(a.ndim(), false);
  for (int axis : axes) {
    const int n = normalAxis(axis, a.ndim());
    if (n < 0 || n >= a.ndim())
      return fail("[sum] Invalid axis " + std::to_string(axis) + " for array with " +
                  std::to_string(a.ndim()) + " dimensions.");
    // Marking axes in a flag list makes a repeated axis count once.
    reduced[n] = true;
  }
  Shape out;
  std::vector<int> order;  // kept axes first, then the reduced ones
  int64_t blocks = 1;
  for (int i = 0; i < a.ndim(); ++i) {
    if (!reduced[i] || keepDims) out.push_back(reduced[i] ? 1 : a.shape()[i]);
    if (!reduced[i]) {
      order.push_back(i);
      blocks *= a.shape()[i];
    }
  }
  for (int i = 0; i < a.ndim(); ++i)
    if (reduced[i]) order.push_back(i);
  if (a.isPoisoned()) return Array::poisoned(out, Dtype::kFloat32);
  if (a.dtype() == Dtype::kComplex64) return fail("[sum] complex input");
  // Read in place when the kept axes already lead in row-major order.
  const Array laid = transpose(a, order);
  // Stays empty when the layout can be read in place; `v` then points into the storage that `laid`
  // keeps alive.
  std::vector<float> copy;
  if (!laid.isContiguous()) copy = laid.values();
  const float* v = copy.empty() ? laid.data() + laid.offset() : copy.data();
  // Guards the division when a kept axis is empty and there are no blocks.
  const int64_t length = blocks ? laid.size() / blocks : 0;
  std::vector<float> result(blocks);
  // A piece holds about 32768 values: with blocks of 1024 values that is 32 blocks, and a block
  // longer than that is a piece by itself. A block is never split, so its order of additions does
  // not depend on the number of workers.
  parallelFor(blocks, std::max<int64_t>(1, (int64_t{1} << 15) / std::max<int64_t>(length, 1)),
              [&](int64_t begin, int64_t end) {
                for (int64_t b = begin; b < end; ++b) {
                  const float* x = v + b * length;
                  // Summed in 64-bit float and rounded once at the end, so small values are not
                  // lost beside a large running total.
                  double acc = 0;
                  for (int64_t i = 0; i < length; ++i) acc += x[i];
                  result[b] = static_cast<float>(acc);
                }
              });
  return Array(out, std::move(result), Dtype::kFloat32);
}

// Divides the sum by the product of the reduced extents: {2, 3, 4} over axes 0 and 2 is divided by
// 8. The count is a float32 scalar that broadcasts over whatever shape the sum kept.
Array mean(const Array& a, const std::vector<int>& axes, bool keepDims) {
  const Array s = sum(a, axes, keepDims);
  if (s.isPoisoned()) return s;
  int64_t count = 1;
  for (int axis : axes) count *= a.dim(axis);
  return divide(s, full({}, static_cast<float>(count)));
}

// Answers false for a poisoned array before its values are asked for, so false means either poison
// or a NaN or infinity among the elements.
bool allFinite(const Array& a) {
  if (a.isPoisoned()) return false;
  for (float v : a.values())
    if (!std::isfinite(v)) return false;
  return true;
}

// Accepts a single -1, whose extent follows from the others; a second -1 falls into the negative
// case and is refused. Contiguous input is answered as a view on the same storage, anything else
// is copied into row-major order first, because new strides can only describe elements that lie in
// sequence.
Array reshape(const Array& a, const Shape& shape) {
  Shape out = shape;
  int64_t known = 1;
  int unknown = -1;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == -1 && unknown < 0) {
      unknown = static_cast<int>(i);
    } else if (out[i] < 0) {
      return fail("[reshape] Invalid shape " + shapeText(shape));
    } else {
      known *= out[i];
    }
  }
  // The division may round down, and the total below catches it: 10 elements into {-1, 4} give 2
  // here, a total of 8, and a failure. With a zero among the known extents the unknown one becomes
  // 0 instead of dividing by zero.
  if (unknown >= 0) out[unknown] = known == 0 ? 0 : a.size() / known;
  int64_t total = 1;
  for (int64_t d : out) total *= d;
  if (total != a.size() || out.size() > kMaxAxes)
    return fail("[reshape] Cannot reshape array of size " + std::to_string(a.size()) +
                    " into shape " + shapeText(shape) + ".",
                out, a.dtype());
  if (a.isPoisoned()) return Array::poisoned(out, a.dtype());
  if (a.isContiguous()) return Array::view(a, out, rowMajorStrides(out), a.offset());
  return Array::adopt(out, contiguousCopy(a), a.dtype());
}

// Moves no elements and only reorders shapes and strides. {2, 3, 5} with strides {15, 5, 1} and
// axes {2, 0, 1} becomes {5, 2, 3} with strides {1, 15, 5}. Every axis must appear exactly once:
// the length check and `seen` together ensure it.
Array transpose(const Array& a, const std::vector<int>& axes) {
  if (static_cast<int>(axes.size()) != a.ndim())
    return fail("[transpose] Recived " + std::to_string(axes.size()) + " axes for array with " +
                std::to_string(a.ndim()) + " dimensions.");
  Shape shape(axes.size());
  std::vector<int64_t> strides(axes.size());
  std::vector<bool> seen(axes.size(), false);
  for (size_t i = 0; i < axes.size(); ++i) {
    const int n = normalAxis(axes[i], a.ndim());
    if (n < 0 || n >= a.ndim() || seen[n]) return fail("[transpose] Invalid axes.");
    seen[n] = true;
    shape[i] = a.shape()[n];
    strides[i] = a.strides()[n];
  }
  if (a.isPoisoned()) return Array::poisoned(shape, a.dtype());
  return Array::view(a, shape, strides, a.offset());
}

// Lays a caller's own shape and strides over the array, with strides and offset counted in
// elements of `a` in row-major order. Several indices may reach the same element, which suits
// overlapping frames: shape {3, 4} with strides {2, 1} reads windows of 4 that start at 0, 2 and
// 4.
Array asStrided(const Array& a, const Shape& shape, const std::vector<int64_t>& strides,
                int64_t offset) {
  if (shape.size() != strides.size() || shape.size() > kMaxAxes)
    return fail("[as_strided] shape and strides differ in length.");
  // Tracks the highest element that the view can reach, which is enough because negative strides
  // are refused. For shape {3, 4} and strides {2, 1} from offset 0 it is 2 * 2 + 3 * 1 = 7, so 8
  // elements suffice. An empty axis sets it to -1, as such a view reads nothing.
  int64_t last = offset;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] < 0 || strides[i] < 0) return fail("[as_strided] negative shape or stride.");
    if (shape[i] == 0) last = -1;
    if (last >= 0) last += (shape[i] - 1) * strides[i];
  }
  if (offset < 0 || last >= a.size())
    return fail(
        "[as_strided] view reaches past the array's " + std::to_string(a.size()) + " elements.",
        shape, a.dtype());
  if (a.isPoisoned()) return Array::poisoned(shape, a.dtype());
  // The view addresses `a`'s elements in row-major order: a strided source is laid out first.
  const bool contiguous = a.strides() == rowMajorStrides(a.shape());
  const Array base = contiguous ? a : Array(a.shape(), a.values(), a.dtype());
  return Array::view(base, shape, strides, base.offset() + offset);
}

// Answers a view with a longer stride and a later start; nothing is copied. Negative starts and
// stops count from the end of their axis, and both are then clamped to the axis, so a range that
// reaches too far is shortened and not refused. Steps must be positive.
Array slice(const Array& a, const std::vector<int64_t>& start, const std::vector<int64_t>& stop,
            const std::vector<int64_t>& step) {
  const size_t n = a.shape().size();
  if (start.size() != n || stop.size() != n || (!step.empty() && step.size() != n))
    return fail("[slice] Invalid number of indices for array with " + std::to_string(n) +
                " dimensions.");
  Shape shape(n);
  std::vector<int64_t> strides(n);
  int64_t offset = a.offset();
  for (size_t i = 0; i < n; ++i) {
    const int64_t d = a.shape()[i];
    const int64_t s = step.empty() ? 1 : step[i];
    if (s <= 0) return fail("[slice] steps must be positive.");
    int64_t lo = start[i] < 0 ? start[i] + d : start[i];
    int64_t hi = stop[i] < 0 ? stop[i] + d : stop[i];
    lo = std::clamp<int64_t>(lo, 0, d);
    hi = std::clamp<int64_t>(hi, 0, d);
    // Rounds the count up so that a last partial step still yields its element: 1 to 8 by 3 gives
    // (7 + 2) / 3 = 3 elements, at 1, 4 and 7. A stop at or before the start gives an empty axis.
    shape[i] = hi > lo ? (hi - lo + s - 1) / s : 0;
    strides[i] = a.strides()[i] * s;
    // An empty axis leaves the offset alone; a start clamped to the end of the axis would
    // otherwise move it past the elements.
    if (shape[i] > 0) offset += lo * a.strides()[i];
  }
  if (a.isPoisoned()) return Array::poisoned(shape, a.dtype());
  return Array::view(a, shape, strides, offset);
}

// Joins arrays that agree on every axis but one. Setting that axis to 0 in copies of the shapes
// lets a single comparison check all the others. Poison is gathered during the loop and acted on
// afterwards, so shape mismatches are still reported and the poisoned result has its full shape
// and type.
Array concatenate(const std::vector<Array>& arrays, int axis) {
  if (arrays.empty()) return fail("[concatenate] No arrays provided for concatenation");
  const Array& first = arrays.front();
  const int ax = normalAxis(axis, first.ndim());
  if (ax < 0 || ax >= first.ndim()) return fail("[concatenate] Invalid axis.");
  Shape shape = first.shape(), rest = first.shape();
  shape[ax] = 0;
  rest[ax] = 0;
  bool poisoned = false;
  Dtype dtype = first.dtype();
  for (const Array& x : arrays) {
    Shape s = x.shape();
    if (s.size() != shape.size()) return fail("[concatenate] All arrays must have the same ndim.");
    const int64_t along = s[ax];
    s[ax] = 0;
    if (s != rest)
      return fail(
          "[concatenate] All the input array dimensions must match exactly except for "
          "the concatenation axis.");
    shape[ax] += along;
    poisoned |= x.isPoisoned();
    dtype = promote(dtype, x.dtype());
  }
  if (poisoned) return Array::poisoned(shape, dtype);
  if (dtype == Dtype::kComplex64) return fail("[concatenate] complex input");
  std::shared_ptr<float> out = detail::allocate(elementCount(shape));
  const std::vector<int64_t> strides = rowMajorStrides(shape);
  int64_t at = 0;
  for (const Array& x : arrays) {
    // Every input is written with the strides of the whole result, so its rows land with the right
    // gaps between them. Joining {2, 3} and {2, 4} on axis 1 gives strides {7, 1}: the second
    // input starts at 3 and its second row at 10.
    detail::copyInto(x, out.get() + at * strides[ax], strides);
    at += x.shape()[ax];
  }
  return Array::adopt(shape, std::move(out), dtype);
}

// Gives each array a new axis of extent 1 and leaves the joining and the remaining checks to
// concatenate. A negative axis counts in the result, which has one axis more: for 2-axis inputs,
// -1 means 2, a new last axis.
Array stack(const std::vector<Array>& arrays, int axis) {
  if (arrays.empty()) return fail("[stack] No arrays provided for stacking");
  const int ax = axis < 0 ? axis + arrays.front().ndim() + 1 : axis;
  std::vector<Array> expanded;
  for (const Array& x : arrays) {
    if (ax < 0 || ax > x.ndim()) return fail("[stack] Invalid axis.");
    Shape s = x.shape();
    s.insert(s.begin() + ax, 1);
    expanded.push_back(reshape(x, s));
  }
  return concatenate(expanded, ax);
}

// Surrounds the array with zeros. The widths belong to the leading axes in order, and axes without
// a width are left as they are.
Array pad(const Array& a, const std::vector<std::pair<int64_t, int64_t>>& widths) {
  if (widths.size() > a.shape().size()) return fail("[pad] more pad widths than axes.");
  Shape shape = a.shape();
  std::vector<int64_t> before(shape.size(), 0);
  for (size_t i = 0; i < widths.size(); ++i) {
    if (widths[i].first < 0 || widths[i].second < 0) return fail("[pad] negative pad width.");
    before[i] = widths[i].first;
    shape[i] += widths[i].first + widths[i].second;
  }
  if (a.isPoisoned()) return Array::poisoned(shape, a.dtype());
  if (a.dtype() == Dtype::kComplex64) return fail("[pad] complex input");
  std::shared_ptr<float> out = detail::allocateZeros(elementCount(shape));
  const std::vector<int64_t> strides = rowMajorStrides(shape);
  // Finds where the first input element lands. Padding {2, 3} by (1, 0) and (2, 1) gives shape {3,
  // 6} with strides {6, 1}, so the copy starts at 1 * 6 + 2 * 1 = 8; the elements it skips stay
  // zero from allocateZeros.
  int64_t start = 0;
  for (size_t i = 0; i < shape.size(); ++i) start += before[i] * strides[i];
  detail::copyInto(a, out.get() + start, strides);
  return Array::adopt(shape, std::move(out), a.dtype());
}

namespace {

// One factor of a product as sgemm takes it: a row-major or transposed matrix per batch.
struct GemmFactor {
  Array held;  // keeps the storage alive (a contiguous copy when the view did not fit)
  const float* base = nullptr;
  bool transposed = false;
  // The step in floats between stored rows, which sgemm takes as the leading dimension. For a
  // transposed factor it is the step between stored columns of the logical matrix.
  int64_t ld = 0;
  // Where each batch's matrix starts, in floats from base. A broadcast batch axis has stride 0, so
  // its entries repeat and the batches share one matrix.
  std::vector<int64_t> batchOffsets;
};

// Describes the last two axes in the terms that sgemm accepts, reading the view in place when it
// can. sgemm needs neighbours at step 1 along one axis and a large enough step along the other; a
// view that fits neither way is copied whole into row-major order.
GemmFactor gemmFactor(const Array& full, int64_t batches) {
  GemmFactor f;
  const int nd = full.ndim();
  const int64_t rows = full.shape()[nd - 2], cols = full.shape()[nd - 1];
  const int64_t sr = full.strides()[nd - 2], sc = full.strides()[nd - 1];
  f.held = full;
  // An axis of extent 1 may have any stride, since it is never stepped along. The row step must
  // still cover a full row, so a matrix whose several rows are one repeated row, with stride 0,
  // does not pass here.
  if ((sc == 1 || cols == 1) && sr >= std::max<int64_t>(cols, 1)) {
    f.ld = sr;
  } else if ((sr == 1 || rows == 1) && sc >= std::max<int64_t>(rows, 1)) {
    f.transposed = true;
    f.ld = sc;
  } else {
    f.held = Array(full.shape(), full.values(), full.dtype());
    f.ld = std::max<int64_t>(cols, 1);
  }
  f.base = f.held.data() + f.held.offset();
  f.batchOffsets.assign(batches, 0);
  const int leadAxes = nd - 2;
  std::array<int64_t, kMaxAxes> index{};
  // Counts through the batch axes like an odometer with the last axis fastest, the same order in
  // which the product lays out its results. For lead {2, 3} the index runs (0,0), (0,1), (0,2),
  // (1,0) and on.
  for (int64_t b = 0; b < batches; ++b) {
    int64_t offset = 0;
    for (int i = 0; i < leadAxes; ++i) offset += index[i] * f.held.strides()[i];
    f.batchOffsets[b] = offset;
    for (int i = leadAxes - 1; i >= 0; --i) {
      if (++index[i] < f.held.shape()[i]) break;
      index[i] = 0;
    }
  }
  return f;
}

// Read on every useAvx2Loops call, so a change takes effect at the next loop that asks.
std::atomic<bool> gPlainLoops{false};

// What a product's rows get once sgemm has summed them: the bias, the type's rounding, the
// activation and the rounding again, as the separate operations would give them.
struct RowFinish {
  const float* bias = nullptr;  // n values, one per column
  Activation activation = Activation::kNone;
  bool half = false;
  // When this is false the rows are left as sgemm wrote them, and the pass over them is skipped.
  bool needed() const { return bias || activation != Activation::kNone || half; }
};

// Works on one row at a time, so that each value is still in the cache for the next step. Forced
// inline because both the plain version and the tail of the AVX2 version use it, each compiled for
// its own instruction set.
inline __attribute__((always_inline)) void finishRowsBody(float* __restrict c, int64_t rows,
                                                          int64_t n, const RowFinish& f) {
  const float* __restrict bias = f.bias;
  for (int64_t r = 0; r < rows; ++r) {
    float* __restrict row = c + r * n;
    if (bias)
      for (int64_t i = 0; i < n; ++i) row[i] += bias[i];
    // This first rounding stands for the float16 result that a separate product would hand to the
    // activation. Without an activation it is skipped, because the rounding at the end of the row
    // does the same work.
    if (f.activation != Activation::kNone && f.half) roundToFloat16(row, n);
    if (f.activation == Activation::kRelu) {
      // Keeps NaN, which a bare comparison with 0 would turn into 0; negative zero becomes
      // positive zero.
      for (int64_t i = 0; i < n; ++i) row[i] = row[i] != row[i] || row[i] > 0.0f ? row[i] : 0.0f;
    } else if (f.activation == Activation::kSilu) {
      for (int64_t i = 0; i < n; ++i) row[i] = row[i] / (1.0f + vectorExp(-row[i]));
    }
    if (f.half) roundToFloat16(row, n);
  }
}

void finishRowsPlain(float* c, int64_t rows, int64_t n, const RowFinish& f) {
  finishRowsBody(c, rows, n, f);
}

// The finish of one row on eight lanes at a time, each lane in registers from load to store;
// the row's last n % 8 values by the plain loop.
template <bool kBias, Activation kActivation, bool kHalf>
__attribute__((target("avx2,f16c"))) void finishRowsLanes(float* c, int64_t rows, int64_t n,
                                                          const RowFinish& f) {
  const int64_t whole = n / 8 * 8;
  for (int64_t r = 0; r < rows; ++r) {
    float* row = c + r * n;
    for (int64_t i = 0; i < whole; i += 8) {
      __m256 v = _mm256_loadu_ps(row + i);
      if (kBias) v = _mm256_add_ps(v, _mm256_loadu_ps(f.bias + i));
      if (kActivation != Activation::kNone && kHalf) v = detail::roundToFloat16x8(v);
      if (kActivation == Activation::kRelu) {
        // The mask is all ones for lanes that are NaN or above 0 and all zeros elsewhere, so the
        // AND keeps the former and clears the latter, as the plain loop's choice does.
        const __m256 keep = _mm256_or_ps(_mm256_cmp_ps(v, v, _CMP_UNORD_Q),
                                         _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GT_OQ));
        v = _mm256_and_ps(v, keep);
      } else if (kActivation == Activation::kSilu) {
        v = detail::silu8(v);
      }
      if (kHalf) v = detail::roundToFloat16x8(v);
      _mm256_storeu_ps(row + i, v);
    }
    if (whole < n) {
      // The bias belongs to columns, so its pointer has to move with the start of the tail. With n
      // = 19 the lanes cover columns 0 to 15 and the plain loop takes 16 to 18, with the bias from
      // 16.
      RowFinish tail = f;
      if (tail.bias) tail.bias += whole;
      finishRowsBody(row + whole, 1, n - whole, tail);
    }
  }
}

// Turns the activation known at run time into a template argument. Together with the choice of
// bias and rounding in finishRowsAvx2 this settles every branch outside the loop over lanes.
template <bool kBias, bool kHalf>
void finishRowsWith(float* c, int64_t rows, int64_t n, const RowFinish& f) {
  switch (f.activation) {
    case Activation::kNone:
      return finishRowsLanes<kBias, Activation::kNone, kHalf>(c, rows, n, f);
    case Activation::kRelu:
      return finishRowsLanes<kBias, Activation::kRelu, kHalf>(c, rows, n, f);
    case Activation::kSilu:
      return finishRowsLanes<kBias, Activation::kSilu, kHalf>(c, rows, n, f);
  }
}

void finishRowsAvx2(float* c, int64_t rows, int64_t n, const RowFinish& f) {
  if (f.bias)
    (f.half ? finishRowsWith<true, true> : finishRowsWith<true, false>)(c, rows, n, f);
  else
    (f.half ? finishRowsWith<false, true> : finishRowsWith<false, false>)(c, rows, n, f);
}

}  // namespace

// The processor is asked once, and all three features must be present, since the vector loops use
// AVX2 and F16C instructions. The test switch can only turn the vector loops off, never on for a
// processor without them.
bool detail::useAvx2Loops() {
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                           platform::dsp::processorHasF16c();
  return avx2 && !gPlainLoops.load(std::memory_order_relaxed);
}

namespace {

void finishRows(float* c, int64_t rows, int64_t n, const RowFinish& f) {
  (useAvx2Loops() ? finishRowsAvx2 : finishRowsPlain)(c, rows, n, f);
}

// Rows of c per sgemm call when workers share a product: enough that a block of c stays within
// the core's caches while sgemm clears it (beta 0) and adds the products into it and the row
// finish reads it back, instead of clearing a large c out to memory and reading it all back.
// sgemm packs B (a layer's weights) again per call, which costs about 1/rows of the products:
// never fewer than 256 rows, where the repacking of wide weights took a twentieth of a
// network's time at 64.
constexpr int64_t kGemmBlockBytes = int64_t{256} << 10;

int64_t gemmBlockRows(int64_t m, int64_t n) {
  const int64_t rows = kGemmBlockBytes / (4 * std::max<int64_t>(n, 1));
  return std::clamp<int64_t>(rows / 16 * 16, 256, std::max<int64_t>(m, 1));
}

// The products of `batches` pairs into c, cut into blocks of rows, each one single-threaded
// sgemm; the workers take the blocks: OpenBLAS computes on the pool's threads instead of its
// own.
void gemmPieces(const GemmFactor& fa, const GemmFactor& fb, int64_t batches, int64_t m, int64_t n,
                int64_t k, float beta, float* c, const RowFinish& finish) {
  const int64_t workers = workerCount();
  // One multiplication and one addition for each of m * n * k terms per batch. The count decides
  // below whether sharing the work among the workers is worth it.
  const double flops = 2.0 * static_cast<double>(batches) * m * n * k;
  // On one worker a product is one sgemm call: OpenBLAS then packs the weights once per
  // product, and the row finish reads the rows back from the last-level cache, which costs less
  // than packing the weights again for every block.
  int64_t rows = workers > 1 ? gemmBlockRows(m, n) : std::max<int64_t>(m, 1);
  if (workers > 1 && flops > 4e6) {
    // At least two blocks per worker, of at least 32 rows.
    const int64_t wanted = (2 * workers + batches - 1) / batches;
    // With 4 workers, 1 batch and m = 1000, 8 blocks are wanted and up to 31 allowed, so a block
    // gets at most 125 rows. With 100 batches the batches alone give enough pieces, and one block
    // per batch is asked for.
    const int64_t perBatch = std::clamp<int64_t>(wanted, 1, std::max<int64_t>(1, m / 32));
    rows = std::min(rows, (m + perBatch - 1) / perBatch);
  }
  // Rounded up, so the last block may be short: 1000 rows in blocks of 256 make 4 blocks, the last
  // with 232 rows.
  const int64_t perBatch = (m + rows - 1) / rows;
  auto piece = [&](int64_t p) {
    // Numbers the pieces batch by batch. With 4 blocks of 256 rows per batch, piece 6 is block 2
    // of batch 1 and starts at row 512. Each output row belongs to exactly one piece, so the
    // workers need no lock and each row is finished exactly once.
    const int64_t i = p / perBatch, r0 = (p % perBatch) * rows, r1 = std::min(m, r0 + rows);
    if (r0 >= r1) return;
    // In a transposed factor the next logical row is the next float; otherwise it lies ld floats
    // further on.
    const float* a = fa.base + fa.batchOffsets[i] + (fa.transposed ? r0 : r0 * fa.ld);
    cblas_sgemm(CblasRowMajor, fa.transposed ? CblasTrans : CblasNoTrans,
                fb.transposed ? CblasTrans : CblasNoTrans, r1 - r0, n, k, 1.0f, a, fa.ld,
                fb.base + fb.batchOffsets[i], fb.ld, beta, c + i * m * n + r0 * n, n);
    // Must follow sgemm for the same rows, since bias and activation apply to the finished sums.
    if (finish.needed()) finishRows(c + i * m * n + r0 * n, r1 - r0, n, finish);
  };
  const int64_t pieces = batches * perBatch;
  // Small work runs on the calling thread.
  parallelFor(pieces, workers <= 1 || flops <= 4e6 ? pieces : 1, [&](int64_t begin, int64_t end) {
    for (int64_t p = begin; p < end; ++p) piece(p);
  });
}

void gemmOnWorkers(const GemmFactor& fa, const GemmFactor& fb, int64_t batches, int64_t m,
                   int64_t n, int64_t k, float beta, float* c, const RowFinish& finish) {
  // The clock is read only while products are being recorded. The time taken covers the row finish
  // as well, because gemmPieces does both.
  if (!detail::recordingProducts()) return gemmPieces(fa, fb, batches, m, n, k, beta, c, finish);
  const auto start = std::chrono::steady_clock::now();
  gemmPieces(fa, fb, batches, m, n, k, beta, c, finish);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  detail::recordProduct({batches, m, n, k, fa.transposed, fb.transposed}, took.count());
}

// The product of a and b into out (which holds the addend when beta is 1), with the bias and
// activation of a linear layer when given.
Array product(const char* name, const Array& a, const Array& b, const Array* addend,
              const Array* bias = nullptr, Activation activation = Activation::kNone) {
  if (a.ndim() < 2 || b.ndim() < 2 || a.dim(-1) != b.dim(-2))
    return fail(std::string("[") + name + "] Last dimension of first input with shape " +
                shapeText(a.shape()) +
                " must match second to last dimension of second input with shape " +
                shapeText(b.shape()) + ".");
  // The axes before the last two are batch axes and broadcast like those of elementwise
  // operations: {8, 1, 10, 64} by {4, 64, 32} gives lead {8, 4} and a result of {8, 4, 10, 32}.
  const Shape aLead(a.shape().begin(), a.shape().end() - 2);
  const Shape bLead(b.shape().begin(), b.shape().end() - 2);
  const auto lead = broadcastShape(aLead, bLead);
  if (!lead) return fail(std::string("[") + name + "] batch shapes cannot be broadcast.");
  const int64_t m = a.dim(-2), k = a.dim(-1), n = b.dim(-1);
  Shape out = *lead;
  out.push_back(m);
  out.push_back(n);
  Dtype dtype = promote(a.dtype(), b.dtype());
  if (addend) {
    dtype = promote(dtype, addend->dtype());
    const auto joined = broadcastShape(addend->shape(), out);
    if (!joined || *joined != out)
      return fail(std::string("[") + name + "] addend of shape " + shapeText(addend->shape()) +
                  " does not broadcast to " + shapeText(out) + ".");
  }
  // A default-made array (no axes, no values) or one without elements stands for no bias.
  const bool hasBias = bias && bias->size() > 0 && !(bias->isPoisoned() && bias->ndim() == 0);
  // The bias takes part in the type, so a float32 bias makes the product of float16 factors
  // float32, and the finish then does not round to float16.
  if (hasBias) {
    dtype = promote(dtype, bias->dtype());
    if (bias->ndim() != 1 || bias->dim(0) != n)
      return fail(std::string("[") + name + "] bias of shape " + shapeText(bias->shape()) +
                  " does not fit " + std::to_string(n) + " outputs.");
  }
  if (a.isPoisoned() || b.isPoisoned() || (addend && addend->isPoisoned()) ||
      (hasBias && bias->isPoisoned()))
    return Array::poisoned(out, dtype);
  if (dtype == Dtype::kComplex64) return fail(std::string("[") + name + "] complex input");
  // Laid out as one run, because the finish reads the bias at step 1. The vector has to live until
  // the products are done, as finish.bias only points into it.
  const std::vector<float> biasValues = hasBias ? bias->values() : std::vector<float>{};
  RowFinish finish;
  finish.bias = hasBias ? biasValues.data() : nullptr;
  finish.activation = activation;
  finish.half = dtype == Dtype::kFloat16;
  // Rounded to float16 by the finish, row block by row block; other types as they are adopted.
  const bool rounded = finish.half;
  const int64_t batches = elementCount(*lead);
  std::shared_ptr<float> c =
      addend || k > 0 ? detail::allocate(batches * m * n)  // sgemm with beta 0 sets every value
                      : detail::allocateZeros(batches * m * n);
  // sgemm adds into this copy with beta 1, which leaves the caller's addend untouched.
  if (addend) detail::copyOut(broadcastTo(*addend, out), c.get());
  // With k = 0 every sum is empty, and the result is zeros or the addend. The bias and activation
  // still apply to it, so the finish runs here too.
  if (m == 0 || n == 0 || k == 0 || batches == 0) {
    if (finish.needed()) finishRows(c.get(), batches * m, n, finish);
    return Array::adopt(out, std::move(c), dtype, rounded);
  }
  Shape aFull = *lead, bFull = *lead;
  aFull.insert(aFull.end(), {m, k});
  bFull.insert(bFull.end(), {k, n});
  const Array av = broadcastTo(a, aFull), bv = broadcastTo(b, bFull);
  // A product by one matrix over rows that lie evenly in memory is one tall product.
  bool oneMatrix = batches > 1;
  // The second factor is a single matrix when it stands still on every batch axis longer than 1.
  for (size_t i = 0; i < lead->size() && oneMatrix; ++i)
    oneMatrix = bv.strides()[i] == 0 || (*lead)[i] == 1;
  if (oneMatrix) {
    // Checks from the innermost batch axis outwards that each axis starts where the one inside it
    // ends. For a first factor of {4, 100, 64} the strides are {6400, 64, 1}, and 64 * 100 = 6400
    // holds, so the 4 batches of 100 rows become one matrix of 400 rows.
    for (int i = static_cast<int>(lead->size()) - 1; i >= 0 && oneMatrix; --i)
      oneMatrix = (*lead)[i] == 1 || av.strides()[i] == av.strides()[i + 1] * av.shape()[i + 1];
    oneMatrix = oneMatrix && av.strides().back() == 1;
  }
  const float beta = addend ? 1.0f : 0.0f;
  if (oneMatrix) {
    const Array tall =
        Array::view(av, {batches * m, k}, {av.strides()[aFull.size() - 2], 1}, av.offset());
    // The results need no rearranging: batches * m rows of n values is exactly the row-major
    // layout of the batched output.
    const GemmFactor fa = gemmFactor(tall, 1);
    const GemmFactor fb = gemmFactor(
        Array::view(bv, {k, n}, {bv.strides()[bFull.size() - 2], bv.strides()[bFull.size() - 1]},
                    bv.offset()),
        1);
    gemmOnWorkers(fa, fb, 1, batches * m, n, k, beta, c.get(), finish);
    return Array::adopt(out, std::move(c), dtype, rounded);
  }
  const GemmFactor fa = gemmFactor(av, batches), fb = gemmFactor(bv, batches);
  gemmOnWorkers(fa, fb, batches, m, n, k, beta, c.get(), finish);
  return Array::adopt(out, std::move(c), dtype, rounded);
}

}  // namespace

Array matmul(const Array& a, const Array& b) { return product("matmul", a, b, nullptr); }

// The addend comes first in the arguments but is passed last to product; it may broadcast to the
// product's shape.
Array addmm(const Array& c, const Array& a, const Array& b) { return product("addmm", a, b, &c); }

// Equals a product, an addition and an activation done one after another, in one pass over the
// rows. The weight is taken as [inputs, outputs], with no transpose here, and an empty bias array
// means none.
Array linear(const Array& x, const Array& w, const Array& bias, Activation activation) {
  return product("linear", x, w, nullptr, &bias, activation);
}

void usePlainLoopsForTesting(bool plain) { gPlainLoops.store(plain); }

namespace {

// Row-wise normalisation over the last axis: y = (x - mu)·scale(row)·w + b, in 32-bit float,
// answered in the input's type.
template <typename Stats>
Array normalise(const char* name, const Array& x, const Array& weight, const Array& bias,
                Stats stats) {
  if (x.ndim() < 1) return fail(std::string("[") + name + "] input needs at least one axis.");
  const int64_t c = x.dim(-1);
  // A default-made array (no axes, no values) or one without elements stands for none.
  auto given = [](const Array& a) { return a.size() > 0 && !(a.isPoisoned() && a.ndim() == 0); };
  const bool hasWeight = given(weight), hasBias = given(bias);
  if ((hasWeight && (weight.ndim() != 1 || weight.dim(0) != c)) ||
      (hasBias && (bias.ndim() != 1 || bias.dim(0) != c)))
    return fail(std::string("[") + name + "] weight and bias must have " + std::to_string(c) +
                    " elements for input " + shapeText(x.shape()) + ".",
                x.shape(), x.dtype());
  // float16 and bfloat16 are kept, and other real types answer float32. The types of weight and
  // bias do not change the result's type.
  const Dtype dtype =
      x.dtype() == Dtype::kFloat16 || x.dtype() == Dtype::kBFloat16 ? x.dtype() : Dtype::kFloat32;
  if (x.isPoisoned() || (hasWeight && weight.isPoisoned()) || (hasBias && bias.isPoisoned()))
    return Array::poisoned(x.shape(), dtype);
  if (x.dtype() == Dtype::kComplex64) return fail(std::string("[") + name + "] complex input");
  // A private copy, so the rows can be normalised in place below without touching the input's
  // storage.
  std::shared_ptr<float> v = contiguousCopy(x);
  const std::vector<float> w = hasWeight ? weight.values() : std::vector<float>{};
  const std::vector<float> b = hasBias ? bias.values() : std::vector<float>{};
  const int64_t rows = c ? x.size() / c : 0;
  // Gives a piece about 4096 values: for 384 channels that is 10 rows, and rows longer than 4096
  // go one at a time.
  parallelFor(rows, std::max<int64_t>(1, 4096 / std::max<int64_t>(c, 1)),
              [&](int64_t begin, int64_t end) {
                for (int64_t r = begin; r < end; ++r) {
                  float* row = v.get() + r * c;
                  // The statistics need the untouched row, so they are taken before the loop
                  // overwrites it.
                  const auto [mu, scale] = stats(row, c);
                  for (int64_t i = 0; i < c; ++i) {
                    float y = (row[i] - mu) * scale;
                    if (hasWeight) y *= w[i];
                    if (hasBias) y += b[i];
                    row[i] = y;
                  }
                }
              });
  return Array::adopt(x.shape(), std::move(v), dtype);
}

}  // namespace

namespace {

// Σ (v[i] − shift), or Σ (v[i] − shift)² when `square`, over n values in 64-bit float: each
// difference taken in 32-bit float, eight running lanes (lane l takes values l, l + 8, ...)
// joined as l + 4, then l + 2, then l + 1, then the last n % 8 values in turn. The vector loop
// adds in the same order.
double laneSumPlain(const float* v, int64_t n, float shift, bool square) {
  double lanes[8] = {};
  const int64_t whole = n / 8 * 8;
  for (int64_t i = 0; i < whole; i += 8)
    for (int l = 0; l < 8; ++l) {
      // The subtraction is done in 32-bit float and only its result is widened. Widening first
      // would give other low bits than the vector loop, which subtracts eight floats at once.
      const double d = v[i + l] - shift;
      lanes[l] += square ? d * d : d;
    }
  double h[4];
  for (int l = 0; l < 4; ++l) h[l] = lanes[l] + lanes[l + 4];
  // The order of joining matters, as floating-point additions do not regroup exactly. This
  // grouping follows the way the vector version folds its registers, so change the two together.
  double sum = (h[0] + h[2]) + (h[1] + h[3]);
  for (int64_t i = whole; i < n; ++i) {
    const double d = v[i] - shift;
    sum += square ? d * d : d;
  }
  return sum;
}

__attribute__((target("avx2"))) double laneSumAvx2(const float* v, int64_t n, float shift,
                                                   bool square) {
  __m256d low = _mm256_setzero_pd(), high = _mm256_setzero_pd();  // lanes 0-3 and 4-7
  const __m256 by = _mm256_set1_ps(shift);
  const int64_t whole = n / 8 * 8;
  for (int64_t i = 0; i < whole; i += 8) {
    const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(v + i), by);
    // Eight float differences split into two registers of four doubles, and only then squared, so
    // the squares lose nothing to 32-bit rounding.
    const __m256d a = _mm256_cvtps_pd(_mm256_castps256_ps128(d));
    const __m256d b = _mm256_cvtps_pd(_mm256_extractf128_ps(d, 1));
    low = _mm256_add_pd(low, square ? _mm256_mul_pd(a, a) : a);
    high = _mm256_add_pd(high, square ? _mm256_mul_pd(b, b) : b);
  }
  const __m256d h = _mm256_add_pd(low, high);  // h[l] = lanes l and l + 4
  // Adds the upper two sums to the lower two, giving h[0] + h[2] and h[1] + h[3]; the next line
  // adds those two.
  const __m128d g = _mm_add_pd(_mm256_castpd256_pd128(h), _mm256_extractf128_pd(h, 1));
  double sum = _mm_cvtsd_f64(_mm_add_sd(g, _mm_unpackhi_pd(g, g)));
  for (int64_t i = whole; i < n; ++i) {
    const double d = v[i] - shift;
    sum += square ? d * d : d;
  }
  return sum;
}

double laneSum(const float* v, int64_t n, float shift, bool square) {
  return (useAvx2Loops() ? laneSumAvx2 : laneSumPlain)(v, n, shift, square);
}

}  // namespace

// Takes two passes over a row: the mean first, then the squared distances from that mean. The
// variance divides by c, not c - 1. With eps 1e-5 a constant row has variance 0 and a scale of
// about 316, but its differences are 0, so the scaled row is 0.
Array layerNorm(const Array& x, const Array& weight, const Array& bias, float eps) {
  return normalise("layer_norm", x, weight, bias, [eps](const float* row, int64_t c) {
    const float mu = static_cast<float>(laneSum(row, c, 0.0f, false) / static_cast<double>(c));
    const double q = laneSum(row, c, mu, true);
    const float var = static_cast<float>(q / static_cast<double>(c));
    return std::pair<float, float>(mu, 1.0f / std::sqrt(var + eps));
  });
}

// Divides by the root of the mean square without centring, so the shift handed to normalise is 0.
// The row {3, 4} has a mean square of 12.5 and is scaled by about 0.283. The default-made array
// stands for no bias.
Array rmsNorm(const Array& x, const Array& weight, float eps) {
  return normalise("rms_norm", x, weight, Array(), [eps](const float* row, int64_t c) {
    const double q = laneSum(row, c, 0.0f, true);
    const float ms = static_cast<float>(q / static_cast<double>(c));
    return std::pair<float, float>(0.0f, 1.0f / std::sqrt(ms + eps));
  });
}

namespace {

// One output row of the convolution: the taps that fall inside the sequence (x holds the
// sequence's rows, `frame` is the row's own), added in order, rounded, and the input added and
// rounded again when `residual` says so.
void depthwiseRowPlain(float* __restrict o, const float* x, int64_t frame, int64_t t, int64_t c,
                       const float* w, int64_t k, bool half, bool residual) {
  std::fill(o, o + c, 0.0f);
  for (int64_t tap = 0; tap < k; ++tap) {
    // Centres the kernel on the row's own frame. With k = 3, frame 5 reads frames 4, 5 and 6; an
    // even k = 4 reads two before and one after. Taps that fall outside are skipped, which counts
    // the missing frames as zeros and keeps the output as long as the input.
    const int64_t source = frame + tap - k / 2;
    if (source < 0 || source >= t) continue;
    const float* __restrict a = x + source * c;
    const float* __restrict b = w + tap * c;
    for (int64_t i = 0; i < c; ++i) o[i] += a[i] * b[i];
  }
  // The sum is rounded before the input is added, since a separate convolution would have stored
  // it as float16. Adding first and rounding once could give another last bit.
  if (half) roundToFloat16(o, c);
  if (!residual) return;
  const float* __restrict in = x + frame * c;
  for (int64_t i = 0; i < c; ++i) o[i] += in[i];
  if (half) roundToFloat16(o, c);
}

// Eight channels of a row's sum, rounded, with the input added and rounded again if asked.
__attribute__((target("avx2,f16c"))) inline void depthwiseStore(__m256 acc, float* o,
                                                                const float* in, bool half,
                                                                bool residual) {
  // Follows the same steps as the end of depthwiseRowPlain: round the sum, add the input, round
  // again.
  if (half) acc = detail::roundToFloat16x8(acc);
  if (residual) {
    acc = _mm256_add_ps(acc, _mm256_loadu_ps(in));
    if (half) acc = detail::roundToFloat16x8(acc);
  }
  _mm256_storeu_ps(o, acc);
}

// The same for one row of `width` channels from laid-out blocks: x0 and w0 are the input and
// weight rows of the first tap that falls inside the sequence, the next taps' rows follow at
// `xStride` and `wStride`, and `in` is the row's own input (for the residual). 32 channels at a
// time summed in registers over the taps (in the same order); past the last whole 8 one at a
// time.
__attribute__((target("avx2,f16c"))) void depthwiseRowAvx2(float* o, const float* in,
                                                           const float* x0, int64_t xStride,
                                                           const float* w0, int64_t wStride,
                                                           int64_t taps, int64_t width, bool half,
                                                           bool residual) {
  int64_t i = 0;
  for (; i + 32 <= width; i += 32) {
    // Four registers carry 32 channels through all the taps before anything is stored, so the
    // running sums stay out of memory. Multiply and add remain separate instructions: a fused one
    // would round once less and differ from the plain loop.
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    for (int64_t tap = 0; tap < taps; ++tap) {
      const float* xs = x0 + tap * xStride + i;
      const float* ws = w0 + tap * wStride + i;
      a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(xs), _mm256_loadu_ps(ws)));
      a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_loadu_ps(xs + 8), _mm256_loadu_ps(ws + 8)));
      a2 = _mm256_add_ps(a2, _mm256_mul_ps(_mm256_loadu_ps(xs + 16), _mm256_loadu_ps(ws + 16)));
      a3 = _mm256_add_ps(a3, _mm256_mul_ps(_mm256_loadu_ps(xs + 24), _mm256_loadu_ps(ws + 24)));
    }
    depthwiseStore(a0, o + i, in + i, half, residual);
    depthwiseStore(a1, o + i + 8, in + i + 8, half, residual);
    depthwiseStore(a2, o + i + 16, in + i + 16, half, residual);
    depthwiseStore(a3, o + i + 24, in + i + 24, half, residual);
  }
  for (; i + 8 <= width; i += 8) {
    __m256 acc = _mm256_setzero_ps();
    for (int64_t tap = 0; tap < taps; ++tap)
      acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(x0 + tap * xStride + i),
                                             _mm256_loadu_ps(w0 + tap * wStride + i)));
    depthwiseStore(acc, o + i, in + i, half, residual);
  }
  if (i == width) return;
  // Fewer than 8 channels remain here, so the buffer holds them all.
  float tail[8];
  for (int64_t j = i; j < width; ++j) {
    float sum = 0.0f;
    for (int64_t tap = 0; tap < taps; ++tap) sum += x0[tap * xStride + j] * w0[tap * wStride + j];
    tail[j - i] = sum;
  }
  if (half) roundToFloat16(tail, width - i);
  if (residual) {
    for (int64_t j = i; j < width; ++j) tail[j - i] += in[j];
    if (half) roundToFloat16(tail, width - i);
  }
  std::copy(tail, tail + (width - i), o + i);
}

// Two neighbouring rows f and f + 1 whose taps all fall inside the sequence, 16 channels at a
// time: input row f − K/2 + j meets weight j for row f and weight j − 1 for row f + 1, so each
// input row is loaded once for both, each sum still taken over its taps in order. x0 is the
// input row of row f's first tap; in0 and in1 the rows' own inputs. The last width % 16 channels
// one row at a time.
__attribute__((target("avx2,f16c"))) void depthwisePairAvx2(
    float* o0, float* o1, const float* in0, const float* in1, const float* x0, int64_t xStride,
    const float* w0, int64_t wStride, int64_t k, int64_t width, bool half, bool residual) {
  // For k = 3 and input rows x0 to x3, row f sums x0*w0 + x1*w1 + x2*w2 and row f + 1 sums x1*w0 +
  // x2*w1 + x3*w2. The middle rows x1 and x2 serve both sums, and wp holds the weight of the tap
  // before, which is the one row f + 1 needs.
  int64_t i = 0;
  for (; i + 16 <= width; i += 16) {
    const float* x = x0 + i;
    const float* w = w0 + i;
    __m256 wp0 = _mm256_loadu_ps(w), wp1 = _mm256_loadu_ps(w + 8);
    __m256 a0 = _mm256_mul_ps(_mm256_loadu_ps(x), wp0);
    __m256 a1 = _mm256_mul_ps(_mm256_loadu_ps(x + 8), wp1);
    // 0 + x·w is x·w exactly, as the plain loop's first addition to its cleared sum gives.
    a0 = _mm256_add_ps(_mm256_setzero_ps(), a0);
    a1 = _mm256_add_ps(_mm256_setzero_ps(), a1);
    __m256 b0 = _mm256_setzero_ps(), b1 = _mm256_setzero_ps();
    for (int64_t tap = 1; tap < k; ++tap) {
      const __m256 x0v = _mm256_loadu_ps(x + tap * xStride);
      const __m256 x1v = _mm256_loadu_ps(x + tap * xStride + 8);
      const __m256 w0v = _mm256_loadu_ps(w + tap * wStride);
      const __m256 w1v = _mm256_loadu_ps(w + tap * wStride + 8);
      a0 = _mm256_add_ps(a0, _mm256_mul_ps(x0v, w0v));
      a1 = _mm256_add_ps(a1, _mm256_mul_ps(x1v, w1v));
      b0 = _mm256_add_ps(b0, _mm256_mul_ps(x0v, wp0));
      b1 = _mm256_add_ps(b1, _mm256_mul_ps(x1v, wp1));
      wp0 = w0v;
      wp1 = w1v;
    }
    // The second row's last tap reads input row k, one past those of the first row, so k + 1 input
    // rows must be laid out from x0.
    b0 = _mm256_add_ps(b0, _mm256_mul_ps(_mm256_loadu_ps(x + k * xStride), wp0));
    b1 = _mm256_add_ps(b1, _mm256_mul_ps(_mm256_loadu_ps(x + k * xStride + 8), wp1));
    depthwiseStore(a0, o0 + i, in0 + i, half, residual);
    depthwiseStore(a1, o0 + i + 8, in0 + i + 8, half, residual);
    depthwiseStore(b0, o1 + i, in1 + i, half, residual);
    depthwiseStore(b1, o1 + i + 8, in1 + i + 8, half, residual);
  }
  if (i == width) return;
  depthwiseRowAvx2(o0 + i, in0 + i, x0 + i, xStride, w0 + i, wStride, k, width - i, half, residual);
  // The second row starts one input row later and uses the same weights from their first tap.
  depthwiseRowAvx2(o1 + i, in1 + i, x0 + xStride + i, xStride, w0 + i, wStride, k, width - i, half,
                   residual);
}

// The convolution, rounded to the result type row by row, and with the input added (and rounded
// again) when `residual` says so.
Array depthwiseTaps(const Array& x, const Array& w, bool residual) {
  if (x.ndim() != 3 || w.ndim() != 2 || x.dim(2) != w.dim(1))
    return fail("[depthwise] input " + shapeText(x.shape()) + " and kernel " +
                    shapeText(w.shape()) + " do not fit.",
                x.shape(), promote(x.dtype(), w.dtype()));
  const Dtype dtype = promote(x.dtype(), w.dtype());
  if (x.isPoisoned() || w.isPoisoned()) return Array::poisoned(x.shape(), dtype);
  if (dtype == Dtype::kComplex64) return fail("[depthwise] complex input");
  const int64_t batches = x.dim(0), t = x.dim(1), c = x.dim(2), k = w.dim(0);
  const std::vector<float> wv = w.values();
  // Kept in a variable because xv points into its storage; it must live until the loops are done.
  const Array xc = x.isContiguous() ? x : Array::adopt(x.shape(), contiguousCopy(x), x.dtype());
  const float* xv = xc.data() + xc.offset();
  std::shared_ptr<float> out = detail::allocate(x.size());
  const bool half = dtype == Dtype::kFloat16;
  if (!useAvx2Loops()) {
    // The plain loop shares out whole rows, about 8192 multiplications to a piece: 512 channels
    // and 5 taps give 3 rows. The row number runs over all batches, and b and frame are recovered
    // from it.
    parallelFor(batches * t, std::max<int64_t>(1, 8192 / std::max<int64_t>(c * k, 1)),
                [&](int64_t begin, int64_t end) {
                  for (int64_t row = begin; row < end; ++row) {
                    const int64_t b = row / t, frame = row % t;
                    depthwiseRowPlain(out.get() + row * c, xv + b * t * c, frame, t, c, wv.data(),
                                      k, half, residual);
                  }
                });
    return Array::adopt(x.shape(), std::move(out), dtype, half);
  }
  // Pieces of 128 frames by 64 channels, each walked down its frames from a copy of its rows and
  // weights laid out 64 channels apart: rows of wide tensors lie a multiple of 4 KiB apart, so
  // the taps' rows read in place fall into the same few sets of the first-level cache and
  // evict one another.
  constexpr int64_t kFrames = 128, kChannels = 64;
  // Both counts round up, so the last span or block may be smaller. With 300 frames and 100
  // channels there are 3 spans and 2 blocks, 6 pieces per batch.
  const int64_t spans = (t + kFrames - 1) / kFrames, blocks = (c + kChannels - 1) / kChannels;
  parallelFor(
      batches * spans * blocks, std::max<int64_t>(1, 32768 / (kFrames * kChannels * k)),
      [&](int64_t begin, int64_t end) {
        std::vector<float> rows((kFrames + k) * kChannels), weights(k * kChannels);
        for (int64_t p = begin; p < end; ++p) {
          // Pieces are numbered with the channel block fastest, then the span, then the batch. In
          // the example of 3 spans and 2 blocks, piece 5 is span 2 and block 1: frames 256 to 299
          // and channels 64 to 99.
          const int64_t b = p / (spans * blocks), span = p / blocks % spans;
          const int64_t from = p % blocks * kChannels;
          const int64_t width = std::min(c, from + kChannels) - from;
          const int64_t start = span * kFrames, stop = std::min(t, start + kFrames);
          // Input rows lo ..< hi: every tap's row of the piece's frames.
          const int64_t lo = std::max<int64_t>(0, start - k / 2);
          const int64_t hi = std::min(t, stop - 1 - k / 2 + k);
          for (int64_t r = lo; r < hi; ++r)
            std::copy_n(xv + (b * t + r) * c + from, width, rows.data() + (r - lo) * kChannels);
          for (int64_t tap = 0; tap < k; ++tap)
            std::copy_n(wv.data() + tap * c + from, width, weights.data() + tap * kChannels);
          for (int64_t frame = start; frame < stop; ++frame) {
            // The range of taps that meet the sequence. With k = 5 and 300 frames, frame 0 uses
            // taps 2 to 4 and frame 299 uses taps 0 to 2; frames away from the ends use all five.
            const int64_t first = std::max<int64_t>(0, k / 2 - frame);
            const int64_t last = std::min<int64_t>(k, t - frame + k / 2);
            // The next frame has to lie in the same span, as its output belongs to this piece, and
            // its last tap has to lie before t. The first tap needs no second test: if it is
            // inside for this frame, it is for the next.
            if (first == 0 && frame + 1 < stop && frame + 1 - k / 2 + k <= t && k > 1) {
              // This row and the next with every tap: the pair loop.
              float* o = out.get() + (b * t + frame) * c + from;
              const float* own = rows.data() + (frame - lo) * kChannels;
              depthwisePairAvx2(o, o + c, own, own + kChannels,
                                rows.data() + (frame - k / 2 - lo) * kChannels, kChannels,
                                weights.data(), kChannels, k, width, half, residual);
              // Skips the row that the pair loop has just written; the loop's own step then moves
              // to the frame after it.
              ++frame;
              continue;
            }
            // Rows in the buffer are counted from lo, so lo is taken off the frame of the first
            // usable tap.
            const float* x0 = rows.data() + (frame + first - k / 2 - lo) * kChannels;
            depthwiseRowAvx2(out.get() + (b * t + frame) * c + from,
                             rows.data() + (frame - lo) * kChannels, x0, kChannels,
                             weights.data() + first * kChannels, kChannels, last - first, width,
                             half, residual);
          }
        }
      });
  return Array::adopt(x.shape(), std::move(out), dtype, half);
}

}  // namespace

Array depthwiseConv1d(const Array& x, const Array& w) { return depthwiseTaps(x, w, false); }

Array addDepthwiseConv1d(const Array& x, const Array& w) { return depthwiseTaps(x, w, true); }

// Slides the kernel over height and width with stride 1. The input is [N, H, W, C] and the weight
// [O, KH, KW, C], so the channels must match on the last axis. The kernel is not flipped.
Array conv2d(const Array& x, const Array& w, int64_t padH, int64_t padW) {
  if (x.ndim() != 4 || w.ndim() != 4 || x.dim(3) != w.dim(3) || padH < 0 || padW < 0)
    return fail("[conv] input " + shapeText(x.shape()) + " and weight " + shapeText(w.shape()) +
                " do not fit.");
  const int64_t n = x.dim(0), h = x.dim(1), wd = x.dim(2), c = x.dim(3);
  const int64_t o = w.dim(0), kh = w.dim(1), kw = w.dim(2);
  // Height 10 with a padding of 1 and a kernel of 3 gives 10 + 2 - 3 + 1 = 10. A size of exactly 0
  // passes the check below and gives an empty result.
  const int64_t oh = h + 2 * padH - kh + 1, ow = wd + 2 * padW - kw + 1;
  const Dtype dtype = promote(x.dtype(), w.dtype());
  if (oh < 0 || ow < 0) return fail("[conv] the kernel is larger than the padded input.");
  const Shape out{n, oh, ow, o};
  if (x.isPoisoned() || w.isPoisoned()) return Array::poisoned(out, dtype);
  if (dtype == Dtype::kComplex64) return fail("[conv] complex input");
  const Array xc = x.isContiguous() ? x : Array::adopt(x.shape(), contiguousCopy(x), x.dtype());
  const float* xv = xc.data() + xc.offset();
  // The weight as [KH, KW, C, O] for wide outputs (output channels innermost), else as given.
  const bool wide = o >= 8;
  // With the output channels innermost, one input value is multiplied into a whole run of outputs
  // at step 1. With fewer than 8 outputs such runs are short, and the other branch sums over the
  // input channels instead.
  const std::vector<float> wv = wide ? transpose(w, {1, 2, 3, 0}).values() : w.values();
  std::shared_ptr<float> y = detail::allocate(elementCount(out));
  parallelFor(n * oh, 1, [&](int64_t begin, int64_t end) {
    std::vector<float> acc(o);
    for (int64_t row = begin; row < end; ++row) {
      const int64_t b = row / oh, i = row % oh;
      for (int64_t j = 0; j < ow; ++j) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (int64_t a = 0; a < kh; ++a) {
          // Positions in the padding are skipped and not read, which gives the same sum as padding
          // with zeros.
          const int64_t si = i + a - padH;
          if (si < 0 || si >= h) continue;
          for (int64_t e = 0; e < kw; ++e) {
            const int64_t sj = j + e - padW;
            if (sj < 0 || sj >= wd) continue;
            const float* px = xv + ((b * h + si) * wd + sj) * c;
            if (wide) {
              // Finds the block of weights for this kernel position: c rows of o values. Each
              // input channel then adds its row, scaled by the channel's value, to all the outputs
              // in acc.
              const float* wt = wv.data() + (a * kw + e) * c * o;
              for (int64_t ch = 0; ch < c; ++ch) {
                const float v = px[ch];
                const float* __restrict wr = wt + ch * o;
                for (int64_t q = 0; q < o; ++q) acc[q] += v * wr[q];
              }
            } else {
              for (int64_t q = 0; q < o; ++q) {
                const float* wr = wv.data() + ((q * kh + a) * kw + e) * c;
                float s = 0;
                for (int64_t ch = 0; ch < c; ++ch) s += px[ch] * wr[ch];
                acc[q] += s;
              }
            }
          }
        }
        // acc belongs to one piece of work and is cleared for every position, so the finished sums
        // are copied out before the next one.
        std::copy(acc.begin(), acc.end(), y.get() + (row * ow + j) * o);
      }
    }
  });
  return Array::adopt(out, std::move(y), dtype);
}

// Computes log(exp(x) + exp(y)) without forming either exponential, which would overflow for
// values near 89 in 32-bit float. The larger value is taken out and only the difference goes
// through exp: for x = y = 0 the result is log 2, about 0.693.
Array logaddexp(const Array& a, const Array& b) {
  return binary("logaddexp", a, b, [](float x, float y) {
    const float m = std::max(x, y);
    // Two negative infinities would give their difference as NaN, so this case is answered before
    // the subtraction.
    if (m == -std::numeric_limits<float>::infinity()) return m;
    return m + std::log1p(std::exp(-std::abs(x - y)));
  });
}

namespace {

// One row of the gate: o = a·b·sigmoid(c·d), rounded after every step when `half`; t is room
// for the row's sigmoid. `unit` says every operand steps by one.
template <bool kUnit>
inline __attribute__((always_inline)) void gateRowBody(float* __restrict o, float* __restrict t,
                                                       const float* a, const float* b,
                                                       const float* c, const float* d,
                                                       const std::array<int64_t, 4>& step,
                                                       int64_t n, bool half) {
  // With kUnit the steps are constants, and the compiler sees plain runs that it can turn into
  // vector code.
  const int64_t sa = kUnit ? 1 : step[0], sb = kUnit ? 1 : step[1];
  const int64_t sc = kUnit ? 1 : step[2], sd = kUnit ? 1 : step[3];
  for (int64_t i = 0; i < n; ++i) o[i] = a[i * sa] * b[i * sb];
  for (int64_t i = 0; i < n; ++i) t[i] = c[i * sc] * d[i * sd];
  if (half) {
    // Each rounding stands for one operation's stored result: the two products here, then the
    // sigmoid, then the final product. Leaving one out would change low bits against the same gate
    // built from multiply and sigmoid.
    roundToFloat16(o, n);
    roundToFloat16(t, n);
  }
  for (int64_t i = 0; i < n; ++i) t[i] = 1.0f / (1.0f + vectorExp(-t[i]));
  if (half) roundToFloat16(t, n);
  for (int64_t i = 0; i < n; ++i) o[i] *= t[i];
  if (half) roundToFloat16(o, n);
}

void gateRowPlain(float* o, float* t, const float* a, const float* b, const float* c,
                  const float* d, const std::array<int64_t, 4>& step, int64_t n, bool half) {
  if (step == std::array<int64_t, 4>{1, 1, 1, 1})
    gateRowBody<true>(o, t, a, b, c, d, step, n, half);
  else
    gateRowBody<false>(o, t, a, b, c, d, step, n, half);
}

// The unit-step row on eight lanes at a time in registers; other steps and the row's tail by
// the plain loop.
__attribute__((target("avx2,f16c"))) void gateRowAvx2(float* o, float* t, const float* a,
                                                      const float* b, const float* c,
                                                      const float* d,
                                                      const std::array<int64_t, 4>& step, int64_t n,
                                                      bool half) {
  // Any operand with another step, such as a transposed view, sends the whole row to the general
  // loop, because the loads below read eight neighbours at once.
  if (step != std::array<int64_t, 4>{1, 1, 1, 1})
    return gateRowBody<false>(o, t, a, b, c, d, step, n, half);
  const int64_t whole = n / 8 * 8;
  for (int64_t i = 0; i < whole; i += 8) {
    __m256 ab = _mm256_mul_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
    __m256 cd = _mm256_mul_ps(_mm256_loadu_ps(c + i), _mm256_loadu_ps(d + i));
    if (half) {
      ab = detail::roundToFloat16x8(ab);
      cd = detail::roundToFloat16x8(cd);
    }
    __m256 gate = detail::sigmoid8(cd);
    if (half) gate = detail::roundToFloat16x8(gate);
    __m256 y = _mm256_mul_ps(ab, gate);
    if (half) y = detail::roundToFloat16x8(y);
    _mm256_storeu_ps(o + i, y);
  }
  // The tail uses `t` from its start, as the vector loop keeps its sigmoids in registers and
  // writes nothing there.
  if (whole < n)
    gateRowBody<true>(o + whole, t, a + whole, b + whole, c + whole, d + whole, step, n - whole,
                      half);
}

}  // namespace

// Computes a * b * sigmoid(c * d) in one walk over four operands. The shapes must be equal, since
// nothing is broadcast here; callers expand their operands first, and the resulting strides of 0
// are handled by the general row loop.
Array sigmoidGate(const Array& a, const Array& b, const Array& c, const Array& d) {
  const Dtype dtype = promote(promote(a.dtype(), b.dtype()), promote(c.dtype(), d.dtype()));
  if (b.shape() != a.shape() || c.shape() != a.shape() || d.shape() != a.shape())
    return fail("[sigmoid_gate] Shapes " + shapeText(a.shape()) + ", " + shapeText(b.shape()) +
                    ", " + shapeText(c.shape()) + " and " + shapeText(d.shape()) + " differ.",
                a.shape(), dtype);
  if (a.isPoisoned() || b.isPoisoned() || c.isPoisoned() || d.isPoisoned())
    return Array::poisoned(a.shape(), dtype);
  if (dtype == Dtype::kComplex64) return fail("[sigmoid_gate] complex input");
  std::shared_ptr<float> out = detail::allocate(a.size());
  const bool half = dtype == Dtype::kFloat16;
  const float* base[4] = {a.data() + a.offset(), b.data() + b.offset(), c.data() + c.offset(),
                          d.data() + d.offset()};
  // Chosen once for the whole call, so every row goes through the same version.
  const auto row = useAvx2Loops() ? gateRowAvx2 : gateRowPlain;
  const detail::Walk<4> walk(a.shape(), {a.strides(), b.strides(), c.strides(), d.strides()});
  walk.allRows([&](int64_t at, const std::array<int64_t, 4>& offsets,
                   const std::array<int64_t, 4>& inner, int64_t length) {
    // Scratch room for one row, kept per thread and only ever enlarged, so rows do not allocate
    // again and threads do not share it.
    thread_local std::vector<float> room;
    if (static_cast<int64_t>(room.size()) < length) room.resize(length);
    row(out.get() + at, room.data(), base[0] + offsets[0], base[1] + offsets[1],
        base[2] + offsets[2], base[3] + offsets[3], inner, length, half);
  });
  return Array::adopt(a.shape(), std::move(out), dtype, half);
}

Array sin(const Array& a) {
  return unary(a, [](float x) { return std::sin(x); });
}
Array cos(const Array& a) {
  return unary(a, [](float x) { return std::cos(x); });
}

// Handles this one pattern by turning it into a matrix product. With a of [2, 3] and b of [4, 3,
// 5], b is laid out as [3, 20], the product is [2, 20], and the result is read as [2, 5, 4].
// Poisoned inputs pass through the steps below and come out as a poisoned result.
Array einsum(const std::string& subscripts, const Array& a, const Array& b) {
  if (subscripts != "pk,okc->pco")
    return fail("[einsum] only \"pk,okc->pco\" is provided, not \"" + subscripts + "\".");
  if (a.ndim() != 2 || b.ndim() != 3 || a.dim(1) != b.dim(1))
    return fail("[einsum] Size of label 'k' for operand 1 (" + std::to_string(b.dim(1)) +
                ") does not match previous terms (" + std::to_string(a.dim(1)) + ").");
  const int64_t p = a.dim(0), k = a.dim(1), o = b.dim(0), c = b.dim(2);
  // out[p, c, o] = sum over k of a[p, k]·b[o, k, c]: one product with b laid out as [k, c·o].
  const Array laid = reshape(astype(transpose(b, {1, 2, 0}), b.dtype()), {k, c * o});
  // No transpose is needed at the end, because c and o were already put in the output's order
  // before the product.
  return reshape(matmul(a, laid), {p, c, o});
}

// Rotates pairs of channels by an angle that grows with the position on the second-to-last axis.
// Only the first `dims` channels take part; the rest are copied through. All the leading axes
// count as batches that start again at `offset`.
Array rope(const Array& x, int dims, bool traditional, float scale, int offset,
           const Array& freqs) {
  if (x.ndim() < 2 || dims <= 0 || dims % 2 != 0 || dims > x.dim(-1))
    return fail("[rope] " + std::to_string(dims) + " rotated channels do not fit input " +
                    shapeText(x.shape()) + ".",
                x.shape(), x.dtype());
  if (freqs.ndim() != 1 || freqs.dim(0) != dims / 2)
    return fail(
        "[rope] freqs must be one-dimensional with " + std::to_string(dims / 2) + " elements.",
        x.shape(), x.dtype());
  if (x.isPoisoned() || freqs.isPoisoned()) return Array::poisoned(x.shape(), x.dtype());
  if (x.dtype() == Dtype::kComplex64) return fail("[rope] complex input");
  std::shared_ptr<float> v = contiguousCopy(x);
  const std::vector<float> f = freqs.values();
  const int64_t d = x.dim(-1), t = x.dim(-2), rows = x.size() / std::max<int64_t>(d, 1);
  const int64_t half = dims / 2;
  parallelFor(rows, 64, [&](int64_t begin, int64_t end) {
    for (int64_t r = begin; r < end; ++r) {
      // Rows are numbered across all batches, so the remainder by t recovers the position: with t
      // = 100, row 205 is position 5 before the offset and scale apply.
      const float position = static_cast<float>(r % t + offset) * scale;
      float* row = v.get() + r * d;
      for (int64_t j = 0; j < half; ++j) {
        // The frequencies divide the position, so a larger entry turns its pair more slowly.
        const float angle = position / f[j];
        const float cs = std::cos(angle), sn = std::sin(angle);
        // Traditional pairs are neighbours, the others lie half the rotated channels apart. With
        // dims = 8, pair 1 is channels 2 and 3 in the first layout and channels 1 and 5 in the
        // second.
        const int64_t i0 = traditional ? 2 * j : j, i1 = traditional ? 2 * j + 1 : j + half;
        // Both values are read before either is written, as each result needs both of the old
        // ones.
        const float a0 = row[i0], a1 = row[i1];
        row[i0] = a0 * cs - a1 * sn;
        row[i1] = a0 * sn + a1 * cs;
      }
    }
  });
  return Array::adopt(x.shape(), std::move(v), x.dtype());
}

}  // namespace platform::arrays
