// Presets, tunes and validation of the encoder configuration.
#include "config.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <type_traits>

namespace video_encoder::config {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Preset number for a name, or -1.
int preset_index(std::string_view name) {
  std::string_view digits = name;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (!digits.empty() &&
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Leading zeros are allowed; any value of 10 or more is unknown.
    size_t first = digits.find_first_not_of('0');
    if (first == std::string_view::npos) return 0;
    digits.remove_prefix(first);
    if (digits.size() > 1) return -1;
    return digits[0] - '0';
  }
  const std::string l = lower(name);
  for (size_t i = 0; i < kPresetNames.size(); ++i) {
    if (l == kPresetNames[i]) return static_cast<int>(i);
  }
  return -1;
}

void apply_preset_index(EncoderConfig& c, int p) {
  // Reset the preset-controlled fields to the base, then change them per preset.
  c.analysis = AnalysisSettings{};
  AnalysisSettings& a = c.analysis;
  static constexpr int32_t kMeRange[10] = {16, 16, 16, 16, 16, 16, 16, 24, 32, 32};
  static constexpr uint32_t kSubme[10] = {0, 1, 2, 3, 5, 5, 6, 6, 6, 6};
  static constexpr uint32_t kQpel[10] = {2, 1, 2, 2, 2, 2, 2, 2, 4, 4};
  static constexpr uint32_t kIntraInInter[10] = {24, 16, 24, 0, 0, 0, 0, 0, 0, 0};
  static constexpr uint32_t kRdLevel[10] = {0, 0, 1, 1, 1, 2, 2, 2, 2, 2};
  static constexpr uint32_t kRefs[10] = {1, 2, 2, 2, 2, 3, 4, 6, 8, 8};
  static constexpr uint32_t kLookahead[10] = {0, 0, 10, 20, 30, 40, 40, 40, 40, 40};
  static constexpr uint8_t kMeMethod[10] = {0, 0, 1, 1, 2, 2, 2, 2, 2, 2};
  a.me_range = kMeRange[p];
  a.subme = kSubme[p];
  a.qpel_passes = kQpel[p];
  a.intra_in_inter_lambdas = kIntraInInter[p];
  // A skip is tried (its residual quantised) before any search while its SAD is under this many
  // quantiser steps' worth: a reference's own coding noise on still or moved text puts the SAD
  // of a right skip at up to four times 16 steps (the screen clip at medium: 29% less time at a
  // slightly lower BD-rate; noisy camera-like content up to 2.5% more bits at 5-15% less time).
  a.skip_sad_factor = p == 0 ? 32.0f : 64.0f;
  a.mv_range_v = p == 2 ? 48 : 32;
  a.rd_level = kRdLevel[p];
  a.small_intra_ratio = p == 2 ? 16 : 1000;
  a.trellis = p >= 6 ? 2 : 0;
  a.i16_penalty_lambdas = p <= 1 ? 4 : 16;
  a.me_method = kMeMethod[p];
  const uint8_t not_ultrafast = p == 0 ? 0 : 1;
  a.intra8x8 = not_ultrafast;
  a.small_intra_in_inter = not_ultrafast;
  a.inter_transform_8x8 = not_ultrafast;
  a.early_skip = p == 9 ? 0 : 1;
  a.skip_i4_after_i8 = p <= 1 ? 1 : 0;
  a.p_sub_partitions = p >= 3 ? 1 : 0;
  a.b_sub_partitions = p >= 2 ? 1 : 0;
  // Up to medium, references after the first are searched near the first one's vector (the
  // screen clip at medium: a quarter of the time, and no bits lost).
  a.fast_me_after_first = (p >= 2 && p <= 5) ? 1 : 0;
  // From faster to medium an integer search stops at a start whose SAD is at most 1 a sample,
  // and other references refine to quarter samples only within 10% of the first's cost (medium:
  // a tenth less time, the same BD-rate).
  if (p >= 3 && p <= 5) {
    a.me_stop_sad = 256;
    a.me_ref_subpel_pct = 10;
  }
  a.intra_rd_in_inter = (p == 2 || p == 3) ? 0 : 1;
  a.rd_only_costly = (p == 2 || p == 3) ? 1 : 0;
  a.static_skip = not_ultrafast;
  c.refs = kRefs[p];
  c.bframes = p == 0 ? 0 : 3;
  c.aq_strength = p == 0 ? 0.0f : 1.0f;
  c.rc_lookahead = kLookahead[p];
  c.deadzones = p == 0 ? std::array<uint32_t, 2>{14, 12} : std::array<uint32_t, 2>{18, 21};
  c.cabac = not_ultrafast;
  c.deblock = not_ultrafast;
  c.transform_8x8 = not_ultrafast;
  c.mbtree = p >= 2 ? 1 : 0;
  c.fast_lookahead = p == 0 ? 1 : 0;
  c.scenecut = not_ultrafast;
}

bool apply_one_tune(EncoderConfig& c, const std::string& t, uint64_t pixels) {
  AnalysisSettings& a = c.analysis;
  if (t == "film") {
    c.deblock_offsets = {-1, -1};
  } else if (t == "psnr") {
    c.aq_strength = 0.0f;
  } else if (t == "ssim") {
  } else if (t == "grain") {
    c.deblock_offsets = {-2, -2};
    c.aq_strength = 0.5f;
    a.dct_decimate = 0;
  } else if (t == "screen") {
    // Text edges are the picture: the deblocking filter smooths them as little as for stills.
    c.deblock_offsets = {-3, -3};
    a.skip_sad_factor = 48.0f;
    a.static_tolerance = 1;
    a.me_refine_pred = 1;
    a.skip_near_skips = 1;
    a.b_static_skip = 1;
    a.b_rd_best_only = 1;
    a.b_sub_partitions = 0;
    c.ip_ratio = 1.5f;
    c.pb_ratio = 1.2f;
    a.i4_mode_lambdas = 32;
    // Text is the busiest content of a screen and the last to be quantised coarser: adaptive
    // quantisation at a third of its strength, against the picture's own mean activity. The
    // rate factor offsets keep a CRF at the common scale's bit rate.
    c.aq_strength *= 0.3f;
    c.aq_mode = 2;
    // Still text outlives the usual lookahead: MB-tree sees 20 pictures ahead at least (none
    // stays none), so that what stays on screen is coded once and well.
    if (c.rc_lookahead > 0) c.rc_lookahead = std::max(c.rc_lookahead, 20u);
    if (pixels > 2'500'000) {
      c.refs = 3;
      a.intra_offer_ratio = 24;
      c.crf_offset = 2.92f;
    } else {
      if (c.refs > 1) c.refs = std::max(c.refs, 3u);  // a single reference stays single
      c.bframes = 8;
      c.b_budget = 1.9f;
      a.neighbour_refs = 1;
      c.crf_offset = 2.0f;
    }
  } else if (t == "animation") {
    c.deblock_offsets = {1, 1};
    if (c.refs > 1) c.refs *= 2;
  } else if (t == "stillimage") {
    c.deblock_offsets = {-3, -3};
    c.aq_strength = 1.2f;
  } else if (t == "fastdecode") {
    c.cabac = 0;
    c.deblock = 0;
  } else if (t == "zerolatency") {
    c.bframes = 0;
  } else if (t == "screen_exact") {
    c.deblock_offsets = {-1, -1};
    a.skip_sad_factor *= 1.5f;
  } else {
    return false;
  }
  return true;
}

}  // namespace

