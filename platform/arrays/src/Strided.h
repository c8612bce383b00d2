#pragma once
// Strided walks: visiting the elements of up to five-axis views row by row, axes merged where the
// layout allows, rows shared out to the workers.

#include <algorithm>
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

  // Calls piece(at, offsets, innerStrides, count) for the row-major elements [begin, end), cut
  // at row ends: the piece covers elements at ..< at + count of one row, offsets[k] is operand
  // k's storage index of the piece's first element and innerStrides[k] its step along the row.
  template <typename Piece>
  void elementsIn(int64_t begin, int64_t end, Piece&& piece) const {
    const int64_t length = rowLength();
    if (begin >= end || length == 0) return;
    const int axes = static_cast<int>(shape.size());
    std::array<int64_t, kMaxAxes> index{};
    std::array<int64_t, N> offsets{}, inner{};
    for (size_t k = 0; k < N; ++k) inner[k] = strides[k].back();
    int64_t rest = begin / length;
    for (int i = axes - 2; i >= 0; --i) {
      index[i] = rest % shape[i];
      rest /= shape[i];
    }
    for (size_t k = 0; k < N; ++k)
      for (int i = 0; i + 1 < axes; ++i) offsets[k] += index[i] * strides[k][i];
    int64_t at = begin, within = begin % length;
    while (at < end) {
      const int64_t count = std::min(length - within, end - at);
      std::array<int64_t, N> start = offsets;
      for (size_t k = 0; k < N; ++k) start[k] += within * inner[k];
      piece(at, start, inner, count);
      at += count;
      within = 0;
      for (int i = axes - 2; i >= 0; --i) {  // odometer step to the next row
        for (size_t k = 0; k < N; ++k) offsets[k] += strides[k][i];
        if (++index[i] < shape[i]) break;
        for (size_t k = 0; k < N; ++k) offsets[k] -= shape[i] * strides[k][i];
        index[i] = 0;
      }
    }
  }

  // The same over every element, shared out to the workers in pieces of at least 32768
  // elements when there are enough.
  template <typename Piece>
  void allRows(Piece&& piece) const {
    const int64_t total = rows() * rowLength();
    if (total < (int64_t{1} << 16)) {
      elementsIn(0, total, piece);
      return;
    }
    parallelFor(total, int64_t{1} << 15,
                [&](int64_t begin, int64_t end) { elementsIn(begin, end, piece); });
  }
};

// Copies a view's elements, in row-major order, to out (complex: pairs).
void copyOut(const Array& a, float* out);
// Copies src's elements into the view of dst's storage given by shape and strides at offset.
void copyInto(const Array& src, float* dst, const std::vector<int64_t>& dstStrides);

}  // namespace platform::arrays::detail
