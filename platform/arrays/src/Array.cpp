#include "platform/arrays/Array.h"

#include <cstring>

#include "platform/arrays/Capture.h"

namespace platform::arrays {

const char* dtypeName(Dtype dtype) {
  static const char* const kNames[] = {"bool",    "uint8",    "uint16",    "uint32", "uint64",
                                       "int8",    "int16",    "int32",     "int64",  "float16",
                                       "float32", "bfloat16", "complex64", "float64"};
  return kNames[static_cast<int>(dtype)];
}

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

float roundToFloat16(float value) { return static_cast<float>(static_cast<_Float16>(value)); }

float roundToBFloat16(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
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
  if (shape_.size() > kMaxAxes || static_cast<int64_t>(values.size()) != size() * perElement) {
    reportFailure("[array] " + std::to_string(values.size()) + " values do not fill shape " +
                  shapeText(shape_));
    return;
  }
  if (dtype == Dtype::kFloat16)
    for (float& v : values) v = roundToFloat16(v);
  if (dtype == Dtype::kBFloat16)
    for (float& v : values) v = roundToBFloat16(v);
  storage_ = std::make_shared<const std::vector<float>>(std::move(values));
}

Array Array::poisoned(Shape shape, Dtype dtype) {
  Array a;
  a.shape_ = std::move(shape);
  a.strides_ = rowMajorStrides(a.shape_);
  a.dtype_ = dtype;
  return a;
}

Array Array::view(const Array& base, Shape shape, std::vector<int64_t> strides, int64_t offset) {
  Array a;
  a.shape_ = std::move(shape);
  a.strides_ = std::move(strides);
  a.offset_ = offset;
  a.dtype_ = base.dtype_;
  a.storage_ = base.storage_;
  return a;
}

int64_t Array::dim(int axis) const {
  if (axis < 0) axis += ndim();
  return axis >= 0 && axis < ndim() ? shape_[axis] : 0;
}

int64_t Array::size() const {
  int64_t n = 1;
  for (int64_t d : shape_) n *= d;
  return n;
}

int64_t Array::storageIndex(int64_t flat) const {
  int64_t index = offset_;
  for (size_t i = shape_.size(); i-- > 0;) {
    const int64_t d = shape_[i];
    index += (flat % d) * strides_[i];
    flat /= d;
  }
  return index;
}

float Array::at(int64_t flat) const {
  const int64_t i = storageIndex(flat);
  return dtype_ == Dtype::kComplex64 ? (*storage_)[2 * i] : (*storage_)[i];
}

float Array::imagAt(int64_t flat) const {
  return dtype_ == Dtype::kComplex64 ? (*storage_)[2 * storageIndex(flat) + 1] : 0.0f;
}

std::vector<float> Array::values() const {
  if (!storage_) return {};
  const int64_t n = size();
  const bool complex = dtype_ == Dtype::kComplex64;
  std::vector<float> out(complex ? 2 * n : n);
  for (int64_t i = 0; i < n; ++i) {
    const int64_t s = storageIndex(i);
    if (complex) {
      out[2 * i] = (*storage_)[2 * s];
      out[2 * i + 1] = (*storage_)[2 * s + 1];
    } else {
      out[i] = (*storage_)[s];
    }
  }
  return out;
}

}  // namespace platform::arrays
