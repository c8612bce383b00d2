// Bit writer, NAL escaping, parameter sets and slice headers, read back by FFmpeg.
#include "headers.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "bits.h"
#include "test_util.h"

namespace video_encoder {
namespace {

using Bytes = std::vector<uint8_t>;

// The writer gathers bits in a 64-bit accumulator and bytes() shows only what has left it. Putting
// an empty byte run pushes out the rest; without it a short stream would read as empty.
Bytes finish(bits::BitWriter& w) {
  w.put_bytes({});
  return w.bytes();
}

// The written bits as a string of 0 and 1, for short codes.
std::string bit_string(void (*write)(bits::BitWriter&)) {
  bits::BitWriter w;
  write(w);
  return test::bits_of(w);
}

// ue(v) writes v + 1 in binary behind one zero fewer than it has digits: 3 becomes 4, 100, and so
// 00100. se(v) first maps a positive v to 2v - 1 and the others to -2v: -3 becomes 6, then 7, and
// so 00111.
TEST(BitWriter, ExpGolombCodes) {
  EXPECT_EQ(bit_string([](bits::BitWriter& w) { w.ue(0); }), "1");
  EXPECT_EQ(bit_string([](bits::BitWriter& w) { w.ue(3); }), "00100");
  EXPECT_EQ(bit_string([](bits::BitWriter& w) { w.se(-1); }), "011");
  EXPECT_EQ(bit_string([](bits::BitWriter& w) { w.se(1); }), "010");
  EXPECT_EQ(bit_string([](bits::BitWriter& w) { w.se(0); }), "1");
  EXPECT_EQ(bit_string([](bits::BitWriter& w) { w.se(-3); }), "00111");
  // Large code numbers go through the two-step form: 0xFFFF and 2^32 - 1.
  bits::BitWriter w;
  w.ue(0xFFFF);
  EXPECT_EQ(w.bit_count(), 33u);
  // Here v + 1 is 2^32, which would wrap to 0 in 32 bits. It has 33 digits, so 32 zeros lead and
  // the code takes 65 bits, more than one accumulator holds.
  w.ue(0xFFFFFFFFu);
  EXPECT_EQ(w.bit_count(), 33u + 65u);
  const Bytes b = finish(w);
  // 0xFFFF + 1 = 0x10000: 16 zeros, then 1 and 16 zeros.
  EXPECT_EQ(b[0], 0x00);
  EXPECT_EQ(b[1], 0x00);
  EXPECT_EQ(b[2], 0x80);
}

TEST(BitWriter, AccumulatorAndTrailingBits) {
  {
    bits::BitWriter w;
    w.rbsp_trailing();
    EXPECT_EQ(finish(w), Bytes{0x80});
  }
  {
    bits::BitWriter w;
    // Seven bits 1010101 followed by the stop bit 1 fill the byte exactly: 10101011 is 0xAB, with
    // no zero padding.
    w.put(7, 0x55);
    w.rbsp_trailing();
    EXPECT_EQ(finish(w), Bytes{0xAB});
  }
  {
    bits::BitWriter w;
    // Exactly 64 bits leave the accumulator at once. The single bit after them stays inside, so
    // the size remains 8 until 63 more bits complete the second word, whose top bit makes byte 8
    // equal 0x80.
    w.put(64, 0x0123456789ABCDEFull);
    EXPECT_EQ(w.bytes().size(), 8u);
    w.put(1, 1);
    EXPECT_EQ(w.bytes().size(), 8u);
    w.put(63, 0);
    EXPECT_EQ(w.bytes().size(), 16u);
    EXPECT_EQ(w.bytes()[0], 0x01);
    EXPECT_EQ(w.bytes()[8], 0x80);
  }
  {
    // 60 bits, then trailing bits with only 4 free positions: the whole accumulator goes out.
    bits::BitWriter w;
    w.put(60, 0);
    w.rbsp_trailing();
    EXPECT_EQ(finish(w), (Bytes{0, 0, 0, 0, 0, 0, 0, 0x08}));
  }
  {
    // A value wider than n contributes only its low n bits.
    bits::BitWriter w;
    // Only the low nibble 3 may arrive; bits left over from 0xFF3 would otherwise spill into
    // positions written earlier.
    w.put(4, 0xFF3);
    w.put(4, 0);
    EXPECT_EQ(finish(w), Bytes{0x30});
  }
}

// After two zero bytes, a byte of 3 or less gets a 3 in front, so that no start code can appear
// inside a unit. The inserted 3 restarts the zero count: four zeros become 0 0 3 0 0, with one
// insertion and not two.
TEST(Nal, EmulationPrevention) {
  const std::vector<std::pair<Bytes, Bytes>> cases = {
      {{0, 0, 0, 0}, {0, 0, 3, 0, 0}},
      {{0, 0, 4}, {0, 0, 4}},
      {{0, 0, 3}, {0, 0, 3, 3}},
      {{0, 0, 1, 0, 0, 2}, {0, 0, 3, 1, 0, 0, 3, 2}},
      {{0, 0}, {0, 0}},
      {{5, 0, 0, 0, 7, 7, 0, 0}, {5, 0, 0, 3, 0, 7, 7, 0, 0}},
      {{1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
      {{}, {}},
  };
  for (const auto& [in, want] : cases) {
    // The destination starts with a NAL header byte to show that escape_into appends and leaves
    // what is already there alone.
    Bytes dst = {0x65};
    bits::escape_into(dst, in);
    Bytes expect = {0x65};
    expect.insert(expect.end(), want.begin(), want.end());
    EXPECT_EQ(dst, expect);
  }
  // Randomised against a byte-by-byte reference.
  std::mt19937 rng(test::test_seed());
  for (int round = 0; round < 200; ++round) {
    Bytes in(rng() % 64);
    // Values stay within 0 to 4 and nearly half are zero, so runs that need escaping are frequent
    // and 4, the first value that needs none, follows zeros as well.
    for (uint8_t& b : in) b = (rng() % 3 == 0) ? 0 : static_cast<uint8_t>(rng() % 5);
    Bytes ref;
    int zeros = 0;
    for (uint8_t b : in) {
      if (zeros >= 2 && b <= 3) {
        ref.push_back(3);
        zeros = 0;
      }
      ref.push_back(b);
      // Counts the current byte after any insertion: a zero that was just escaped is already the
      // first of a new run.
      zeros = b == 0 ? zeros + 1 : 0;
    }
    Bytes dst;
    bits::escape_into(dst, in);
    ASSERT_EQ(dst, ref);
  }
}

TEST(StreamParams, LevelsCroppingAndReordering) {
  struct Case {
    uint32_t w, h, fps;
    uint8_t level;
  };
  // level_idc is ten times the level. 1920x1080 is 120 * 68 = 8160 macroblocks, at 30 frames
  // 244800 a second, just within level 4.0, while 60 frames need 4.2. The 16384x16384 picture
  // exceeds the limits of every level and gets 62, the highest of the cases.
  for (const Case& c :
       {Case{1920, 1080, 30, 40}, Case{1920, 1080, 60, 42}, Case{3840, 2160, 30, 51},
        Case{176, 144, 15, 10}, Case{16384, 16384, 60, 62}}) {
    auto cfg = config::EncoderConfig::make(c.w, c.h);
    cfg.fps_num = c.fps;
    EXPECT_EQ(headers::StreamParams::from_config(cfg).level_idc, c.level) << c.w << "x" << c.h;
  }
  auto cfg = config::EncoderConfig::make(1920, 1080);
  headers::StreamParams p = headers::StreamParams::from_config(cfg);
  // 1080 / 16 is 67.5, rounded up to 68 rows; the surplus lines are cropped.
  EXPECT_EQ(p.mb_height, 68u);
  EXPECT_EQ(p.num_ref_frames, 3u);
  EXPECT_EQ(p.poc_type, 0u);
  EXPECT_EQ(p.log2_max_frame_num, 8u);
  EXPECT_EQ(p.log2_max_poc_lsb, 10u);
  EXPECT_EQ(headers::StreamParams::from_config(cfg, true).num_ref_frames, 4u);
  // Without B pictures the output order is the decoding order, so type 2 is enough and slices
  // carry no order count bits. With one B picture the reference count rises to 2 even though refs
  // is 1, as a B picture predicts from both sides.
  cfg.bframes = 0;
  cfg.refs = 1;
  p = headers::StreamParams::from_config(cfg);
  EXPECT_EQ(p.poc_type, 2u);
  EXPECT_EQ(p.num_ref_frames, 1u);
  cfg.bframes = 1;
  EXPECT_EQ(headers::StreamParams::from_config(cfg).num_ref_frames, 2u);
}

// The payload is a 16-byte identifier and 240 characters, 256 bytes in all. SEI sizes are written
// as 0xFF for each full 255 plus a remainder, here 0xFF 0x01. The last byte 0x80 is the trailing
// stop bit of an aligned payload.
TEST(Sei, PayloadSizeOverOneByte) {
  Bytes out;
  headers::write_sei_version(out, std::string(240, 'x'));
  ASSERT_GE(out.size(), 8u);
  EXPECT_EQ((Bytes{out.begin(), out.begin() + 8}), (Bytes{0, 0, 0, 1, 0x06, 0x05, 0xFF, 0x01}));
  EXPECT_EQ(out.back(), 0x80);
}

// Field values that FFmpeg's trace_headers printed, by name, in order of appearance.
std::multimap<std::string, int64_t> trace(const std::string& path) {
  // The video is copied, not decoded, so headers can be read even when the slice data behind them
  // is not decodable. The log goes to stderr, hence the redirection.
  const std::string out = test::run("ffmpeg -hide_banner -loglevel trace -i " + path +
                                    " -c:v copy -bsf:v trace_headers -f null - 2>&1");
  // A multimap keeps equal keys in insertion order, which lets field() ask for the nth occurrence
  // of a name.
  std::multimap<std::string, int64_t> fields;
  std::istringstream lines(out);
  std::string line;
  // "[trace_headers @ 0x...] <bit position> <name> <bits> = <value>"
  while (std::getline(lines, line)) {
    const size_t close = line.find("] ");
    if (line.rfind("[trace_headers", 0) != 0 || close == std::string::npos) continue;
    std::istringstream tokens(line.substr(close + 2));
    std::string pos, name, bits, eq;
    int64_t value = 0;
    // Lines that do not have this shape are skipped, as are those whose position is not decimal or
    // whose bits are not 0 and 1. Other messages of the filter therefore do not end up as fields.
    if (!(tokens >> pos >> name >> bits >> eq >> value) || eq != "=") continue;
    if (pos.find_first_not_of("0123456789") != std::string::npos) continue;
    if (bits.find_first_not_of("01") != std::string::npos) continue;
    fields.emplace(name, value);
  }
  return fields;
}

// Returns the nth value of a name, counting from 0 over the whole stream and only over slices that
// carry the field. A missing field fails the test but does not stop it, so the remaining checks
// still report.
int64_t field(const std::multimap<std::string, int64_t>& f, const std::string& name, int nth = 0) {
  auto [lo, hi] = f.equal_range(name);
  for (auto it = lo; it != hi; ++it, --nth) {
    if (nth == 0) return it->second;
  }
  ADD_FAILURE() << "no field " << name;
  return -999;
}

// An IDR picture whose macroblocks are all Intra 16x16 DC without residual, in CAVLC: mb_type 3,
// intra_chroma_pred_mode 0, mb_qp_delta 0, an empty luma DC block (nC 0).
Bytes grey_idr_slice(const headers::StreamParams& p, const headers::SliceParams& s) {
  bits::BitWriter w;
  headers::write_slice_header(w, p, s);
  // One macroblock is exactly 8 bits: ue(3) is 00100, then three codes of a single 1 for the
  // chroma mode, the QP delta and the empty coefficient token, together 00100111 or 0x27. With no
  // neighbours DC prediction gives 128, so the whole picture is grey.
  for (uint64_t i = 0; i < p.mb_width * p.mb_height; ++i) w.put(8, 0x27);
  Bytes out;
  bits::write_nal(out, 0x65, w);
  return out;
}

// Writes parameter sets and a version SEI for each configuration, then compares the fields FFmpeg
// reads with values worked out from the case. Where a slice can be added, the picture is also
// decoded and probed.
TEST(Headers, ReadBackByFfmpeg) {
  struct Case {
    uint32_t w, h;
    config::Profile profile;
    uint8_t cabac, t8x8;
    uint32_t bframes;
    uint32_t fps_num, fps_den;
    uint8_t full_range, deblock;
    int32_t chroma_qp;
    int qp;
  };
  const Case cases[] = {
      {642, 362, config::Profile::kHigh, 0, 1, 3, 30, 1, 0, 1, 2, 30},
      {642, 362, config::Profile::kHigh, 1, 0, 0, 30000, 1001, 1, 0, -3, 20},
      {1280, 720, config::Profile::kMain, 1, 0, 2, 60, 1, 0, 1, 0, 26},
      {320, 240, config::Profile::kBaseline, 0, 0, 0, 25, 1, 0, 0, 0, 40},
  };
  test::TempDir dir;
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(index);
    auto cfg = config::EncoderConfig::make(c.w, c.h);
    cfg.profile = c.profile;
    cfg.cabac = c.cabac;
    cfg.transform_8x8 = c.t8x8;
    cfg.bframes = c.bframes;
    cfg.fps_num = c.fps_num;
    cfg.fps_den = c.fps_den;
    cfg.full_range = c.full_range;
    cfg.deblock = c.deblock;
    cfg.deblock_offsets = {-1, 2};
    cfg.chroma_qp_offset = c.chroma_qp;
    // A different id for each case shows that both parameter sets carry the configured one, and
    // not a constant 0.
    cfg.param_set_id = index;
    ASSERT_TRUE(cfg.validate().ok());
    const headers::StreamParams p = headers::StreamParams::from_config(cfg);

    Bytes stream;
    headers::write_sps(stream, p);
    headers::write_pps(stream, p);
    headers::write_sei_version(stream, headers::kVersionText);
    headers::SliceParams s;
    s.idr = true;
    s.idr_pic_id = 1;
    s.kind = headers::kSliceI;
    s.qp = c.qp;
    s.frame_num = 0;
    s.poc_lsb = 0;
    // The grey macroblocks are CAVLC codes, so CABAC streams hold no slice and only their
    // parameter sets are compared. The second block with this condition must match, or it would
    // look for fields that were never written.
    if (!p.cabac) {
      Bytes slice = grey_idr_slice(p, s);
      stream.insert(stream.end(), slice.begin(), slice.end());
    }
    const std::string path = dir.file("s" + std::to_string(index) + ".h264");
    test::write_file(path, stream);
    const auto f = trace(path);

    EXPECT_EQ(field(f, "profile_idc"), p.profile_idc);
    EXPECT_EQ(field(f, "constraint_set1_flag"), c.profile != config::Profile::kHigh ? 1 : 0);
    EXPECT_EQ(field(f, "level_idc"), p.level_idc);
    EXPECT_EQ(field(f, "seq_parameter_set_id"), index);
    EXPECT_EQ(field(f, "pic_order_cnt_type"), c.bframes > 0 ? 0 : 2);
    EXPECT_EQ(field(f, "max_num_ref_frames"), p.num_ref_frames);
    EXPECT_EQ(field(f, "pic_width_in_mbs_minus1"), (c.w + 15) / 16 - 1);
    EXPECT_EQ(field(f, "pic_height_in_map_units_minus1"), (c.h + 15) / 16 - 1);
    const bool crop = c.w % 16 != 0 || c.h % 16 != 0;
    EXPECT_EQ(field(f, "frame_cropping_flag"), crop ? 1 : 0);
    if (crop) {
      // Crop offsets count pairs of luma samples in 4:2:0. A width of 642 is coded as 656, so 14
      // surplus columns give 7; a height of 362 is coded as 368 and gives 3.
      EXPECT_EQ(field(f, "frame_crop_right_offset"), (16 * ((c.w + 15) / 16) - c.w) / 2);
      EXPECT_EQ(field(f, "frame_crop_bottom_offset"), (16 * ((c.h + 15) / 16) - c.h) / 2);
    }
    EXPECT_EQ(field(f, "video_full_range_flag"), c.full_range);
    EXPECT_EQ(field(f, "colour_primaries"), 1);
    EXPECT_EQ(field(f, "num_units_in_tick"), c.fps_den);
    // A tick lasts one field, half a frame, hence the factor 2: 30000/1001 frames a second are
    // written as time scale 60000 with 1001 units.
    EXPECT_EQ(field(f, "time_scale"), 2 * int64_t{c.fps_num});
    EXPECT_EQ(field(f, "max_num_reorder_frames"), std::min(c.bframes, 2u));
    EXPECT_EQ(field(f, "max_dec_frame_buffering"), std::max(p.num_ref_frames, 1u));
    EXPECT_EQ(field(f, "log2_max_mv_length_horizontal"), 13);
    EXPECT_EQ(field(f, "pic_parameter_set_id"), index);
    EXPECT_EQ(field(f, "entropy_coding_mode_flag"), p.cabac ? 1 : 0);
    EXPECT_EQ(field(f, "chroma_qp_index_offset"), c.chroma_qp);
    EXPECT_EQ(field(f, "deblocking_filter_control_present_flag"), 1);
    // These fields exist only in the syntax of the High profile (100) and above. For Main and
    // Baseline they must be absent altogether, since a decoder would read the extra bits as other
    // fields.
    if (p.profile_idc >= 100) {
      EXPECT_EQ(field(f, "transform_8x8_mode_flag"), c.t8x8);
      EXPECT_EQ(field(f, "second_chroma_qp_index_offset"), c.chroma_qp);
      EXPECT_EQ(field(f, "chroma_format_idc"), 1);
    } else {
      EXPECT_EQ(f.count("transform_8x8_mode_flag"), 0u);
      EXPECT_EQ(f.count("chroma_format_idc"), 0u);
    }
    if (!p.cabac) {
      EXPECT_EQ(field(f, "last_payload_type_byte"), 5);
      EXPECT_EQ(field(f, "last_payload_size_byte"), 16 + int64_t(headers::kVersionText.size()));
      EXPECT_EQ(field(f, "uuid_iso_iec_11578[0]"), 0x5A);
      EXPECT_EQ(field(f, "uuid_iso_iec_11578[15]"), 0x31);
      EXPECT_EQ(field(f, "slice_type"), 7);
      EXPECT_EQ(field(f, "idr_pic_id"), 1);
      EXPECT_EQ(field(f, "slice_qp_delta"), c.qp - 26);
      EXPECT_EQ(field(f, "disable_deblocking_filter_idc"), c.deblock ? 0 : 1);
      // The offsets follow in the slice header only when the filter is on, so with deblocking off
      // there is nothing to look up.
      if (c.deblock) {
        EXPECT_EQ(field(f, "slice_alpha_c0_offset_div2"), -1);
        EXPECT_EQ(field(f, "slice_beta_offset_div2"), 2);
      }
      // The whole picture decodes without error, and ffprobe names profile and level.
      int status = 0;
      // With -xerror an error ends the run with a failing status, and at this log level any output
      // is an error, so both the status and the text are checked.
      const std::string decode = test::run(
          "ffmpeg -hide_banner -loglevel error -xerror -i " + path + " -f null -", &status);
      EXPECT_EQ(status, 0) << decode;
      EXPECT_TRUE(decode.empty()) << decode;
      const std::string probe =
          test::run("ffprobe -hide_banner -loglevel error -show_streams -select_streams v " + path);
      const char* name = c.profile == config::Profile::kHigh   ? "profile=High"
                         : c.profile == config::Profile::kMain ? "profile=Main"
                                                               : "profile=Constrained Baseline";
      // The newline is part of the search so that a longer profile name or level does not match by
      // its beginning. Baseline is reported as Constrained Baseline because constraint_set1_flag
      // is set, as checked above.
      EXPECT_NE(probe.find(std::string(name) + "\n"), std::string::npos) << probe;
      EXPECT_NE(probe.find("level=" + std::to_string(p.level_idc) + "\n"), std::string::npos);
      EXPECT_NE(probe.find("width=" + std::to_string(c.w) + "\n"), std::string::npos) << probe;
      EXPECT_NE(probe.find("height=" + std::to_string(c.h) + "\n"), std::string::npos);
    }
    ++index;
  }
}

// Slice headers of P and B pictures, read back field by field after an IDR picture.
TEST(Headers, InterSliceHeaders) {
  auto cfg = config::EncoderConfig::make(320, 240);
  cfg.cabac = 0;
  ASSERT_TRUE(cfg.validate().ok());
  const headers::StreamParams p = headers::StreamParams::from_config(cfg);
  Bytes stream;
  headers::write_sps(stream, p);
  headers::write_pps(stream, p);
  headers::SliceParams idr;
  idr.idr = true;
  Bytes first = grey_idr_slice(p, idr);
  stream.insert(stream.end(), first.begin(), first.end());

  // P slice with two references (override flag 1, ue(1)) and one modification entry, then a
  // non-reference B slice; each ends right after the header with an all-skip run.
  headers::SliceParams ps;
  ps.kind = headers::kSliceP;
  // The IDR picture is frame 0 and the P picture frame 1. The B picture below takes 2, because the
  // P picture before it is a reference. Its order count of 2 lies between 0 and 6, so it is
  // decoded last but shown second.
  ps.frame_num = 1;
  ps.poc_lsb = 6;
  ps.num_ref_l0 = 1;
  ps.nal_ref_idc = 2;
  ps.qp = 28;
  bits::BitWriter w;
  headers::write_slice_header(w, p, ps);
  // One run of 20 * 15 = 300 skipped macroblocks covers the picture, so no macroblock data
  // follows. The NAL byte must agree with nal_ref_idc: 0x41 carries 2, while 0x01 for the B slice
  // carries 0.
  w.ue(static_cast<uint32_t>(p.mb_width * p.mb_height));  // mb_skip_run
  bits::write_nal(stream, 0x41, w);

  headers::SliceParams bs;
  bs.kind = headers::kSliceB;
  bs.frame_num = 2;
  bs.poc_lsb = 2;
  bs.num_ref_l0 = 1;
  bs.nal_ref_idc = 0;
  bs.qp = 30;
  bits::BitWriter wb;
  headers::write_slice_header(wb, p, bs);
  wb.ue(static_cast<uint32_t>(p.mb_width * p.mb_height));
  bits::write_nal(stream, 0x01, wb);

  test::TempDir dir;
  const std::string path = dir.file("pb.h264");
  test::write_file(path, stream);
  const auto f = trace(path);
  EXPECT_EQ(field(f, "slice_type", 1), 5);
  EXPECT_EQ(field(f, "frame_num", 1), 1);
  EXPECT_EQ(field(f, "pic_order_cnt_lsb", 1), 6);
  EXPECT_EQ(field(f, "num_ref_idx_active_override_flag", 0), 0);
  EXPECT_EQ(field(f, "slice_qp_delta", 1), 2);
  EXPECT_EQ(field(f, "slice_type", 2), 6);
  EXPECT_EQ(field(f, "direct_spatial_mv_pred_flag"), 1);
  EXPECT_EQ(field(f, "num_ref_idx_active_override_flag", 1), 1);
  EXPECT_EQ(field(f, "num_ref_idx_l1_active_minus1"), 0);
  EXPECT_EQ(field(f, "slice_qp_delta", 2), 4);
  int status = 0;
  const std::string decode =
      test::run("ffmpeg -hide_banner -loglevel error -xerror -i " + path + " -f null -", &status);
  EXPECT_EQ(status, 0) << decode;
  EXPECT_TRUE(decode.empty()) << decode;
  // Counting frames makes ffprobe decode the stream; IDR, P and B must all come out, leaving the
  // bare number and a newline.
  const std::string frames = test::run(
      "ffprobe -hide_banner -loglevel error -count_frames -show_entries stream=nb_read_frames "
      "-of csv=p=0 " +
      path);
  EXPECT_EQ(frames, "3\n");
}

// A P slice with two active references, a list modification and memory management entries, and
// a reference B slice with two references: every field as written.
TEST(Headers, ReferenceListFields) {
  auto cfg = config::EncoderConfig::make(320, 240);
  cfg.cabac = 1;
  ASSERT_TRUE(cfg.validate().ok());
  const headers::StreamParams p = headers::StreamParams::from_config(cfg);
  Bytes stream;
  headers::write_sps(stream, p);
  headers::write_pps(stream, p);
  headers::SliceParams idr;
  idr.idr = true;
  const Bytes first = grey_idr_slice(p, idr);  // only its header is read
  stream.insert(stream.end(), first.begin(), first.end());
  headers::SliceParams ps;
  ps.kind = headers::kSliceP;
  // Both numbers are too large for their fields on purpose. With 8 and 10 bits, 300 is written as
  // 44 and 1030 as 6; unmasked, the extra bits would shift every later field.
  ps.frame_num = 300;  // masked to log2_max_frame_num bits
  ps.poc_lsb = 1030;   // masked to log2_max_poc_lsb bits
  ps.num_ref_l0 = 2;
  ps.nal_ref_idc = 2;
  // Each pair is an operation and its value, written as given: 0 subtracts from the picture number
  // and 1 adds. The writer closes the list with a 3 and the marking commands with a 0, and the
  // checks below look for both.
  ps.reorder_l0 = {{0, 4}, {1, 2}};
  ps.mmco = {{1, 3}};
  ps.qp = 22;
  bits::BitWriter w;
  // The loop after the header pads with ones, as CABAC slice data starts on a byte boundary.
  headers::write_slice_header(w, p, ps);
  while (!w.byte_aligned()) w.put_bit(true);
  w.put(8, 0);  // stands in for slice data: only the header is read back
  w.put_bytes({});
  // The unit is assembled by hand: the start code and NAL byte go in raw and only the payload is
  // escaped, as escaping the start code would destroy it.
  stream.insert(stream.end(), {0, 0, 0, 1, 0x41});
  bits::escape_into(stream, w.bytes());
  // The copy keeps the reference counts, frame number, QP and nal_ref_idc of 2. As a reference
  // slice it still writes the marking flag, which must read 0 now that the commands are cleared.
  headers::SliceParams bs = ps;
  bs.kind = headers::kSliceB;
  bs.mmco.clear();
  bs.reorder_l0.clear();
  bits::BitWriter wb;
  headers::write_slice_header(wb, p, bs);
  while (!wb.byte_aligned()) wb.put_bit(true);
  wb.put(8, 0);
  wb.put_bytes({});
  stream.insert(stream.end(), {0, 0, 0, 1, 0x41});
  bits::escape_into(stream, wb.bytes());
  test::TempDir dir;
  const std::string path = dir.file("refs.h264");
  test::write_file(path, stream);
  const auto f = trace(path);
  EXPECT_EQ(field(f, "frame_num", 1), 300 & ((1 << p.log2_max_frame_num) - 1));
  EXPECT_EQ(field(f, "pic_order_cnt_lsb", 1), 1030 & ((1 << p.log2_max_poc_lsb) - 1));
  EXPECT_EQ(field(f, "num_ref_idx_active_override_flag"), 1);
  EXPECT_EQ(field(f, "num_ref_idx_l0_active_minus1"), 1);
  EXPECT_EQ(field(f, "ref_pic_list_modification_flag_l0"), 1);
  EXPECT_EQ(field(f, "modification_of_pic_nums_idc", 0), 0);
  EXPECT_EQ(field(f, "abs_diff_pic_num_minus1", 0), 4);
  EXPECT_EQ(field(f, "modification_of_pic_nums_idc", 1), 1);
  EXPECT_EQ(field(f, "abs_diff_pic_num_minus1", 1), 2);
  EXPECT_EQ(field(f, "modification_of_pic_nums_idc", 2), 3);
  EXPECT_EQ(field(f, "adaptive_ref_pic_marking_mode_flag"), 1);
  EXPECT_EQ(field(f, "memory_management_control_operation", 0), 1);
  EXPECT_EQ(field(f, "difference_of_pic_nums_minus1"), 3);
  EXPECT_EQ(field(f, "memory_management_control_operation", 1), 0);
  EXPECT_EQ(field(f, "cabac_init_idc"), 0);
  EXPECT_EQ(field(f, "slice_qp_delta", 1), -4);
  EXPECT_EQ(field(f, "slice_type", 2), 6);
  EXPECT_EQ(field(f, "num_ref_idx_l0_active_minus1", 1), 1);
  EXPECT_EQ(field(f, "num_ref_idx_l1_active_minus1"), 0);
  EXPECT_EQ(field(f, "ref_pic_list_modification_flag_l1"), 0);
  EXPECT_EQ(field(f, "adaptive_ref_pic_marking_mode_flag", 1), 0);
}

// The slice header bits of an IDR I slice, exactly.
TEST(Headers, IdrSliceHeaderBits) {
  // Every optional part is switched off: no deblocking offsets, no order count bits without B
  // pictures, no CABAC fields. At QP 26 the delta is a single 1 bit, and the final 010 is ue(1),
  // the filter disabled.
  auto cfg = config::EncoderConfig::make(320, 240);
  cfg.deblock = 0;
  cfg.bframes = 0;
  cfg.cabac = 0;
  ASSERT_TRUE(cfg.validate().ok());
  const headers::StreamParams p = headers::StreamParams::from_config(cfg);
  headers::SliceParams s;
  s.idr = true;
  s.qp = 26;
  bits::BitWriter w;
  headers::write_slice_header(w, p, s);
  // 1 | 0001000 | 1 (pps 0) | 8 frame_num bits | 1 (idr 0) | 00 | 1 | 010
  EXPECT_EQ(w.bit_count(), 1u + 7 + 1 + p.log2_max_frame_num + 1 + 2 + 1 + 3);
  w.put_bytes({});  // 24 bits: byte aligned
  EXPECT_EQ(w.bytes(), (Bytes{0x88, 0x80, 0x4A}));
}

}  // namespace
}  // namespace video_encoder
