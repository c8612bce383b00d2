#pragma once
// Kernels: the restoration network's five compute kernels with their checked entry points: a
// layer normalisation, the three stages of a Winograd F(6,7) convolution, and fused attention.

#include <array>
#include <cstdint>
#include <optional>

#include <platform/arrays/Array.h>
#include <platform/arrays/CustomKernel.h>

namespace vocalith::tfrestormer {

class Kernels {
 public:
  using Array = platform::arrays::Array;

  static constexpr int64_t kTile = 6;     // outputs per Winograd tile
  static constexpr int64_t kTaps = 7;     // convolution width
  static constexpr int64_t kPoints = 12;  // transform points per tile

  struct Norm {
    Array gain;
    Array bias;
  };

  Kernels();

  // x float16 of rank >= 1 with last dimension 64 or 128; gain and bias [C]. Throws
  // unexpectedShape("layer norm input").
  Array layerNorm(const Array& x, const Array& gain, const Array& bias) const;
  // x [B, L, C] float16, C a multiple of 4 (64 or 128 with a norm) → V [12, B·NT, C]. Throws
  // unexpectedShape("Winograd input").
  Array winogradInput(const Array& x, const std::optional<Norm>& norm) const;
  // m [12, B·NT, 2H], bias [2H] → V [12, B·NT, H]. Throws unexpectedShape("Winograd gate input").
  Array winogradGateInput(const Array& m, const Array& bias, int64_t batch, int64_t length) const;
  // m [12, B·NT, C], bias [C], residual [B, L, C] → y [B, L, C]. Throws
  // unexpectedShape("Winograd residual") or ("Winograd output").
  Array winogradOutput(const Array& m, const Array& bias, const Array& residual) const;

  const platform::arrays::CustomKernel& layerNormKernel() const { return layerNormKernel_; }
  const platform::arrays::CustomKernel& winogradInputKernel() const { return winogradInputKernel_; }
  const platform::arrays::CustomKernel& winogradGateInputKernel() const {
    return winogradGateInputKernel_;
  }
  const platform::arrays::CustomKernel& winogradOutputKernel() const {
    return winogradOutputKernel_;
  }
  // Launched by the network's attention layers with the geometry array "geo".
  const platform::arrays::CustomKernel& attentionKernel() const { return attentionKernel_; }

  // The transform tables: AT [6][12] (outputs), BT [12][12] (inputs), G [12][7] (weights).
  static const std::array<std::array<float, 12>, 6>& outputTransform();
  static const std::array<std::array<float, 12>, 12>& inputTransform();
  static const std::array<std::array<float, 7>, 12>& winogradWeightTransform();

 private:
  platform::arrays::CustomKernel layerNormKernel_;
  platform::arrays::CustomKernel winogradInputKernel_;
  platform::arrays::CustomKernel winogradGateInputKernel_;
  platform::arrays::CustomKernel winogradOutputKernel_;
  platform::arrays::CustomKernel attentionKernel_;
};

}  // namespace vocalith::tfrestormer
