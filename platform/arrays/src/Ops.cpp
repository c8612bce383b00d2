#include "platform/arrays/Ops.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/arrays/Capture.h"

namespace platform::arrays {
namespace {

Dtype promote(Dtype a, Dtype b) {
  if (a == b) return a;
  if (a == Dtype::kComplex64 || b == Dtype::kComplex64) return Dtype::kComplex64;
  return Dtype::kFloat32;
}

Array fail(const std::string& what, Shape shape = {}, Dtype dtype = Dtype::kFloat32) {
  reportFailure(what);
  return Array::poisoned(std::move(shape), dtype);
}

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

int normalAxis(int axis, int ndim) { return axis < 0 ? axis + ndim : axis; }

template <typename F>
Array unary(const Array& a, F f) {
  if (a.isPoisoned()) return Array::poisoned(a.shape(), a.dtype());
  if (a.dtype() == Dtype::kComplex64) return fail("[unary] complex input is not supported");
  std::vector<float> v = a.values();
  for (float& x : v) x = f(x);
  return Array(a.shape(), std::move(v), a.dtype());
}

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
  std::vector<float> out(n);
  for (int64_t i = 0; i < n; ++i) out[i] = f(ba.at(i), bb.at(i));
  return Array(*shape, std::move(out), dtype);
}

}  // namespace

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

Array ones(const Shape& shape, Dtype dtype) {
  if (dtype != Dtype::kComplex64) return full(shape, 1.0f, dtype);
  Array z = zeros(shape, dtype);
  std::vector<float> v = z.values();
  for (size_t i = 0; i < v.size(); i += 2) v[i] = 1.0f;
  return Array(shape, std::move(v), dtype);
}

Array arange(int64_t stop, Dtype dtype) {
  const int64_t n = std::max<int64_t>(stop, 0);
  std::vector<float> v(n);
  for (int64_t i = 0; i < n; ++i) v[i] = static_cast<float>(i);
  return Array({n}, std::move(v), dtype);
}

