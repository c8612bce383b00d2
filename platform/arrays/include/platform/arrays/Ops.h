#pragma once
// The array operations the speech networks use. Each answers a new array or view; a failure
// (shapes that do not fit, a bad axis) is reported to the capture scope and answers a poisoned
// array, and a poisoned input gives a poisoned result without a new message.

#include <string>
#include <vector>

#include "platform/arrays/Array.h"

namespace platform::arrays {

Array zeros(const Shape& shape, Dtype dtype = Dtype::kFloat32);
Array ones(const Shape& shape, Dtype dtype = Dtype::kFloat32);
Array full(const Shape& shape, float value, Dtype dtype = Dtype::kFloat32);
Array arange(int64_t stop, Dtype dtype = Dtype::kFloat32);
Array broadcastTo(const Array& a, const Shape& shape);

// Element-wise with broadcasting; the result type is the wider float type of the two.
Array add(const Array& a, const Array& b);
Array subtract(const Array& a, const Array& b);
Array multiply(const Array& a, const Array& b);
Array divide(const Array& a, const Array& b);
Array maximum(const Array& a, const Array& b);
Array minimum(const Array& a, const Array& b);
Array exp(const Array& a);
Array log(const Array& a);
Array sqrt(const Array& a);
Array abs(const Array& a);
Array negative(const Array& a);
Array sigmoid(const Array& a);
Array tanh(const Array& a);
// x·sigmoid(x) in one pass (what a compiled multiply(x, sigmoid(x)) computes, rounded once).
Array silu(const Array& a);
Array sin(const Array& a);
Array cos(const Array& a);
Array astype(const Array& a, Dtype dtype);

// Complex arrays from two real ones of one shape, and their parts.
Array makeComplex(const Array& re, const Array& im);
Array real(const Array& a);
Array imag(const Array& a);

// Reductions over the given axes (negative count from the end), in 32-bit float.
Array sum(const Array& a, const std::vector<int>& axes, bool keepDims = false);
Array mean(const Array& a, const std::vector<int>& axes, bool keepDims = false);
// True when every element is finite (a poisoned array is not).
bool allFinite(const Array& a);

// Views and copies of the layout.
Array reshape(const Array& a, const Shape& shape);  // one dimension may be -1
Array transpose(const Array& a, const std::vector<int>& axes);
Array asStrided(const Array& a, const Shape& shape, const std::vector<int64_t>& strides,
                int64_t offset);  // over `a`'s elements in row-major order
// Slices clamped like Python's: start and stop beyond the axis are pulled in, negative ones
// count from the end, and a start past the stop gives an empty axis.
Array slice(const Array& a, const std::vector<int64_t>& start, const std::vector<int64_t>& stop,
            const std::vector<int64_t>& step = {});
Array concatenate(const std::vector<Array>& arrays, int axis);
Array stack(const std::vector<Array>& arrays, int axis);
// Zeros padded before and after each axis, one pair per axis (missing pairs are zero).
Array pad(const Array& a, const std::vector<std::pair<int64_t, int64_t>>& widths);

// Matrix products through OpenBLAS sgemm: 2-D, or batched over broadcast leading axes.
Array matmul(const Array& a, const Array& b);
// c + a·b, with c broadcast to the product's shape, rounded once.
Array addmm(const Array& c, const Array& a, const Array& b);
// What follows a product's sum in one of the networks' linear layers.
enum class Activation { kNone, kRelu, kSilu };
// x·w + bias (bias [n] or an empty array), then the activation: what add(matmul(x, w), bias)
// followed by maximum(·, 0) or silu computes, each step rounded to the result type, finished
// block by block of rows while the product's block is still in the cache.
Array linear(const Array& x, const Array& w, const Array& bias,
             Activation activation = Activation::kNone);
// The one contraction the networks spell as an einsum: "pk,okc->pco", a [p, k] and b [o, k, c]
// giving [p, c, o]. Any other subscripts are a failure.
Array einsum(const std::string& subscripts, const Array& a, const Array& b);

// Depthwise convolution along time of x [B, T, C] with w [K, C], written out as K shifted
// multiply-adds in one pass: x is extended by K/2 zero frames on both sides and
// y[t] = sum over k of x_ext[t + k]·w[k], channel by channel, added in 32-bit float.
Array depthwiseConv1d(const Array& x, const Array& w);
// add(x, depthwiseConv1d(x, w)) in one pass, each step rounded to the result type.
Array addDepthwiseConv1d(const Array& x, const Array& w);
// multiply(multiply(a, b), sigmoid(multiply(c, d))) in one pass over four operands of one shape
// (views allowed), each step rounded to the result type: an attention unit's gate.
Array sigmoidGate(const Array& a, const Array& b, const Array& c, const Array& d);

// Test hook: while set (any thread), the fused passes take their plain loops instead of the
// vector ones the processor would get.
void usePlainLoopsForTesting(bool plain);

// Two-dimensional convolution of x [N, H, W, C] with w [O, KH, KW, C] (stride 1, dilation 1, one
// group), zero padding of padH rows and padW columns on both sides: [N, H', W', O], added in
// 32-bit float.
Array conv2d(const Array& x, const Array& w, int64_t padH, int64_t padW);
// log(e^a + e^b) element-wise with broadcasting, without overflow.
Array logaddexp(const Array& a, const Array& b);

// Normalisations over the last axis, computed in 32-bit float and answered in the input's float
// type; weight and bias may be empty arrays.
Array layerNorm(const Array& x, const Array& weight, const Array& bias, float eps);
Array rmsNorm(const Array& x, const Array& weight, float eps);

// Rotary position code over the second-to-last axis (positions offset, offset + 1, ...): channel
// pair j of the first `dims` channels turns by (position·scale) / freqs[j]. Pairs are (2j, 2j + 1)
// when traditional, else (j, j + dims/2); the other channels pass unchanged.
Array rope(const Array& x, int dims, bool traditional, float scale, int offset, const Array& freqs);

}  // namespace platform::arrays
