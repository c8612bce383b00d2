// headers::StreamParams and SliceParams: the sequence- and picture-level values of one stream, and
// the writers of its SPS, PPS, version SEI and slice headers.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "bits.h"
#include "config.h"

namespace video_encoder::headers {

struct StreamParams {
  uint64_t width = 0;
  uint64_t height = 0;
  uint64_t mb_width = 0;
  uint64_t mb_height = 0;
  uint32_t num_ref_frames = 1;
  uint32_t log2_max_frame_num = 5;
  uint32_t poc_type = 2;
  uint32_t log2_max_poc_lsb = 7;
  uint32_t fps_num = 25;
  uint32_t fps_den = 1;
  int32_t deblock_alpha = 0;
  int32_t deblock_beta = 0;
  int32_t chroma_qp_offset = 0;
  int32_t init_qp = 26;
  uint32_t bframes = 0;
  uint32_t param_set_id = 0;
  uint8_t profile_idc = 100;
  uint8_t level_idc = 40;
  bool cabac = true;
  bool transform_8x8 = true;
  bool deblock = true;
  bool weighted_pred = false;
  bool full_range = false;

  // From a validated configuration. b_reference: the middle B picture of each run is kept as a
  // reference (adds one reference frame when bframes >= 2).
  static StreamParams from_config(const config::EncoderConfig& c, bool b_reference = false);
};

// Level rule of ITU-T H.264 Table A-1: the first level whose frame size and macroblock rate limits
// hold; 62 when none does.
uint8_t level_for(uint64_t mbs, double mbs_per_second);

// The version text that the encoder puts in its SEI.
inline constexpr std::string_view kVersionText = "video-encoder 0.1.0 - fast H.264 encoder";

void write_sps(std::vector<uint8_t>& out, const StreamParams& p);
void write_pps(std::vector<uint8_t>& out, const StreamParams& p);
void write_sei_version(std::vector<uint8_t>& out, std::string_view text);

enum SliceKind : uint8_t { kSliceP = 0, kSliceB = 1, kSliceI = 2 };

struct SliceParams {
  std::vector<std::pair<uint32_t, uint32_t>> reorder_l0;
  std::vector<std::pair<uint32_t, uint32_t>> mmco;
  uint32_t first_mb = 0;
  uint32_t frame_num = 0;
  uint32_t idr_pic_id = 0;
  uint32_t poc_lsb = 0;
  uint32_t num_ref_l0 = 1;
  int32_t qp = 26;
  uint32_t cabac_init_idc = 0;
  bool idr = false;
  bool direct_spatial = true;
  uint8_t kind = kSliceI;
  uint8_t nal_ref_idc = 3;
};

// Appends the slice_header() bits; the slice data (or, with CABAC, the alignment) follows.
void write_slice_header(bits::BitWriter& w, const StreamParams& stream, const SliceParams& slice);

}  // namespace video_encoder::headers