EncoderConfig EncoderConfig::make(uint32_t width, uint32_t height) {
  EncoderConfig c;
  c.width = width;
  c.height = height;
  apply_preset_index(c, 5);
  return c;
}

Status EncoderConfig::apply_preset(std::string_view name) {
  const int p = preset_index(name);
  if (p < 0) return Error::invalid_argument("unknown preset '" + std::string(name) + "'");
  apply_preset_index(*this, p);
  return {};
}

Status EncoderConfig::apply_tune(std::string_view list) {
  const uint64_t pixels = width * height;
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t end = list.find_first_of("+,-./", pos);
    if (end == std::string_view::npos) end = list.size();
    if (end > pos) {
      const std::string piece = lower(list.substr(pos, end - pos));
      if (!apply_one_tune(*this, piece, pixels)) {
        return Error::invalid_argument("unknown tune '" + piece + "'");
      }
    }
    pos = end + 1;
  }
  return {};
}

Status EncoderConfig::validate() {
  if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0) {
    return Error::invalid_argument("invalid resolution " + std::to_string(width) + "x" +
                                   std::to_string(height) + " (must be even and non-zero)");
  }
  // The largest picture of H.264's highest level; beyond it the stream is out of every level and
  // the picture buffers alone run to gigabytes.
  const uint64_t mbs = uint64_t{(width + 15) / 16} * ((height + 15) / 16);
  if (width > kMaxSide || height > kMaxSide || mbs > kMaxMacroblocks) {
    return Error::invalid_argument("invalid resolution " + std::to_string(width) + "x" +
                                   std::to_string(height) + " (at most " +
                                   std::to_string(kMaxSide) + " pixels a side and " +
                                   std::to_string(kMaxMacroblocks) + " macroblocks)");
  }
  // The VUI's time_scale is twice the numerator in 32 bits.
  if (fps_num > kMaxFpsNum) {
    return Error::invalid_argument("invalid frame rate " + std::to_string(fps_num) + "/" +
                                   std::to_string(fps_den) + " (the numerator must be at most " +
                                   std::to_string(kMaxFpsNum) + ")");
  }
  if (rate_control.mode == RateControl::Mode::kCrf &&
      !(rate_control.crf >= 0.0f && rate_control.crf <= 51.0f)) {
    return Error::invalid_argument("invalid CRF " + std::to_string(rate_control.crf) +
                                   " (0 to 51)");
  }
  if (rate_control.mode == RateControl::Mode::kBitrate && rate_control.bitrate_kbps == 0) {
    return Error::invalid_argument("invalid bit rate 0 kbit/s (must be above 0)");
  }
  if (!transform_8x8) {
    analysis.intra8x8 = 0;
    analysis.inter_transform_8x8 = 0;
  }
  if (keyint == 0) keyint = 1;
  refs = std::clamp<uint32_t>(refs, 1, 16);
  if (min_keyint == 0) {
    min_keyint =
        keyint < 10 ? 1 : std::min(keyint / 10, std::max(1u, fps_num / std::max(fps_den, 1u)));
  }
  qcomp = std::clamp(qcomp, 0.0f, 1.0f);
  if (rc_lookahead == 0) mbtree = 0;
  qp_min = std::clamp(qp_min, 0, 51);
  qp_max = std::max(std::min(qp_max, 51), qp_min);
  param_set_id = std::min(param_set_id, 31u);
  for (int32_t& o : deblock_offsets) o = std::clamp(o, -6, 6);
  analysis.subme = std::min(analysis.subme, 7u);
  // Bounds that keep the motion search inside the padded reference planes and its arithmetic in
  // range, and the pictures held for a B run few.
  analysis.mv_range_v = std::min(analysis.mv_range_v, 1024u);
  analysis.qpel_passes = std::min(analysis.qpel_passes, 16u);
  bframes = std::min(bframes, 16u);
  if (analysis.me_range < 5) analysis.me_range = 4;
  if (analysis.me_range > 64) analysis.me_range = 64;
  if (fps_num == 0 || fps_den == 0) {
    fps_num = 25;
    fps_den = 1;
  }
  // A rounding offset above half a step only moves levels away from the nearer one, and far
  // above it the levels leave the range the quantiser's arithmetic is exact for.
  for (uint32_t& d : deadzones) d = std::min(d, kMaxDeadzone);
  // The syntax the parameter sets announce must be legal in the chosen profile: Baseline has
  // neither CABAC nor B slices, only High has the 8x8 transform.
  if (profile == Profile::kBaseline) {
    cabac = 0;
    bframes = 0;
  }
  // H.264 holds at most 16 reference frames, and a B run of two or more keeps one of its B
  // pictures as a reference besides the anchors.
  if (bframes >= 2) refs = std::min(refs, 15u);
  if (profile != Profile::kHigh) {
    transform_8x8 = 0;
    analysis.intra8x8 = 0;
    analysis.inter_transform_8x8 = 0;
  }
  return {};
}

}  // namespace video_encoder::config

