// dsp::Kernels: the table of block kernels (metrics, transforms, interpolation), one per
// instruction set, filled once per CPU and chosen at run time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace video_encoder::dsp {

enum class Isa : uint8_t { kScalar = 1, kSse2, kAvx2 };

struct Kernels {
  uint32_t (*satd4x4)(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb);
  uint32_t (*sa8d8x8)(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb);
  uint8_t (*max_abs_diff)(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb, size_t w,
                          size_t h);
  void (*sub_dct4)(const uint8_t* src, size_t ss, const uint8_t* pred, size_t ps, int16_t* out);
  void (*sub_dct8)(const uint8_t* src, size_t ss, const uint8_t* pred, size_t ps, int16_t* out);
  void (*add_idct4)(uint8_t* dst, size_t ds, const int16_t* coef);
  void (*add_idct8)(uint8_t* dst, size_t ds, const int16_t* coef);
  // One row of the three half-sample planes; scratch holds width + 5 values.
  void (*hpel_row)(const uint8_t* src, ptrdiff_t stride, uint8_t* h, uint8_t* v, uint8_t* c,
                   size_t width, int32_t* scratch);
  // An n x n (4 or 8) intra prediction gathered from 80 prepared samples through n * n indices.
  void (*gather_pred)(const uint8_t* samples, const uint8_t* table, uint8_t* dst, size_t n,
                      size_t stride);
  // SATD (n = 4) or SA8D (n = 8) of the source block against each gathered prediction whose
  // mode is in mask (bit m for mode m, tables[m] its index table); dist[m] for those modes.
  // Dead-zone quantisation of count (a multiple of 8) coefficients in raster order:
  // levels[i] = sign(c) x min(((|c| as u16) x mf[i] + round[i]) >> shift, limit); true when any
  // level is not 0.
  bool (*quant)(const int16_t* coef, const uint16_t* mf, const uint32_t* round, uint32_t shift,
                int32_t limit, int16_t* levels, size_t count);
  // One luma edge of the deblocking filter (see dsp::deblock::luma_edge).
  void (*deblock_luma)(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta,
                       const uint8_t bs[4], int index_a);
  void (*intra_costs)(const uint8_t* samples, const uint8_t* const* tables, const uint8_t* src,
                      size_t src_stride, size_t n, uint32_t mask, uint32_t* dist);
  // Sum of absolute differences of two w x h blocks.
  uint32_t (*sad)(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb, size_t w, size_t h);
  // dst = (a + b + 1) >> 1 over a w x h block.
  void (*avg)(uint8_t* dst, size_t sd, const uint8_t* a, size_t sa, const uint8_t* b, size_t sb,
              size_t w, size_t h);
  // The sum of the 4x4 SATDs of a w x h block (w and h multiples of 4), as satd4x4 block by block.
  uint32_t (*satd)(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb, size_t w, size_t h);
  // The bilinear chroma prediction of dsp::mc::chroma_pred (fx, fy 0..7).
  void (*chroma_pred)(const uint8_t* src, size_t stride, int fx, int fy, uint8_t* dst,
                      size_t dst_stride, int w, int h);
  // The AC energy of an n x n block (n 8 or 16): the sum of squares less the squared sum over
  // n * n, rounded down.
  uint64_t (*ac_energy)(const uint8_t* p, size_t stride, size_t n);
  // One half-resolution row from two full rows: dst[x] = (a[2x] + a[2x+1] + b[2x] + b[2x+1] + 2)
  // >> 2 for x < width.
  void (*downscale_row)(const uint8_t* a, const uint8_t* b, uint8_t* dst, size_t width);
  // The SADs of one w x h block against four others of one stride: out[k] = sad(a, r[k]).
  void (*sad_x4)(const uint8_t* a, size_t sa, const uint8_t* const* r, size_t sr, size_t w,
                 size_t h, uint32_t* out);
  // The SADs of the 4x4 blocks of an n x n block (n 8 or 16), in raster order: out[(y / 4) *
  // (n / 4) + x / 4].
  void (*sad4x4_blocks)(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb, size_t n,
                        uint32_t* out);
  // Whether two w x h blocks hold the same samples.
  bool (*same_block)(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb, size_t w, size_t h);
};

// The kernels of the best instruction set this CPU has (chosen once).
const Kernels& kernels();
// The kernels of one instruction set, or nullptr when this CPU lacks it.
const Kernels* kernels_for(Isa isa);
const char* isa_name(Isa isa);

// Each instruction set's table (the vector tables start from the scalar one).
const Kernels& scalar_kernels();
void fill_sse2(Kernels& k);
void fill_avx2(Kernels& k);

}  // namespace video_encoder::dsp
