#pragma once
// Array: a CPU n-d array (up to 5 axes) of the speech networks, a strided view of shared storage.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::arrays {

// Element types, in the order the weights files and layout lines use.
enum class Dtype {
  kBool,
  kUInt8,
  kUInt16,
  kUInt32,
  kUInt64,
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kFloat16,
  kFloat32,
  kBFloat16,
  kComplex64,
  kFloat64,
};

// The element type's name: "bool", "uint8", ..., "float64".
const char* dtypeName(Dtype dtype);

using Shape = std::vector<int64_t>;
inline constexpr size_t kMaxAxes = 5;

// Values are kept as 32-bit floats (complex64 as two per element); float16 values are rounded
// through GCC's _Float16 whenever an operation produces them, so they hold exactly what a 16-bit
// array would. A poisoned array is the answer of a failed operation: it has a shape but no data,
// and every operation given one answers another without a new failure.
class Array {
 public:
  Array() = default;
  Array(Shape shape, std::vector<float> values, Dtype dtype = Dtype::kFloat32);

  static Array poisoned(Shape shape, Dtype dtype = Dtype::kFloat32);
  static Array view(const Array& base, Shape shape, std::vector<int64_t> strides, int64_t offset);
  // A row-major array over storage the layer's operations filled (size() values, pairs for
  // complex), rounded to the type's precision unless `rounded` says the values already are.
  static Array adopt(Shape shape, std::shared_ptr<float> storage, Dtype dtype,
                     bool rounded = false);
  // The same elements and storage under another type that holds every one of them exactly (a
  // float16 array as float32, say): no copy.
  static Array relabel(const Array& a, Dtype dtype);

  const Shape& shape() const { return shape_; }
  int64_t dim(int axis) const;  // negative axes count from the end
  int ndim() const { return static_cast<int>(shape_.size()); }
  int64_t size() const;
  Dtype dtype() const { return dtype_; }
  bool isPoisoned() const { return !storage_; }
  const std::vector<int64_t>& strides() const { return strides_; }
  int64_t offset() const { return offset_; }
  // The start of the shared storage (an element at storage index i is data()[i], or the pair at
  // 2i for complex arrays); null when poisoned. Valid while any array sharing it lives.
  const float* data() const { return storage_.get(); }
  // True when the elements lie in row-major order from offset() on, without gaps.
  bool isContiguous() const;

  // The element at row-major position `flat` (complex arrays: the real part; `imag` for the
  // other). Not for poisoned arrays.
  float at(int64_t flat) const;
  float imagAt(int64_t flat) const;
  // All elements in row-major order (complex: interleaved real, imaginary). Empty when poisoned.
  std::vector<float> values() const;

 private:
  int64_t storageIndex(int64_t flat) const;

  Shape shape_;
  std::vector<int64_t> strides_;
  int64_t offset_ = 0;
  Dtype dtype_ = Dtype::kFloat32;
  std::shared_ptr<const float> storage_;
};

std::string shapeText(const Shape& shape);  // "[2, 3]"
std::vector<int64_t> rowMajorStrides(const Shape& shape);
float roundToFloat16(float value);
// Rounds n values in place to the nearest float16 (vector instructions where the processor has
// them).
void roundToFloat16(float* values, int64_t n);
float roundToBFloat16(float value);

}  // namespace platform::arrays