Array broadcastTo(const Array& a, const Shape& shape) {
  const auto joined = broadcastShape(a.shape(), shape);
  if (!joined || *joined != shape)
    return fail("[broadcast_to] Shape " + shapeText(a.shape()) + " cannot be broadcast to " +
                    shapeText(shape),
                shape, a.dtype());
  if (a.isPoisoned()) return Array::poisoned(shape, a.dtype());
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
Array maximum(const Array& a, const Array& b) {
  return binary("maximum", a, b,
                [](float x, float y) { return std::isnan(x) ? x : std::max(x, y); });
}
Array minimum(const Array& a, const Array& b) {
  return binary("minimum", a, b,
                [](float x, float y) { return std::isnan(x) ? x : std::min(x, y); });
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
Array sigmoid(const Array& a) {
  return unary(a, [](float x) { return 1.0f / (1.0f + std::exp(-x)); });
}
Array tanh(const Array& a) {
  return unary(a, [](float x) { return std::tanh(x); });
}

Array astype(const Array& a, Dtype dtype) {
  if (a.isPoisoned()) return Array::poisoned(a.shape(), dtype);
  if (a.dtype() == Dtype::kComplex64 && dtype != Dtype::kComplex64)
    return real(astype(a, a.dtype()));
  std::vector<float> v = a.values();
  if (dtype == Dtype::kComplex64 && a.dtype() != Dtype::kComplex64) {
    std::vector<float> c(2 * v.size(), 0.0f);
    for (size_t i = 0; i < v.size(); ++i) c[2 * i] = v[i];
    v.swap(c);
  }
  if (dtype == Dtype::kUInt32 || dtype == Dtype::kInt32)
    for (float& x : v) x = std::trunc(x);
  return Array(a.shape(), std::move(v), dtype);
}

Array makeComplex(const Array& re, const Array& im) {
  if (re.shape() != im.shape())
    return fail(
        "[complex] Shapes " + shapeText(re.shape()) + " and " + shapeText(im.shape()) + " differ.",
        re.shape(), Dtype::kComplex64);
  if (re.isPoisoned() || im.isPoisoned()) return Array::poisoned(re.shape(), Dtype::kComplex64);
  const std::vector<float> r = re.values(), i = im.values();
  std::vector<float> c(2 * r.size());
  for (size_t k = 0; k < r.size(); ++k) {
    c[2 * k] = r[k];
    c[2 * k + 1] = i[k];
  }
  return Array(re.shape(), std::move(c), Dtype::kComplex64);
}

Array real(const Array& a) {
  if (a.isPoisoned()) return Array::poisoned(a.shape(), Dtype::kFloat32);
  std::vector<float> v(a.size());
  for (int64_t i = 0; i < a.size(); ++i) v[i] = a.at(i);
  return Array(a.shape(), std::move(v), Dtype::kFloat32);
}

Array imag(const Array& a) {
  if (a.isPoisoned()) return Array::poisoned(a.shape(), Dtype::kFloat32);
  std::vector<float> v(a.size());
  for (int64_t i = 0; i < a.size(); ++i) v[i] = a.imagAt(i);
  return Array(a.shape(), std::move(v), Dtype::kFloat32);
}

Array sum(const Array& a, const std::vector<int>& axes, bool keepDims) {
  std::vector<bool> reduced(a.ndim(), false);
  for (int axis : axes) {
    const int n = normalAxis(axis, a.ndim());
    if (n < 0 || n >= a.ndim())
      return fail("[sum] Invalid axis " + std::to_string(axis) + " for array with " +
                  std::to_string(a.ndim()) + " dimensions.");
    reduced[n] = true;
  }
  Shape kept = a.shape(), out;
  for (int i = 0; i < a.ndim(); ++i) {
    if (reduced[i]) kept[i] = 1;
    if (!reduced[i] || keepDims) out.push_back(kept[i]);
  }
  if (a.isPoisoned()) return Array::poisoned(out, Dtype::kFloat32);
  const std::vector<int64_t> keptStrides = rowMajorStrides(kept);
  std::vector<double> acc(std::max<int64_t>(1, [&] {
    int64_t n = 1;
    for (int64_t d : kept) n *= d;
    return n;
  }()));
  const int64_t n = a.size();
  for (int64_t i = 0; i < n; ++i) {
    int64_t rest = i, target = 0;
    for (int k = a.ndim() - 1; k >= 0; --k) {
      const int64_t idx = rest % a.shape()[k];
      rest /= a.shape()[k];
      if (!reduced[k]) target += idx * keptStrides[k];
    }
    acc[target] += a.at(i);
  }
  std::vector<float> v(acc.begin(), acc.end());
  v.resize([&] {
    int64_t m = 1;
    for (int64_t d : out) m *= d;
    return m;
  }());
  return Array(out, std::move(v), Dtype::kFloat32);
}

Array mean(const Array& a, const std::vector<int>& axes, bool keepDims) {
  const Array s = sum(a, axes, keepDims);
  if (s.isPoisoned()) return s;
  int64_t count = 1;
  for (int axis : axes) count *= a.dim(axis);
  return divide(s, full({}, static_cast<float>(count)));
}

bool allFinite(const Array& a) {
  if (a.isPoisoned()) return false;
  for (float v : a.values())
    if (!std::isfinite(v)) return false;
  return true;
}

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
  if (unknown >= 0) out[unknown] = known == 0 ? 0 : a.size() / known;
  int64_t total = 1;
  for (int64_t d : out) total *= d;
  if (total != a.size() || out.size() > kMaxAxes)
    return fail("[reshape] Cannot reshape array of size " + std::to_string(a.size()) +
                    " into shape " + shapeText(shape) + ".",
                out, a.dtype());
  if (a.isPoisoned()) return Array::poisoned(out, a.dtype());
  return Array(out, a.values(), a.dtype());
}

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

Array asStrided(const Array& a, const Shape& shape, const std::vector<int64_t>& strides,
                int64_t offset) {
  if (shape.size() != strides.size() || shape.size() > kMaxAxes)
    return fail("[as_strided] shape and strides differ in length.");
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
    shape[i] = hi > lo ? (hi - lo + s - 1) / s : 0;
    strides[i] = a.strides()[i] * s;
    if (shape[i] > 0) offset += lo * a.strides()[i];
  }
  if (a.isPoisoned()) return Array::poisoned(shape, a.dtype());
  return Array::view(a, shape, strides, offset);
}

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
  int64_t outer = 1;
  for (int i = 0; i < ax; ++i) outer *= shape[i];
  std::vector<float> out;
  std::vector<std::vector<float>> parts;
  for (const Array& x : arrays) parts.push_back(x.values());
  for (int64_t o = 0; o < outer; ++o)
    for (const auto& p : parts) {
      const size_t chunk = outer ? p.size() / outer : 0;
      out.insert(out.end(), p.begin() + o * chunk, p.begin() + (o + 1) * chunk);
    }
  return Array(shape, std::move(out), dtype);
}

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
  Array out = zeros(shape, a.dtype());
  std::vector<float> v = out.values();
  const std::vector<int64_t> outStrides = rowMajorStrides(shape);
  for (int64_t i = 0; i < a.size(); ++i) {
    int64_t rest = i, target = 0;
    for (size_t k = a.shape().size(); k-- > 0;) {
      target += (rest % a.shape()[k] + before[k]) * outStrides[k];
      rest /= a.shape()[k];
    }
    v[target] = a.at(i);
  }
  return Array(shape, std::move(v), a.dtype());
}

