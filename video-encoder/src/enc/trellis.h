// enc::trellis: rate-distortion quantisation of one transform block, pricing each level with the
// CABAC bit costs of the slice's current context states.
#pragma once

#include <cstdint>
#include <vector>

namespace video_encoder::enc::trellis {

// One chosen level on a path through the trellis; record 0 of a path list ends every path.
struct PathNode {
  int16_t level = 0;
  uint8_t index = 0;
  uint16_t prev = 0;
};

// The context inputs of one block: the 460 packed states (read only), the significance and last
// context index of each coefficient, and the coeff_abs_level_minus1 base context.
struct BlockContexts {
  const uint8_t* states = nullptr;
  const uint16_t* sig = nullptr;
  const uint16_t* last = nullptr;
  int level_base = 0;
};

// Chooses the levels of n coefficients (scan order): out receives n levels; path is the reusable
// path list. True when a level is not 0.
bool trellis_block(const BlockContexts& ctx, int n, const int32_t* coef, const uint32_t* mf,
                   int shift, const float* step, const float* weight, float lambda, int16_t* out,
                   std::vector<PathNode>& path);

// Bits of level n (>= 1) of coeff_abs_level_minus1 + 1 with the first bin in context base + a and
// the others in base + b, the Exp-Golomb suffix in bypass bits (the sign not counted).
float level_bits(const BlockContexts& c, int n, int a, int b);

// lambda of a QP: lambda16 x (0.85 x 2^((QP - 12) / 3)) / 16.
float lambda_of(uint32_t lambda16, int qp);

}  // namespace video_encoder::enc::trellis
