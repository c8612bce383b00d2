// Constant tables of the CABAC engine: context initialisation, rangeTabLPS and the state
// transitions (ITU-T H.264 clause 9.3), and the bin costs used for rate estimates.
#pragma once

#include <array>
#include <cstdint>

namespace video_encoder::cabac {

inline constexpr int kContexts = 460;

// (m, n) by ctxIdx: the I-slice table and the cabac_init_idc 0 table.
extern const int8_t kInitI[kContexts][2];
extern const int8_t kInitIdc0[kContexts][2];

// rangeTabLPS[pStateIdx][(range >> 6) & 3] (Table 9-44).
inline constexpr uint8_t kRangeLps[64][4] = {
    {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205},
    {116, 142, 169, 195}, {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166},
    {95, 116, 137, 158},  {90, 110, 130, 150},  {85, 104, 123, 142},  {81, 99, 117, 135},
    {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},   {66, 80, 95, 110},
    {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
    {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},
    {41, 50, 59, 69},     {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},
    {33, 41, 48, 56},     {32, 39, 46, 53},     {30, 37, 43, 50},     {29, 35, 41, 48},
    {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},     {23, 28, 33, 39},
    {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
    {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},
    {14, 18, 21, 24},     {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},
    {12, 14, 17, 20},     {11, 14, 16, 19},     {11, 13, 15, 18},     {10, 12, 15, 17},
    {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},      {8, 10, 12, 14},
    {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
    {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9},         {2, 2, 2, 2}};

namespace detail {
inline constexpr uint8_t kTransLps[64] = {
    0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12, 13, 13, 15, 15, 16, 16,
    18, 18, 19, 19, 21, 21, 22, 22, 23, 24, 24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30,
    31, 32, 32, 33, 33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63};
constexpr std::array<uint8_t, 128> make_next(bool lps) {
  std::array<uint8_t, 128> t{};
  for (int s = 0; s < 128; ++s) {
    const int p = s >> 1, mps = s & 1;
    t[s] = static_cast<uint8_t>(lps ? (kTransLps[p] << 1 | (p == 0 ? 1 - mps : mps))
                                    : (s < 124 ? s + 2 : s));
  }
  return t;
}
}  // namespace detail

// Next packed state (pStateIdx << 1 | valMPS) after an MPS and after an LPS (Table 9-45).
inline constexpr std::array<uint8_t, 128> kNextMps = detail::make_next(false);
inline constexpr std::array<uint8_t, 128> kNextLps = detail::make_next(true);

// Bin cost in 1/256 bit by pStateIdx p: [2p] for the LPS, [2p + 1] for the MPS;
// round(-256 log2 pLPS) and round(-256 log2 (1 - pLPS)) with pLPS(p) = 0.5 a^p,
// a = (0.01875 / 0.5)^(1/63).
inline constexpr uint16_t BIN_COST[128] = {
    256,  256, 275,  238, 294,  221, 314,  206, 333,  192, 352,  180, 371,  168, 391,  157,
    410,  148, 429,  139, 448,  130, 468,  122, 487,  115, 506,  108, 525,  102, 545,  96,
    564,  90,  583,  85,  602,  80,  622,  76,  641,  72,  660,  68,  679,  64,  699,  60,
    718,  57,  737,  54,  756,  51,  776,  48,  795,  46,  814,  43,  833,  41,  853,  39,
    872,  37,  891,  35,  910,  33,  930,  31,  949,  29,  968,  28,  987,  26,  1007, 25,
    1026, 24,  1045, 22,  1064, 21,  1084, 20,  1103, 19,  1122, 18,  1141, 17,  1161, 16,
    1180, 15,  1199, 15,  1218, 14,  1238, 13,  1257, 12,  1276, 12,  1295, 11,  1315, 11,
    1334, 10,  1353, 10,  1372, 9,   1392, 9,   1411, 8,   1430, 8,   1449, 7,   1469, 7};

struct Est {
  uint16_t cost;
  uint16_t next;
};

namespace detail {
constexpr std::array<std::array<Est, 2>, 128> make_est() {
  std::array<std::array<Est, 2>, 128> t{};
  for (int s = 0; s < 128; ++s) {
    for (int b = 0; b < 2; ++b) {
      const bool mps = b == (s & 1);
      t[s][b] = Est{BIN_COST[2 * (s >> 1) + (mps ? 1 : 0)], mps ? kNextMps[s] : kNextLps[s]};
    }
  }
  return t;
}
}  // namespace detail

// Cost and next state of coding bin b in packed state s: EST[s][b].
inline constexpr std::array<std::array<Est, 2>, 128> EST = detail::make_est();

}  // namespace video_encoder::cabac
