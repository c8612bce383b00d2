// The scalar kernels: the reference arithmetic that every vector kernel must match exactly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace video_encoder::dsp::scalar {

// Declares block kernels that work on raw sample pointers. The picture kernels take strides and
// block sizes but no buffer length, so they cannot test their own bounds: the caller has to prove
// the area first, as the entry points in transform.cpp do with check_area before they dispatch
// through kernels(). Only clip_u8 has its body here, and add_dc4 calls it directly instead of
// going through the kernel table.
uint32_t satd4x4(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb);
uint32_t sa8d8x8(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb);
uint8_t max_abs_diff(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb, size_t w, size_t h);
void sub_dct4(const uint8_t* src, size_t ss, const uint8_t* pred, size_t ps, int16_t* out);
void sub_dct8(const uint8_t* src, size_t ss, const uint8_t* pred, size_t ps, int16_t* out);
void add_idct4(uint8_t* dst, size_t ds, const int16_t* coef);
void add_idct8(uint8_t* dst, size_t ds, const int16_t* coef);
void hpel_row(const uint8_t* src, ptrdiff_t stride, uint8_t* h, uint8_t* v, uint8_t* c,
              size_t width, int32_t* scratch);

void gather_pred(const uint8_t* samples, const uint8_t* table, uint8_t* dst, size_t n,
                 size_t stride);

void intra_costs(const uint8_t* samples, const uint8_t* const* tables, const uint8_t* src,
                 size_t src_stride, size_t n, uint32_t mask, uint32_t* dist);

uint32_t sad(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb, size_t w, size_t h);
void avg(uint8_t* dst, size_t sd, const uint8_t* a, size_t sa, const uint8_t* b, size_t sb,
         size_t w, size_t h);

uint32_t satd(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb, size_t w, size_t h);
void chroma_pred(const uint8_t* src, size_t stride, int fx, int fy, uint8_t* dst, size_t dst_stride,
                 int w, int h);
uint64_t ac_energy(const uint8_t* p, size_t stride, size_t n);
void downscale_row(const uint8_t* a, const uint8_t* b, uint8_t* dst, size_t width);
// The single stride sr serves each pointer in r, so these blocks must come from planes with the
// same stride.
void sad_x4(const uint8_t* a, size_t sa, const uint8_t* const* r, size_t sr, size_t w, size_t h,
            uint32_t* out);
bool same_block(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb, size_t w, size_t h);
void sad4x4_blocks(const uint8_t* a, size_t sa, const uint8_t* b, size_t sb, size_t n,
                   uint32_t* out);

bool quant(const int16_t* coef, const uint16_t* mf, const uint32_t* round, uint32_t shift,
           int32_t limit, int16_t* levels, size_t count);

// Clamps before narrowing, since a plain cast would wrap: 300 gives 255 rather than 44, and -5
// gives 0 rather than 251.
inline uint8_t clip_u8(int32_t x) { return static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x); }

}  // namespace video_encoder::dsp::scalar
