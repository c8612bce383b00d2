// quant::QuantTables: per-QP forward quantisation multipliers, rounding offsets, dequantisation
// scales and zero thresholds of the 4x4 and 8x8 luma transforms.
#pragma once

#include <array>
#include <cstdint>

namespace video_encoder::quant {

inline constexpr int kQpCount = 52;

struct QuantTables {
  std::array<std::array<uint16_t, 16>, kQpCount> mf4;
  std::array<std::array<uint32_t, 16>, kQpCount> round4_intra;
  std::array<std::array<uint32_t, 16>, kQpCount> round4_inter;
  std::array<std::array<int16_t, 16>, kQpCount> dequant4;
  std::array<std::array<uint16_t, 64>, kQpCount> mf8;
  std::array<std::array<int32_t, 64>, kQpCount> round8_intra;
  std::array<std::array<int32_t, 64>, kQpCount> round8_inter;
  std::array<std::array<int32_t, 64>, kQpCount> dequant8;
  std::array<uint32_t, kQpCount> zero4_inter;
  std::array<uint32_t, kQpCount> zero_dc_inter;
  std::array<uint32_t, kQpCount> zero4_intra;

  // dz_intra, dz_inter: the two dead-zone roundings in 1/64 of a quantisation step.
  static QuantTables make(uint32_t dz_intra, uint32_t dz_inter);
};

// Position class of an 8x8 coefficient for normAdjust8x8 (ITU-T H.264 clause 8.5.9).
int class8(int row, int col);

}  // namespace video_encoder::quant
