/*
 * Builds the Winograd tables from eleven finite interpolation points and one at infinity, and
 * launches the kernels that use them. The constructor hands the input and output tables to the
 * three Winograd kernels, while Network::winogradWeight applies the weight table to the weights.
 * The tables fit together only while they come from the same points in the same order. A gated
 * pair of convolutions runs as winogradInput, a matrix product, winogradGateInput, another product
 * and winogradOutput, with the products left to the caller.
 */
#include "vocalith/tfrestormer/Kernels.h"

#include <cmath>

#include "platform/arrays/Ops.h"
#include "vocalith/SpeechModelError.h"

namespace vocalith::tfrestormer {

namespace ar = platform::arrays;
using ar::Array;
using ar::Dtype;

namespace {

// The finite interpolation points of F(6,7); the twelfth point is the one at infinity.
constexpr double kFinitePoints[11] = {0, 1, -1, 2, -2, 0.5, -0.5, 1.5, -1.5, 2.0 / 3, -2.0 / 3};

// The tables as the kernels' header writes them: decimals with ten digits after the point.
float tableValue(double v) { return static_cast<float>(std::round(v * 1e10) / 1e10); }

// Coefficients (constant term first) of the product of (x − a_j) over the finite points j other
// than `skip` (all of them when skip is −1).
std::array<double, 12> productCoefficients(int skip) {
  std::array<double, 12> c{};
  c[0] = 1;
  int degree = 0;
  for (int j = 0; j < 11; ++j) {
    if (j == skip) continue;
    // Going from the highest power down keeps c[d − 1] at its old value until it has been used.
    // Starting from 1, the points 0 and 1 give x and then x² − x, stored as {0, −1, 1}.
    for (int d = degree + 1; d >= 0; --d) c[d] = (d ? c[d - 1] : 0.0) - kFinitePoints[j] * c[d];
    ++degree;
  }
  return c;
}

// The value passes through a float, so whole numbers arrive exactly up to 2^24.
Array scalarCount(int64_t value) { return Array({}, {static_cast<float>(value)}, Dtype::kUInt32); }

// With `to` = 256, 300 becomes 512, while 512 and 0 stay as they are.
int64_t roundUp(int64_t n, int64_t to) { return (n + to - 1) / to * to; }

ar::KernelTables winogradTables() {
  ar::KernelTables tables;
  std::vector<float>& bt = tables["BT"];
  std::vector<float>& at = tables["AT"];
  for (const auto& row : Kernels::inputTransform()) bt.insert(bt.end(), row.begin(), row.end());
  for (const auto& row : Kernels::outputTransform()) at.insert(at.end(), row.begin(), row.end());
  return tables;
}

// The only output of a launch, or unexpectedShape("kernel output") when there is none.
Array onlyOutput(const std::vector<Array>& outputs) {
  if (outputs.empty()) throw SpeechModelError::unexpectedShape("kernel output");
  return outputs.front();
}

}  // namespace

const std::array<std::array<float, 12>, 6>& Kernels::outputTransform() {
  static const auto table = [] {
    std::array<std::array<float, 12>, 6> at{};
    for (int r = 0; r < 6; ++r) {
      for (int i = 0; i < 11; ++i) at[r][i] = tableValue(std::pow(kFinitePoints[i], r));
      // pow(0, 0) is 1, so row 0 is all ones over the finite points. The point at infinity adds
      // only to the highest power, row 5.
      at[r][11] = r == 5 ? 1.0f : 0.0f;
    }
    return at;
  }();
  return table;
}

const std::array<std::array<float, 12>, 12>& Kernels::inputTransform() {
  static const auto table = [] {
    std::array<std::array<float, 12>, 12> bt{};
    for (int i = 0; i < 12; ++i) {
      const std::array<double, 12> c = productCoefficients(i == 11 ? -1 : i);
      // Row 0 carries the sign of the point 0, whose product of (0 − a_j) is −1, so that the
      // weight table can hold a plain 1 in g[0][0]. The two must change together.
      for (int k = 0; k < 12; ++k) bt[i][k] = tableValue(i == 0 ? -c[k] : c[k]);
    }
    return bt;
  }();
  return table;
}

const std::array<std::array<float, 7>, 12>& Kernels::winogradWeightTransform() {
  static const auto table = [] {
    std::array<std::array<float, 7>, 12> g{};
    g[0][0] = 1;
    g[11][6] = 1;
    for (int i = 1; i < 11; ++i) {
      // The product of the distances to the other finite points, by which the row's powers are
      // divided. For point 1 it is 3.125, so that row holds 0.32 seven times.
      double f = 1;
      for (int j = 0; j < 11; ++j)
        if (j != i) f *= kFinitePoints[i] - kFinitePoints[j];
      for (int k = 0; k < 7; ++k) g[i][k] = static_cast<float>(std::pow(kFinitePoints[i], k) / f);
    }
    return g;
  }();
  return table;
}

// The input names stand in the order in which the launches below pass their arrays.
Kernels::Kernels()
    : layerNormKernel_("tfr_layer_norm", {"x", "g", "b", "rows"}, {"y"}),
      winogradInputKernel_("tfr_winograd_in", {"x", "g", "bb", "total"}, {"V"}, winogradTables()),
      winogradGateInputKernel_("tfr_winograd_glu_in", {"M", "bias", "total"}, {"V"},
                               winogradTables()),
      winogradOutputKernel_("tfr_winograd_out_res", {"M", "bias", "res", "total"}, {"y"},
                            winogradTables()),
      attentionKernel_("tfr_attn", {"q", "k", "v", "geo"}, {"o"}) {}

Array Kernels::layerNorm(const Array& x, const Array& gain, const Array& bias) const {
  if (x.dtype() != Dtype::kFloat16 || x.ndim() < 1 || (x.dim(-1) != 64 && x.dim(-1) != 128))
    throw SpeechModelError::unexpectedShape("layer norm input");
  // All leading dimensions count as rows, so [B, F, T, C] works like [N, L, C]. Ten rows of 64
  // channels need 160 threads, one per four channels, and are launched as 256.
  const int64_t c = x.dim(-1), rows = x.size() / c;
  return onlyOutput(layerNormKernel_({x, gain, bias, scalarCount(rows)}, {{"C", c}},
                                     roundUp(rows * c / 4, 256), 256, {x.shape()},
                                     {Dtype::kFloat16}));
}

Array Kernels::winogradInput(const Array& x, const std::optional<Norm>& norm) const {
  if (x.ndim() != 3 || x.dtype() != Dtype::kFloat16 || x.dim(2) % 4 != 0 ||
      (norm && x.dim(2) != 64 && x.dim(2) != 128))
    throw SpeechModelError::unexpectedShape("Winograd input");
  // The last tile may be partly filled: 100 positions take 17 tiles, which cover 102.
  const int64_t b = x.dim(0), l = x.dim(1), c = x.dim(2), nt = (l + kTile - 1) / kTile;
  const int64_t total = b * nt * c / 4;
  // The kernel takes four inputs in either case, so without a norm zeros fill the places and NORM
  // is 0.
  const Array g = norm ? norm->gain : ar::zeros({c}, Dtype::kFloat16);
  const Array bb = norm ? norm->bias : ar::zeros({c}, Dtype::kFloat16);
  return onlyOutput(winogradInputKernel_({x, g, bb, scalarCount(total)},
                                         {{"C", c},
                                          {"L", l},
                                          {"NT", nt},
                                          {"B", b},
                                          {"TILE", kTile},
                                          {"N", kPoints},
                                          {"NORM", norm ? 1 : 0}},
                                         roundUp(total, 256), 256, {{kPoints, b * nt, c}},
                                         {Dtype::kFloat16}));
}

Array Kernels::winogradGateInput(const Array& m, const Array& bias, int64_t batch,
                                 int64_t length) const {
  // The tile count cannot give the length back, since 7 and 12 positions both make two tiles;
  // hence the caller passes batch and length, and m is checked against them.
  const int64_t nt = (length + kTile - 1) / kTile;
  if (m.ndim() != 3 || m.dim(1) != batch * nt || (m.dim(2) / 2) % 4 != 0)
    throw SpeechModelError::unexpectedShape("Winograd gate input");
  const int64_t h = m.dim(2) / 2, total = batch * nt * h / 4;
  return onlyOutput(winogradGateInputKernel_({m, bias, scalarCount(total)},
                                             {{"CO", 2 * h},
                                              {"H", h},
                                              {"L", length},
                                              {"NT", nt},
                                              {"B", batch},
                                              {"TILE", kTile},
                                              {"N", kPoints}},
                                             total, 256, {{kPoints, batch * nt, h}},
                                             {Dtype::kFloat16}));
}

Array Kernels::winogradOutput(const Array& m, const Array& bias, const Array& residual) const {
  if (residual.ndim() != 3) throw SpeechModelError::unexpectedShape("Winograd residual");
  // The sizes come from the residual, so y has exactly its length and the surplus positions of the
  // last tile have no place in it.
  const int64_t b = residual.dim(0), l = residual.dim(1), c = residual.dim(2);
  const int64_t nt = (l + kTile - 1) / kTile;
  if (m.shape() != ar::Shape{kPoints, b * nt, c} || c % 4 != 0)
    throw SpeechModelError::unexpectedShape("Winograd output");
  const int64_t total = b * nt * c / 4;
  return onlyOutput(winogradOutputKernel_(
      {m, bias, residual, scalarCount(total)},
      {{"C", c}, {"L", l}, {"NT", nt}, {"B", b}, {"TILE", kTile}, {"N", kPoints}}, total, 256,
      {{b, l, c}}, {Dtype::kFloat16}));
}

}  // namespace vocalith::tfrestormer
