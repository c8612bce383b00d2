#pragma once
// Strided walks: visiting the elements of up to five-axis views row by row, axes merged where the
// layout allows, rows shared out to the workers.

#include <array>
#include <cstdint>
#include <vector>

#include "platform/arrays/Array.h"
#include "platform/arrays/Workers.h"

namespace platform::arrays::detail {

// The walk of N operands over one shape: after merging, `shape` has the fewest axes that keep
// every operand's layout, and strides[k] holds operand k's strides on them.
template <size_t N>
struct Walk {
  Shape shape;
  std::array<std::vector<int64_t>, N> strides;

  Walk(const Shape& full, const std::array<std::vector<int64_t>, N>& given) {
    for (size_t i = 0; i < full.size(); ++i) {
      if (full[i] == 1) continue;  // an axis of one adds nothing to any position
      bool merge = !shape.empty();
      for (size_t k = 0; k < N && merge; ++k) merge = strides[k].back() == given[k][i] * full[i];
      if (merge) {
        shape.back() *= full[i];
        for (size_t k = 0; k < N; ++k) strides[k].back() = given[k][i];
      } else {
        shape.push_back(full[i]);
        for (size_t k = 0; k < N; ++k) strides[k].push_back(given[k][i]);
      }
    }
    if (shape.empty()) {
      shape.push_back(1);
      for (size_t k = 0; k < N; ++k) strides[k].push_back(0);
    }
  }

  int64_t rowLength() const { return shape.back(); }
  int64_t rows() const {
    int64_t n = 1;
    for (size_t i = 0; i + 1 < shape.size(); ++i) n *= shape[i];
    return n;
  }

  // Calls row(r, offsets, innerStrides) for rows [begin, end): offsets[k] is operand k's first
  // element of row r; rows are in row-major order, so row r's elements are r·rowLength() on.
  template <typename Row>
  void rowsIn(int64_t begin, int64_t end, Row&& row) const {
    if (begin >= end || rowLength() == 0) return;
    const int axes = static_cast<int>(shape.size());
    std::array<int64_t, kMaxAxes> index{};
    std::array<int64_t, N> offsets{}, inner{};
    for (size_t k = 0; k < N; ++k) inner[k] = strides[k].back();
    int64_t rest = begin;
    for (int i = axes - 2; i >= 0; --i) {
      index[i] = rest % shape[i];
      rest /= shape[i];
    }
    for (size_t k = 0; k < N; ++k)
      for (int i = 0; i + 1 < axes; ++i) offsets[k] += index[i] * strides[k][i];
    for (int64_t r = begin; r < end; ++r) {
      row(r, offsets, inner);
      for (int i = axes - 2; i >= 0; --i) {  // odometer step
        for (size_t k = 0; k < N; ++k) offsets[k] += strides[k][i];
        if (++index[i] < shape[i]) break;
        for (size_t k = 0; k < N; ++k) offsets[k] -= shape[i] * strides[k][i];
        index[i] = 0;
      }
    }
  }

  // The same over every row, shared out to the workers when there is enough work.
  template <typename Row>
  void allRows(Row&& row) const {
    const int64_t n = rows(), length = rowLength();
    const int64_t grain = std::max<int64_t>(1, (int64_t{1} << 15) / std::max<int64_t>(length, 1));
    if (n * length < (int64_t{1} << 16)) {
      rowsIn(0, n, row);
      return;
    }
    parallelFor(n, grain, [&](int64_t begin, int64_t end) { rowsIn(begin, end, row); });
  }
};

// Copies a view's elements, in row-major order, to out (complex: pairs).
void copyOut(const Array& a, float* out);
// Copies src's elements into the view of dst's storage given by shape and strides at offset.
void copyInto(const Array& src, float* dst, const std::vector<int64_t>& dstStrides);

}  // namespace platform::arrays::detail
