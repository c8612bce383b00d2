// SPS, PPS, SEI and slice header syntax (ITU-T H.264 clauses 7.3.2.1, 7.3.2.2, 7.3.2.3, 7.3.3).
#include "headers.h"

#include <algorithm>
#include <cmath>

namespace video_encoder::headers {
namespace {

// Derives the stream's parameters from the configuration and writes the SPS, PPS, version SEI and
// slice headers bit by bit. StreamParams::from_config fixes the values once, and the writers must
// all be given the same ones, because the slice header's field widths, QP base and optional fields
// follow what the SPS and PPS announced. The parameter sets and the SEI are finished as NAL units,
// while write_slice_header leaves its writer open for the slice data. Fields are written in the
// order the standard's syntax demands, so moving one makes everything after it unreadable.
uint32_t floor_log2(uint32_t v) { return 31 - static_cast<uint32_t>(__builtin_clz(v)); }

}  // namespace

uint8_t level_for(uint64_t mbs, double rate) {
  struct Row {
    uint8_t idc;
    uint32_t max_fs;
    uint32_t max_mbps;
  };
  static constexpr Row kRows[] = {{10, 99, 1485},       {11, 396, 3000},       {12, 396, 6000},
                                  {13, 396, 11880},     {20, 396, 11880},      {21, 792, 19800},
                                  {22, 1620, 20250},    {30, 1620, 40500},     {31, 3600, 108000},
                                  {32, 5120, 216000},   {40, 8192, 245760},    {41, 8192, 245760},
                                  {42, 8704, 522240},   {50, 22080, 589824},   {51, 36864, 983040},
                                  {52, 36864, 2073600}, {62, 139264, 16711680}};
  // Rows run from the lowest level up, and the first that fits wins. 1920x1080 has 8160
  // macroblocks: 30 frames per second give 244800 per second and level 40, 60 give 489600 and
  // level 42.
  for (const Row& r : kRows) {
    if (r.max_fs >= mbs && static_cast<double>(r.max_mbps) >= rate) return r.idc;
  }
  return 62;
}

StreamParams StreamParams::from_config(const config::EncoderConfig& c, bool b_reference) {
  StreamParams p;
  p.width = c.width;
  p.height = c.height;
  p.mb_width = (c.width + 15) / 16;
  p.mb_height = (c.height + 15) / 16;
  if (c.bframes > 0) {
    // B pictures need a reference on either side, hence at least 2, and a B picture kept as
    // reference takes one more. With refs = 1, bframes = 3 and b_reference this gives 3.
    p.num_ref_frames =
        std::min(std::max(c.refs, 2u) + ((c.bframes >= 2 && b_reference) ? 1u : 0u), 16u);
  } else {
    p.num_ref_frames = std::min(c.refs, 16u);
  }
  // The floor of 16 keeps zero away from floor_log2 and makes both field lengths at least the 4
  // that the SPS subtracts. A keyint of 250 gives k = 7, so frame_num has 8 bits (256 values) and
  // the POC field 10.
  const uint32_t k = floor_log2(std::max(c.keyint, 16u));
  p.log2_max_frame_num = std::min(k + 1, 16u);
  // Type 2 derives the output order from the decoding order and needs no POC bits in slices, but
  // it cannot express the reordering of B pictures.
  p.poc_type = c.bframes > 0 ? 0 : 2;
  p.log2_max_poc_lsb = std::min(k + 3, 16u);
  p.fps_num = c.fps_num;
  p.fps_den = c.fps_den;
  p.deblock_alpha = c.deblock_offsets[0];
  p.deblock_beta = c.deblock_offsets[1];
  p.chroma_qp_offset = std::clamp(c.chroma_qp_offset, -12, 12);
  p.init_qp = 26;
  p.bframes = c.bframes;
  p.param_set_id = c.param_set_id;
  switch (c.profile) {
    case config::Profile::kBaseline:
      p.profile_idc = 66;
      break;
    case config::Profile::kMain:
      p.profile_idc = 77;
      break;
    default:
      p.profile_idc = 100;
      break;
  }
  const uint64_t mbs = p.mb_width * p.mb_height;
  const double rate =
      static_cast<double>(c.fps_num) / static_cast<double>(c.fps_den) * static_cast<double>(mbs);
  p.level_idc = level_for(mbs, rate);
  p.cabac = c.cabac != 0;
  p.transform_8x8 = c.transform_8x8 != 0;
  p.deblock = c.deblock != 0;
  // This has to stay false while write_slice_header writes no pred_weight_table, which a P slice
  // must carry once the PPS sets the flag.
  p.weighted_pred = false;
  p.full_range = c.full_range != 0;
  return p;
}

void write_sps(std::vector<uint8_t>& out, const StreamParams& p) {
  bits::BitWriter w(64);
  w.put(8, p.profile_idc);
  // Baseline sets constraint_set0_flag and constraint_set1_flag, Main only constraint_set1_flag,
  // High neither.
  w.put(8, p.profile_idc == 66 ? 0xC0 : p.profile_idc == 77 ? 0x40 : 0x00);
  w.put(8, p.level_idc);
  w.ue(p.param_set_id);
  // These fields exist only for the High profiles; a decoder of profile 66 or 77 would take them
  // for the fields that follow.
  if (p.profile_idc > 99) {
    w.ue(1);           // chroma_format_idc 4:2:0
    w.ue(0);           // bit_depth_luma_minus8
    w.ue(0);           // bit_depth_chroma_minus8
    w.put_bit(false);  // qpprime_y_zero_transform_bypass_flag
    w.put_bit(false);  // seq_scaling_matrix_present_flag
  }
  w.ue(p.log2_max_frame_num - 4);
  w.ue(p.poc_type);
  if (p.poc_type == 0) w.ue(p.log2_max_poc_lsb - 4);
  w.ue(p.num_ref_frames);
  w.put_bit(false);  // gaps_in_frame_num_value_allowed_flag
  w.ue(static_cast<uint32_t>(p.mb_width - 1));
  w.ue(static_cast<uint32_t>(p.mb_height - 1));
  w.put_bit(true);  // frame_mbs_only_flag
  w.put_bit(true);  // direct_8x8_inference_flag
  // In 4:2:0 frames cropping counts in units of two luma samples. A height of 1080 is coded as 68
  // rows of 16 = 1088, so crop_bottom is 4.
  const uint64_t crop_right = (16 * p.mb_width - p.width) / 2;
  const uint64_t crop_bottom = (16 * p.mb_height - p.height) / 2;
  if (crop_right != 0 || crop_bottom != 0) {
    w.put_bit(true);
    w.ue(0);
    w.ue(static_cast<uint32_t>(crop_right));
    w.ue(0);
    w.ue(static_cast<uint32_t>(crop_bottom));
  } else {
    w.put_bit(false);
  }
  w.put_bit(true);   // vui_parameters_present_flag
  w.put_bit(false);  // aspect_ratio_info_present_flag
  w.put_bit(false);  // overscan_info_present_flag
  w.put_bit(true);   // video_signal_type_present_flag
  w.put(3, 5);       // video_format: unspecified
  w.put_bit(p.full_range);
  w.put_bit(true);  // colour_description_present_flag
  w.put(8, 1);      // BT.709 primaries, transfer and matrix
  w.put(8, 1);
  w.put(8, 1);
  w.put_bit(false);  // chroma_loc_info_present_flag
  w.put_bit(true);   // timing_info_present_flag
  // A frame lasts two ticks, hence the doubled time scale: 30000/1001 is written as 1001 and
  // 60000.
  w.put(32, p.fps_den);
  w.put(32, uint64_t{2} * p.fps_num);
  w.put_bit(true);   // fixed_frame_rate_flag
  w.put_bit(false);  // nal_hrd_parameters_present_flag
  w.put_bit(false);  // vcl_hrd_parameters_present_flag
  w.put_bit(false);  // pic_struct_present_flag
  w.put_bit(true);   // bitstream_restriction_flag
  w.put_bit(true);   // motion_vectors_over_pic_boundaries_flag
  w.ue(0);           // max_bytes_per_pic_denom
  w.ue(0);           // max_bits_per_mb_denom
  w.ue(13);          // log2_max_mv_length_horizontal
  w.ue(11);          // log2_max_mv_length_vertical
  // max_num_reorder_frames, then max_dec_frame_buffering, which may not be smaller. That holds
  // because from_config gives at least 2 reference frames whenever there are B pictures.
  w.ue(std::min(p.bframes, 2u));
  w.ue(std::max(p.num_ref_frames, 1u));
  bits::write_nal(out, 0x67, w);
}

void write_pps(std::vector<uint8_t>& out, const StreamParams& p) {
  bits::BitWriter w(32);
  w.ue(p.param_set_id);
  w.ue(p.param_set_id);
  w.put_bit(p.cabac);
  w.put_bit(false);  // bottom_field_pic_order_in_frame_present_flag
  w.ue(0);           // num_slice_groups_minus1
  // One active reference per list is the default that write_slice_header relies on when it leaves
  // out the override.
  w.ue(0);           // num_ref_idx_l0_default_active_minus1
  w.ue(0);           // num_ref_idx_l1_default_active_minus1
  w.put_bit(p.weighted_pred);
  w.put(2, 0);  // weighted_bipred_idc
  w.se(p.init_qp - 26);
  w.se(0);  // pic_init_qs_minus26
  w.se(p.chroma_qp_offset);
  w.put_bit(true);   // deblocking_filter_control_present_flag
  w.put_bit(false);  // constrained_intra_pred_flag
  w.put_bit(false);  // redundant_pic_cnt_present_flag
  // This tail is absent below High, and decoders then infer no 8x8 transform and the same chroma
  // offset for Cr as for Cb.
  if (p.profile_idc >= 100) {
    w.put_bit(p.transform_8x8);
    w.put_bit(false);  // pic_scaling_matrix_present_flag
    w.se(p.chroma_qp_offset);
  }
  bits::write_nal(out, 0x68, w);
}

void write_sei_version(std::vector<uint8_t>& out, std::string_view text) {
  static constexpr uint8_t kUuid[16] = {0x5A, 0x1E, 0x26, 0x4C, 0x9B, 0x0D, 0x4E, 0x11,
                                        0xA7, 0x3C, 0x2D, 0x65, 0x6E, 0x63, 0x30, 0x31};
  bits::BitWriter w(128);
  w.put(8, 5);  // user_data_unregistered
  size_t size = 16 + text.size();
  // The size is coded as 0xFF bytes plus a last byte below 255. 300 gives 0xFF and 45; exactly 255
  // gives 0xFF and 0, which is why the test is >=.
  for (; size >= 255; size -= 255) w.put(8, 0xFF);
  w.put(8, size);
  for (uint8_t b : kUuid) w.put(8, b);
  for (char ch : text) w.put(8, static_cast<uint8_t>(ch));
  bits::write_nal(out, 0x06, w);
}

void write_slice_header(bits::BitWriter& w, const StreamParams& s, const SliceParams& sl) {
  const bool is_b = sl.kind == kSliceB;
  const bool inter = sl.kind == kSliceP || is_b;
  w.ue(sl.first_mb);
  // Slice types 5 to 7 also promise that every slice of the picture has this same type.
  w.ue(sl.kind + 5u);
  w.ue(s.param_set_id);
  if (s.log2_max_frame_num > 0) {
    // frame_num is sent modulo its field size: with 8 bits, 300 is sent as 44.
    w.put(s.log2_max_frame_num, sl.frame_num & ((1u << s.log2_max_frame_num) - 1));
  }
  if (sl.idr) w.ue(sl.idr_pic_id);
  if (s.poc_type == 0 && s.log2_max_poc_lsb > 0) {
    w.put(s.log2_max_poc_lsb, sl.poc_lsb & ((1u << s.log2_max_poc_lsb) - 1));
  }
  if (is_b) w.put_bit(sl.direct_spatial);
  if (inter) {
    // A P slice with one reference matches the PPS default. A B slice always overrides, and its
    // list 1 count is fixed at one by the ue(0) below.
    if (sl.num_ref_l0 <= 1 && !is_b) {
      w.put_bit(false);
    } else {
      w.put_bit(true);
      w.ue(sl.num_ref_l0 > 0 ? sl.num_ref_l0 - 1 : 0);
      if (is_b) w.ue(0);
    }
    if (!sl.reorder_l0.empty()) {
      w.put_bit(true);
      for (const auto& [idc, value] : sl.reorder_l0) {
        w.ue(idc);
        w.ue(value);
      }
      // 3 ends the list of modifications, so it must not occur as an idc in reorder_l0. Values go
      // out unchanged and have to be in coded form already.
      w.ue(3);
    } else {
      w.put_bit(false);
    }
    if (is_b) w.put_bit(false);  // ref_pic_list_modification_flag_l1
  }
  if (sl.nal_ref_idc != 0) {
    if (sl.idr) {
      w.put_bit(false);  // no_output_of_prior_pics_flag
      w.put_bit(false);  // long_term_reference_flag
    } else if (!sl.mmco.empty()) {
      w.put_bit(true);
      // Each operation is written with exactly one operand, so mmco may hold 1, 2, 4 or 6, but not
      // 3 (two operands) or 5 (none). The 0 below ends the list; with no list, the flag selects
      // the sliding window.
      for (const auto& [op, value] : sl.mmco) {
        w.ue(op);
        w.ue(value);
      }
      w.ue(0);
    } else {
      w.put_bit(false);
    }
  }
  if (s.cabac && inter) w.ue(sl.cabac_init_idc);
  // The PPS carries the same init_qp, so the decoder adds it back: QP 30 against 26 is sent as 4.
  w.se(sl.qp - s.init_qp);
  if (s.deblock) {
    // 0 turns the filter on and the two offsets follow, in the standard's halved units. The 1 in
    // the other branch turns it off and must have no offsets after it.
    w.ue(0);
    w.se(s.deblock_alpha);
    w.se(s.deblock_beta);
  } else {
    w.ue(1);
  }
}

}  // namespace video_encoder::headers
