// dsp::deblock: the sample filters of the H.264 in-loop deblocking filter (ITU-T H.264 clauses
// 8.7.2.3 and 8.7.2.4) and their threshold tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace video_encoder::dsp::deblock {

// alpha and beta by indexA / indexB (Table 8-16), tC0 by indexA and bS 1..3 (Table 8-17).
extern const std::array<uint8_t, 52> ALPHA;
extern const std::array<uint8_t, 52> BETA;
extern const std::array<std::array<uint8_t, 3>, 52> TC0;

// Filters the 16 positions of one luma edge; pix is the first sample after the edge (q0),
// across is the step across the edge, along the step along it; bs[i] covers positions 4i..4i+3.
void luma_edge(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta,
               const uint8_t bs[4], int index_a);
// The same for the 8 positions of one chroma edge; bs[i] covers positions 2i and 2i + 1.
void chroma_edge(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta,
                 const uint8_t bs[4], int index_a);

}  // namespace video_encoder::dsp::deblock