namespace video_encoder::config {
namespace {

bool parse_number(std::string_view v, long double* out) {
  if (v.empty() || v.size() > 40) return false;
  const std::string text(v);
  char* end = nullptr;
  errno = 0;
  const long double d = std::strtold(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(d)) return false;
  *out = d;
  return true;
}

template <class T>
bool parse_value(std::string_view v, T* out) {
  if constexpr (std::is_same_v<T, float>) {
    long double d;
    if (!parse_number(v, &d) || std::fabs(d) > 3.0e38L) return false;
    *out = static_cast<float>(d);
    return true;
  } else {
    long double d;
    if (!parse_number(v, &d) || d != std::floor(d)) return false;
    if (d < static_cast<long double>(std::numeric_limits<T>::min()) ||
        d > static_cast<long double>(std::numeric_limits<T>::max()))
      return false;
    *out = static_cast<T>(d);
    return true;
  }
}

template <class T, size_t N>
bool parse_value(std::string_view v, std::array<T, N>* out) {
  std::array<T, N> r{};
  for (size_t i = 0; i < N; ++i) {
    const size_t comma = v.find(',');
    if ((i + 1 < N) != (comma != std::string_view::npos)) return false;
    if (!parse_value(v.substr(0, comma), &r[i])) return false;
    if (comma != std::string_view::npos) v.remove_prefix(comma + 1);
  }
  *out = r;
  return true;
}

bool parse_value(std::string_view v, Profile* out) {
  const std::string l = lower(v);
  if (l == "baseline" || l == "0") {
    *out = Profile::kBaseline;
  } else if (l == "main" || l == "1") {
    *out = Profile::kMain;
  } else if (l == "high" || l == "2") {
    *out = Profile::kHigh;
  } else {
    return false;
  }
  return true;
}

}  // namespace

Status EncoderConfig::set_field(std::string_view name, std::string_view value) {
  std::string_view key = name;
  if (key.substr(0, 9) == "analysis.") key.remove_prefix(9);
  bool known = false, parsed = false;
  auto field = [&](std::string_view n, auto* target) {
    if (known || key != n) return;
    known = true;
    parsed = parse_value(value, target);
  };
  AnalysisSettings& a = analysis;
#define VENC_FIELD(obj, f) field(#f, &obj.f)
  VENC_FIELD(a, me_range);
  VENC_FIELD(a, subme);
  VENC_FIELD(a, qpel_passes);
  VENC_FIELD(a, intra_in_inter_lambdas);
  VENC_FIELD(a, skip_sad_factor);
  VENC_FIELD(a, mv_range_v);
  VENC_FIELD(a, b_intra_ratio);
  VENC_FIELD(a, p_intra_ratio);
  VENC_FIELD(a, sub_partition_lambdas);
  VENC_FIELD(a, rd_level);
  VENC_FIELD(a, rd_lambda_scale);
  VENC_FIELD(a, small_intra_ratio);
  VENC_FIELD(a, b_direct_sad_factor);
  VENC_FIELD(a, intra_offer_ratio);
  VENC_FIELD(a, trellis);
  VENC_FIELD(a, trellis_lambda_scale);
  VENC_FIELD(a, i4_mode_lambdas);
  VENC_FIELD(a, i8_mode_lambdas);
  VENC_FIELD(a, i16_penalty_lambdas);
  VENC_FIELD(a, i16_satd_scale);
  VENC_FIELD(a, static_tolerance);
  VENC_FIELD(a, me_method);
  VENC_FIELD(a, me_refine_pred);
  VENC_FIELD(a, skip_near_skips);
  VENC_FIELD(a, neighbour_refs);
  VENC_FIELD(a, b_static_skip);
  VENC_FIELD(a, intra4x4);
  VENC_FIELD(a, intra8x8);
  VENC_FIELD(a, small_intra_in_inter);
  VENC_FIELD(a, intra_in_inter);
  VENC_FIELD(a, inter_transform_8x8);
  VENC_FIELD(a, early_skip);
  VENC_FIELD(a, dct_decimate);
  VENC_FIELD(a, chroma_intra_search);
  VENC_FIELD(a, skip_i4_after_i8);
  VENC_FIELD(a, p_sub_partitions);
  VENC_FIELD(a, b_sub_partitions);
  VENC_FIELD(a, fast_me_after_first);
  VENC_FIELD(a, intra_rd_in_inter);
  VENC_FIELD(a, b_rd_wide);
  VENC_FIELD(a, rd_only_costly);
  VENC_FIELD(a, b_rd_best_only);
  VENC_FIELD(a, static_skip);
  VENC_FIELD(a, me_stop_sad);
  VENC_FIELD(a, me_ref0_stop);
  VENC_FIELD(a, me_ref_subpel_pct);
  VENC_FIELD(a, subpel_skip_div);
  VENC_FIELD(a, skip_rd_sad_scale);
  VENC_FIELD(a, skip_ssd_lambda);
  VENC_FIELD(a, hpel_sad);
  VENC_FIELD(a, part_quick);
  VENC_FIELD((*this), width);
  VENC_FIELD((*this), height);
  VENC_FIELD((*this), fps_num);
  VENC_FIELD((*this), fps_den);
  VENC_FIELD((*this), keyint);
  VENC_FIELD((*this), refs);
  VENC_FIELD((*this), bframes);
  VENC_FIELD((*this), deblock_offsets);
  VENC_FIELD((*this), aq_strength);
  VENC_FIELD((*this), qcomp);
  VENC_FIELD((*this), min_keyint);
  VENC_FIELD((*this), rc_lookahead);
  VENC_FIELD((*this), in_flight_quarters);
  VENC_FIELD((*this), deadzones);
  VENC_FIELD((*this), chroma_qp_offset);
  VENC_FIELD((*this), b_budget);
  VENC_FIELD((*this), b_bias);
  VENC_FIELD((*this), qp_min);
  VENC_FIELD((*this), qp_max);
  VENC_FIELD((*this), ip_ratio);
  VENC_FIELD((*this), pb_ratio);
  VENC_FIELD((*this), crf_offset);
  VENC_FIELD((*this), param_set_id);
  VENC_FIELD((*this), cabac);
  VENC_FIELD((*this), deblock);
  VENC_FIELD((*this), transform_8x8);
  VENC_FIELD((*this), mbtree);
  VENC_FIELD((*this), fast_lookahead);
  VENC_FIELD((*this), lazy_hpel);
  VENC_FIELD((*this), full_range);
  VENC_FIELD((*this), scenecut);
  VENC_FIELD((*this), profile);
  VENC_FIELD((*this), repeat_headers);
  VENC_FIELD((*this), aq_mode);
  VENC_FIELD((*this), full_recon);
  VENC_FIELD(rate_control, crf);
  VENC_FIELD(rate_control, bitrate_kbps);
#undef VENC_FIELD
  if (!known) return Error::invalid_argument("unknown field '" + std::string(name) + "'");
  if (!parsed) {
    return Error::invalid_argument("bad value '" + std::string(value) + "' for " +
                                   std::string(name));
  }
  return {};
}

}  // namespace video_encoder::config
