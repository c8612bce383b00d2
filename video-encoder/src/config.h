// config::EncoderConfig: the complete settings record of the H.264 encoder, with presets, tunes
// and the one validate step that makes it consistent.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "error.h"

namespace video_encoder::config {

// Limits that validate holds the record to: the largest picture of H.264's highest level (6.2),
// the largest frame-rate numerator the VUI's 32-bit time_scale (twice it) takes, and the largest
// rounding offset (half a quantisation step, in 64ths).
inline constexpr uint32_t kMaxSide = 16384;
inline constexpr uint64_t kMaxMacroblocks = 139264;
inline constexpr uint32_t kMaxFpsNum = 2147483647;
inline constexpr uint32_t kMaxDeadzone = 32;

// The rate-control mode and its value.
struct RateControl {
  enum class Mode : uint8_t { kCrf = 1, kBitrate };
  Mode mode = Mode::kCrf;
  float crf = 23.0f;          // with kCrf
  uint32_t bitrate_kbps = 0;  // with kBitrate

  bool operator==(const RateControl&) const = default;
};

// The analysis settings, handed to the macroblock encoder as one unit.
struct AnalysisSettings {
  int32_t me_range = 16;
  uint32_t subme = 5;
  uint32_t qpel_passes = 2;
  uint32_t intra_in_inter_lambdas = 0;
  float skip_sad_factor = 16.0f;
  uint32_t mv_range_v = 32;
  uint32_t b_intra_ratio = 24;
  uint32_t p_intra_ratio = 16;
  uint32_t sub_partition_lambdas = 32;
  uint32_t rd_level = 2;
  uint32_t rd_lambda_scale = 16;
  uint32_t small_intra_ratio = 1000;
  float b_direct_sad_factor = 1000.0f;
  uint32_t intra_offer_ratio = 32;
  uint32_t trellis = 0;
  uint32_t trellis_lambda_scale = 16;
  uint32_t i4_mode_lambdas = 24;
  uint32_t i8_mode_lambdas = 8;
  uint32_t i16_penalty_lambdas = 16;
  uint32_t i16_satd_scale = 16;
  uint8_t static_tolerance = 0;
  uint8_t me_method = 2;
  uint8_t me_refine_pred = 0;
  uint8_t skip_near_skips = 0;
  uint8_t neighbour_refs = 0;
  uint8_t b_static_skip = 0;
  uint8_t intra4x4 = 1;
  uint8_t intra8x8 = 1;
  uint8_t small_intra_in_inter = 1;
  uint8_t intra_in_inter = 1;
  uint8_t inter_transform_8x8 = 1;
  uint8_t early_skip = 1;
  uint8_t dct_decimate = 1;
  uint8_t chroma_intra_search = 1;
  uint8_t skip_i4_after_i8 = 0;
  uint8_t p_sub_partitions = 1;
  uint8_t b_sub_partitions = 1;
  uint8_t fast_me_after_first = 0;
  uint8_t intra_rd_in_inter = 1;
  uint8_t b_rd_wide = 1;
  uint8_t rd_only_costly = 0;
  uint8_t b_rd_best_only = 0;
  uint8_t static_skip = 1;
  int32_t me_stop_sad = 0;
  int32_t me_ref0_stop = 0;
  int32_t me_ref_subpel_pct = 0;
  int32_t subpel_skip_div = 0;
  float skip_rd_sad_scale = 1.0e9f;
  int32_t skip_ssd_lambda = 0;
  uint8_t hpel_sad = 0;
  uint8_t part_quick = 0;

  bool operator==(const AnalysisSettings&) const = default;
};

// H.264 profile of the stream.
enum class Profile : uint8_t { kBaseline = 0, kMain = 1, kHigh = 2 };

// Names of the ten presets, fastest first.
inline constexpr std::array<std::string_view, 10> kPresetNames = {
    "ultrafast", "superfast", "veryfast", "faster",   "fast",
    "medium",    "slow",      "slower",   "veryslow", "placebo"};

struct EncoderConfig {
  // Rate control and size.
  RateControl rate_control;
  uint64_t width = 0;
  uint64_t height = 0;

  AnalysisSettings analysis;

  // Frame rate, GOP and stream.
  uint32_t fps_num = 25;
  uint32_t fps_den = 1;
  uint32_t keyint = 250;
  uint32_t refs = 3;
  uint32_t bframes = 3;
  std::array<int32_t, 2> deblock_offsets = {0, 0};
  float aq_strength = 1.0f;
  float qcomp = 0.6f;
  uint32_t min_keyint = 0;
  uint32_t rc_lookahead = 40;
  uint32_t in_flight_quarters = 4;
  std::array<uint32_t, 2> deadzones = {18, 21};
  int32_t chroma_qp_offset = 0;
  float b_budget = 1.2f;
  float b_bias = 0.6f;
  int32_t qp_min = 0;
  int32_t qp_max = 51;
  float ip_ratio = 1.4f;
  float pb_ratio = 1.3f;
  float crf_offset = 0.0f;
  uint32_t param_set_id = 0;
  uint8_t cabac = 1;
  uint8_t deblock = 1;
  uint8_t transform_8x8 = 1;
  uint8_t mbtree = 1;
  uint8_t fast_lookahead = 0;
  uint8_t lazy_hpel = 1;
  uint8_t full_range = 0;
  uint8_t scenecut = 1;
  // Stream syntax beyond the settings above: profile of the parameter sets, and whether SPS and
  // PPS go in front of every IDR picture (else only the first).
  Profile profile = Profile::kHigh;
  uint8_t repeat_headers = 1;
  // Adaptive quantisation mode: 0 off, 1 against a fixed activity level, 2 against the
  // picture's mean activity.
  uint32_t aq_mode = 1;
  // Skipped macroblocks of non-reference B pictures built at once instead of deferred.
  uint8_t full_recon = 0;

  // Defaults with the preset "medium" applied; cannot fail.
  static EncoderConfig make(uint32_t width, uint32_t height);

  // Case-insensitive preset name or its number 0..9 ("+5" too). Fails with
  // "unknown preset '<name as given>'".
  Status apply_preset(std::string_view name);
  // A list of tunes split at "+,-./", applied in order. Fails at the first unknown piece with
  // "unknown tune '<piece in lower case>'"; the pieces before it stay applied.
  Status apply_tune(std::string_view list);
  // Makes the record consistent in place; fails (record unchanged) on a resolution, frame rate or
  // rate-control value the stream cannot carry.
  Status validate();
  // Sets one field by its name in this record (analysis settings by their own name or as
  // "analysis.<name>"); pairs are written "a,b", the profile as a name or 0..2. Fails with
  // "unknown field '<name>'" or "bad value '<value>' for <name>".
  Status set_field(std::string_view name, std::string_view value);

  bool operator==(const EncoderConfig&) const = default;
};

}  // namespace video_encoder::config
