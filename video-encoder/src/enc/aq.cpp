// Adaptive quantisation: macroblock activity of a source picture and the QP offsets from it.
#include <algorithm>
#include <bit>
#include <cmath>

#include "dsp/kernels.h"
#include "enc/picture_coder.h"

namespace video_encoder::enc {
namespace {

// Turns a picture into one QP offset per macroblock, in raster order. aq_energies adds the energy
// of the luma block and both chroma blocks and takes the base-2 logarithm; aq_offsets subtracts a
// reference, scales and clamps. With a positive strength, macroblocks above the reference get
// positive offsets and flatter ones negative offsets.
uint64_t ac_energy(const frame::Plane& p, int x0, int y0, int n) {
  return dsp::kernels().ac_energy(p.at(x0, y0), p.stride, static_cast<size_t>(n));
}

}  // namespace

std::vector<float> aq_energies(const frame::Frame& pic, int mb_width, int mb_height,
                               const std::vector<uint8_t>* marks,
                               const std::vector<float>* values) {
  std::vector<float> out(static_cast<size_t>(mb_width) * mb_height);
  for (int my = 0; my < mb_height; ++my) {
    for (int mx = 0; mx < mb_width; ++mx) {
      const size_t i = static_cast<size_t>(my) * mb_width + mx;
      // A marked macroblock reuses its entry in values, so values must reach every marked index;
      // indices past the end of marks are computed afresh.
      if (marks != nullptr && values != nullptr && i < marks->size() && (*marks)[i] != 0) {
        out[i] = (*values)[i];
        continue;
      }
      uint64_t e = ac_energy(pic.y, 16 * mx, 16 * my, 16) + ac_energy(pic.u, 8 * mx, 8 * my, 8) +
                   ac_energy(pic.v, 8 * mx, 8 * my, 8);
      // log2(0) is minus infinity and would spoil the mean taken in aq_offsets; an energy of 1
      // gives 0.
      if (e == 0) e = 1;
      out[i] = std::log2(static_cast<float>(e));
    }
  }
  return out;
}

std::vector<float> aq_offsets(const frame::Frame& pic, int mb_width, int mb_height, uint32_t mode,
                              float strength) {
  std::vector<float> e = aq_energies(pic, mb_width, mb_height, nullptr, nullptr);
  if (e.empty()) return e;
  float reference = std::bit_cast<float>(0x4166D4FEu);
  // Mode 2 measures against this picture's own mean; other modes keep the fixed reference.
  if (mode == 2) {
    float sum = -0.0f;
    for (float v : e) sum += v;
    reference = sum / static_cast<float>(e.size());
  }
  const float k = std::bit_cast<float>(0x3F8514E4u);
  for (float& v : e) v = std::clamp(strength * k * (v - reference), -15.0f, 15.0f);
  return e;
}

}  // namespace video_encoder::enc