Array matmul(const Array& a, const Array& b) {
  if (a.ndim() < 2 || b.ndim() < 2 || a.dim(-1) != b.dim(-2))
    return fail("[matmul] Last dimension of first input with shape " + shapeText(a.shape()) +
                " must match second to last dimension of second input with shape " +
                shapeText(b.shape()) + ".");
  const Shape aLead(a.shape().begin(), a.shape().end() - 2);
  const Shape bLead(b.shape().begin(), b.shape().end() - 2);
  const auto lead = broadcastShape(aLead, bLead);
  if (!lead) return fail("[matmul] batch shapes cannot be broadcast.");
  const int64_t m = a.dim(-2), k = a.dim(-1), n = b.dim(-1);
  Shape out = *lead;
  out.push_back(m);
  out.push_back(n);
  const Dtype dtype = promote(a.dtype(), b.dtype());
  if (a.isPoisoned() || b.isPoisoned()) return Array::poisoned(out, dtype);
  Shape aFull = *lead, bFull = *lead;
  aFull.insert(aFull.end(), {m, k});
  bFull.insert(bFull.end(), {k, n});
  const std::vector<float> av = broadcastTo(a, aFull).values();
  const std::vector<float> bv = broadcastTo(b, bFull).values();
  int64_t batches = 1;
  for (int64_t d : *lead) batches *= d;
  std::vector<float> c(batches * m * n, 0.0f);
  if (m && n && k)
    for (int64_t i = 0; i < batches; ++i)
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, m, n, k, 1.0f, av.data() + i * m * k,
                  k, bv.data() + i * k * n, n, 0.0f, c.data() + i * m * n, n);
  return Array(out, std::move(c), dtype);
}

Array addmm(const Array& c, const Array& a, const Array& b) { return add(matmul(a, b), c); }

Array layerNorm(const Array& x, const Array& weight, const Array& bias, float eps) {
  if (x.ndim() < 1) return fail("[layer_norm] input needs at least one axis.");
  const Array mu = mean(x, {-1}, true);
  const Array centred = subtract(astype(x, Dtype::kFloat32), mu);
  const Array var = mean(multiply(centred, centred), {-1}, true);
  Array y = divide(centred, sqrt(add(var, full({}, eps))));
  if (weight.size() > 0 || weight.isPoisoned()) y = multiply(y, weight);
  if (bias.size() > 0 || bias.isPoisoned()) y = add(y, bias);
  return y;
}

Array rmsNorm(const Array& x, const Array& weight, float eps) {
  if (x.ndim() < 1) return fail("[rms_norm] input needs at least one axis.");
  const Array xf = astype(x, Dtype::kFloat32);
  const Array ms = mean(multiply(xf, xf), {-1}, true);
  Array y = divide(xf, sqrt(add(ms, full({}, eps))));
  if (weight.size() > 0 || weight.isPoisoned()) y = multiply(y, weight);
  return y;
}

}  // namespace platform::arrays
