// mb: the record of one coded macroblock, the fifteen macroblock kinds, and the motion
// neighbourhood of the current macroblock with its vector prediction.
#pragma once

#include <array>
#include <cstdint>

namespace video_encoder {

// A motion vector in quarter samples.
struct Mv {
  int16_t x = 0;
  int16_t y = 0;
  bool operator==(const Mv&) const = default;
};

namespace mb {

// Kinds of macroblock; below kP16x16 intra, kPSkip and kBSkip skipped.
enum MbKind : uint8_t {
  kI4x4 = 0,
  kI8x8 = 1,
  kI16x16 = 2,
  kP16x16 = 3,
  kP16x8 = 4,
  kP8x16 = 5,
  kP8x8 = 6,
  kPSkip = 7,
  kBSkip = 8,
  kBDirect = 9,
  kB16x16L0 = 10,
  kB16x16L1 = 11,
  kB16x16Bi = 12,
  kB16x8 = 13,
  kB8x16 = 14,
};

inline bool is_intra(uint8_t kind) { return kind < kP16x16; }
inline bool is_skip(uint8_t kind) { return kind == kPSkip || kind == kBSkip; }

// Reference values of the motion caches.
inline constexpr int8_t kRefUnused = -1;       // present, but intra or not using the list
inline constexpr int8_t kRefUnavailable = -2;  // outside the picture or in another slice

// The motion neighbourhood of one list: 5 rows of 8 cells; row 0 holds the neighbours above,
// column 0 those to the left; the macroblock's 4x4 block (x, y) is at row y + 1, column x + 1.
struct MotionCache {
  std::array<Mv, 40> mv{};
  std::array<int8_t, 40> ref{};

  static constexpr int cell(int x, int y) { return (y + 1) * 8 + x + 1; }
  void reset();
  // Predicted vector (ITU-T H.264 clause 8.4.1.3) of the partition whose top-left 4x4 block is
  // (x, y) and whose size is w x h 4x4 blocks, for reference index ref.
  Mv mvp(int x, int y, int w, int h, int ref) const;
};

}  // namespace mb

namespace enc {

// The record of one coded macroblock, kept for later macroblocks, deblocking and the picture job.
struct MbRecord {
  std::array<std::array<Mv, 16>, 2> mv{};      // per list, 4x4 blocks in raster order
  std::array<uint8_t, 64> mvd{};               // |mvd| per list, block and component
  std::array<int8_t, 16> i4_modes{};           // Intra 4x4/8x8 modes, -1 otherwise
  std::array<uint8_t, 24> nz{};                // TotalCoeff: 16 luma, 4 Cb, 4 Cr
  std::array<std::array<int8_t, 4>, 2> ref{};  // per list and 8x8 partition, -1 unused
  uint32_t cbf_bits = 0;
  int16_t slice_id = 0;
  uint16_t nz_mask = 0;  // luma 4x4 blocks with coefficients, for deblocking
  int8_t qp = 0;
  uint8_t cbp = 0;  // bits 0-3 luma 8x8 blocks, bits 4-5 chroma 0..2
  uint8_t chroma_mode = 0;
  uint8_t kind = 0;
  uint8_t t8x8 = 0;

  // The fresh record of a macroblock about to be coded.
  static MbRecord fresh(int16_t slice_id, int qp);
};

}  // namespace enc
}  // namespace video_encoder
