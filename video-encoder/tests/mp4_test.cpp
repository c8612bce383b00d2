// MP4 writer: boxes read back directly and by ffprobe, from synthetic Annex B access units.
#include "mp4.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "bits.h"
#include "headers.h"
#include "test_util.h"

namespace video_encoder::mp4 {
namespace {

using Bytes = std::vector<uint8_t>;

// MP4 integers are big-endian. Each byte is widened to uint32_t before shifting, since a byte of
// 0x80 or more shifted by 24 does not fit a signed int. The caller must make sure that four bytes
// exist at this offset.
uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
uint64_t be64(const Bytes& b, size_t at) { return uint64_t{be32(b, at)} << 32 | be32(b, at + 4); }

// Offsets of the payloads (after size and type) of every box in the file, by type.
void index_boxes(const Bytes& f, size_t begin, size_t end,
                 std::multimap<std::string, size_t>* out) {
  // Boxes of these types hold nothing but other boxes, so their payload can be walked again
  // directly. stsd has fields in front of its children and is handled separately below.
  static const std::string kContainers[] = {"moov", "trak", "edts", "mdia", "minf", "dinf", "stbl"};
  size_t at = begin;
  while (at + 8 <= end) {
    uint64_t size = be32(f, at);
    const std::string type(f.begin() + at + 4, f.begin() + at + 8);
    size_t payload = at + 8;
    // A size field of 1 means that the real size follows the type as 64 bits, which moves the
    // payload from 8 to 16 bytes after the box start.
    if (size == 1) {
      size = be64(f, at + 8);
      payload = at + 16;
    }
    // A size smaller than a header, or one reaching past the parent, ends the walk. It also
    // guarantees that at moves forward on every pass, so the loop terminates.
    if (size < 8 || at + size > end) break;
    out->emplace(type, payload);
    if (std::find(std::begin(kContainers), std::end(kContainers), type) != std::end(kContainers)) {
      index_boxes(f, payload, at + size, out);
    } else if (type == "stsd") {
      // The 16 bytes are stsd's version and flags, its entry count, and the 8-byte header of avc1.
      // That header is skipped rather than walked, so avc1 is entered in the index by hand on the
      // next line.
      index_boxes(f, payload + 16 + 78, at + size, out);  // avc1's children after its 78 bytes
      out->emplace("avc1", payload + 16);
    }
    at += size;
  }
}

// Reads the whole file once, at construction, so the writer must have finished and the file must
// be closed before a Boxes is made.
struct Boxes {
  Bytes file;
  std::multimap<std::string, size_t> at;
  explicit Boxes(const std::string& path) : file(test::read_file(path)) {
    index_boxes(file, 0, file.size(), &at);
  }
  bool has(const std::string& t) const { return at.count(t) > 0; }
  // A missing box is recorded as a test failure and yields offset 0, so the test continues with
  // wrong numbers instead of dereferencing end().
  size_t of(const std::string& t) const {
    auto it = at.find(t);
    EXPECT_NE(it, at.end()) << t;
    return it == at.end() ? 0 : it->second;
  }
  // Offsets count from the payload. In boxes with version and flags those take bytes 0 to 3, so
  // the first real field is at 4.
  uint32_t u32(const std::string& t, size_t offset) const { return be32(file, of(t) + offset); }
};

// O_EXCL makes the open fail when the file exists, so each test needs a fresh name in its
// temporary directory.
File create(const std::string& path) {
  return File(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC, 0600));
}

// A small decodable stream: SPS and PPS (B pictures allowed, POC type 0), a grey IDR picture
// in CAVLC, and P and B pictures made only of skipped macroblocks.
struct Stream {
  headers::StreamParams p;
  explicit Stream(uint32_t param_set_id = 0) {
    auto cfg = config::EncoderConfig::make(64, 48);
    // picture() writes macroblocks as plain bits and a skip run as an Exp-Golomb number, which is
    // CAVLC syntax. With CABAC on, the slices would not decode.
    cfg.cabac = 0;
    cfg.bframes = 2;
    cfg.fps_num = 30;
    cfg.param_set_id = param_set_id;
    // EXPECT rather than ASSERT, because gtest's fatal assertions return from the function and
    // cannot be used in a constructor.
    EXPECT_TRUE(cfg.validate().ok());
    p = headers::StreamParams::from_config(cfg);
  }
  Bytes params() const {
    Bytes out;
    headers::write_sps(out, p);
    headers::write_pps(out, p);
    return out;
  }
  Bytes picture(uint8_t kind, uint32_t frame_num, uint32_t poc, bool ref, bool with_params) const {
    Bytes out = with_params ? params() : Bytes{};
    headers::SliceParams s;
    s.kind = kind;
    s.idr = kind == headers::kSliceI;
    s.frame_num = frame_num;
    s.poc_lsb = poc;
    s.nal_ref_idc = s.idr ? 3 : ref ? 2 : 0;
    bits::BitWriter w;
    headers::write_slice_header(w, p, s);
    const uint32_t mbs = static_cast<uint32_t>(p.mb_width * p.mb_height);
    if (s.idr) {
      for (uint32_t i = 0; i < mbs; ++i) w.put(8, 0x27);
    } else {
      // One skip run covers the whole picture: 64x48 has 4 * 3 = 12 macroblocks, and after that
      // number no macroblock data follows.
      w.ue(mbs);
    }
    // NAL type 5 is an IDR slice and 1 any other slice. With the reference level in bits 5 and 6
    // the header byte becomes 0x65 for IDR, 0x41 for a reference P and 0x01 for an unreferenced B.
    const uint8_t type = s.idr ? 5 : 1;
    bits::write_nal(out, static_cast<uint8_t>(s.nal_ref_idc << 5 | type), w);
    return out;
  }
};

TEST(Mp4, SplitAnnexB) {
  struct Case {
    Bytes in;
    std::vector<Bytes> units;
  };
  // The rules covered: zeros before a later start code belong to no unit, but zeros at the end of
  // the input stay with the last one. Bytes ahead of the first start code are dropped, a start
  // code with nothing behind it gives an empty unit, and input without a start code gives none.
  const Case cases[] = {
      {{0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3}, {{0x67, 1, 2}, {0x68, 3}}},
      {{0, 0, 1, 0x65, 9, 0, 0, 0, 0, 0, 1, 0x06, 0, 0}, {{0x65, 9}, {0x06, 0, 0}}},
      {{7, 7, 0, 0, 1, 0x09, 0x10}, {{0x09, 0x10}}},
      {{0, 0, 1, 0, 0, 0, 0, 1, 5, 5, 5}, {{}, {5, 5, 5}}},
      {{0, 0, 1}, {{}}},
      {{0, 1}, {}},
      {{1, 2, 3, 4, 5}, {}},
  };
  for (const Case& c : cases) {
    std::vector<Bytes> got;
    for (auto [off, len] : split_annexb(c.in))
      got.emplace_back(c.in.begin() + off, c.in.begin() + off + len);
    EXPECT_EQ(got, c.units);
  }
}

TEST(Mp4, ParameterSetIds) {
  Stream s(5);
  Bytes ps = s.params();
  auto units = split_annexb(ps);
  ASSERT_EQ(units.size(), 2u);
  // The last argument is the number of bytes before the id: four in an SPS, for the NAL header,
  // profile, constraint flags and level, but only the NAL header in a PPS.
  EXPECT_EQ(param_set_id(std::span(ps).subspan(units[0].first, units[0].second), 4), 5u);
  EXPECT_EQ(param_set_id(std::span(ps).subspan(units[1].first, units[1].second), 1), 5u);
  EXPECT_EQ(param_set_id(Bytes{0x68, 0x80}, 1), 0u);
  // 0x28 starts with the bits 00101: two leading zeros, then 101 = 5, and 5 - 1 = 4.
  EXPECT_EQ(param_set_id(Bytes{0x68, 0x28}, 1), 4u);
  // 0x03 after two zero bytes is an escape, not data: ue with 17 leading zeros.
  EXPECT_EQ(param_set_id(Bytes{0x68, 0, 0, 3, 0x40, 0}, 1), (1u << 17) - 1 + 0);
  // With only zeros to read, the prefix never ends, and the result is all ones rather than a
  // plausible id such as 0.
  EXPECT_EQ(param_set_id(Bytes{0x68}, 1), 0xFFFFFFFFu);  // bits past the end read as 0
}

TEST(Mp4, ReorderedStreamReadByFfprobe) {
  test::TempDir dir;
  const std::string path = dir.file("reorder.mp4");
  Mp4Writer w;
  ASSERT_TRUE(Mp4Writer::make(create(path), 64, 48, 30, 1, &w).ok());
  // 30 pictures per second at 512 ticks each make 15360 ticks per second.
  EXPECT_EQ(w.timescale(), 15360u);
  EXPECT_EQ(w.sample_delta(), 512u);
  Stream s;
  // Decoding order I0 P3 B1 B2, then a second IDR with the parameter sets again (stored once),
  // and an access unit of only AUD, SPS and PPS (a sample of size 0).
  Bytes aud = {0, 0, 0, 1, 0x09, 0xF0};
  Bytes i0 = s.picture(headers::kSliceI, 0, 0, true, true);
  i0.insert(i0.begin(), aud.begin(), aud.end());
  // The second argument is the picture's place in display order, while the order of the calls is
  // decoding order. The writer derives the composition offsets from the two.
  ASSERT_TRUE(w.write_sample(i0, 0).ok());
  ASSERT_TRUE(w.write_sample(s.picture(headers::kSliceP, 1, 6, true, false), 3).ok());
  ASSERT_TRUE(w.write_sample(s.picture(headers::kSliceB, 2, 2, false, false), 1).ok());
  ASSERT_TRUE(w.write_sample(s.picture(headers::kSliceB, 2, 4, false, false), 2).ok());
  ASSERT_TRUE(w.write_sample(s.picture(headers::kSliceI, 0, 0, true, true), 4).ok());
  File f;
  ASSERT_TRUE(w.finish(&f).ok());
  ASSERT_TRUE(f.close().ok());

  const Boxes b(path);
  EXPECT_EQ(be32(b.file, 0), 32u);
  // mdat starts at 32, right after the first box, and uses the 16-byte header with a 64-bit size.
  // Its payload at 48 is also the chunk offset stored in stco.
  EXPECT_EQ(b.of("mdat"), 48u);
  EXPECT_EQ(b.u32("stco", 8), 48u);
  EXPECT_EQ(b.u32("elst", 4), 1u);
  EXPECT_EQ(b.u32("elst", 12), 512u);  // media time: one picture of delay
  EXPECT_EQ(b.u32("mvhd", 16), 5u * 512);
  // ctts: 1 x 512, 1 x 1536, 2 x 0, 1 x 512.
  ASSERT_TRUE(b.has("ctts"));
  EXPECT_EQ(b.u32("ctts", 4), 4u);
  // Each offset is (display index - decoding index + 1) * 512, the 1 being the picture of delay.
  // P3 is decoded second: (3 - 1 + 1) * 512 = 1536. Both B pictures come out at 0 and share one
  // run.
  const uint32_t want[] = {1, 512, 1, 1536, 2, 0, 1, 512};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(b.u32("ctts", 8 + 4 * i), want[i]) << i;
  // Sync samples are numbered from 1, so the two IDR pictures are samples 1 and 5.
  EXPECT_EQ(b.u32("stss", 4), 2u);
  EXPECT_EQ(b.u32("stss", 8), 1u);
  EXPECT_EQ(b.u32("stss", 12), 5u);
  EXPECT_EQ(b.u32("stsz", 8), 5u);
  // avcC: High profile, one SPS and one PPS, and the 4:2:0 8-bit trailer.
  const size_t avcc = b.of("avcC");
  EXPECT_EQ(b.file[avcc + 1], 100);
  // The low five bits of this byte count the SPS. It stays at one although the parameter sets
  // arrived twice.
  EXPECT_EQ(b.file[avcc + 5], 0xE1);

  const std::string packets = test::run(
      "ffprobe -hide_banner -loglevel error -select_streams v -show_entries "
      "packet=pts,dts,flags -of csv=p=0 " +
      path);
  // The edit list moves the timeline back by 512, so the first picture is shown at 0 and its
  // decoding time is -512.
  EXPECT_EQ(packets, "0,-512,K_\n1536,0,__\n512,512,__\n1024,1024,__\n2048,1536,K_\n") << packets;
  const std::string frames = test::run(
      "ffprobe -hide_banner -loglevel error -select_streams v -show_entries "
      "frame=pts,key_frame,pict_type -of csv=p=0 " +
      path);
  // Frames come out in display order, I B B P I. ffprobe prints key_frame before pts, whatever the
  // order of the names in the request.
  EXPECT_EQ(frames, "1,0,I\n0,512,B\n0,1024,B\n0,1536,P\n1,2048,I\n") << frames;
  const std::string stream = test::run(
      "ffprobe -hide_banner -loglevel error -select_streams v -count_frames -show_entries "
      "stream=nb_frames,nb_read_frames,width,height,profile -of default=nw=1 " +
      path);
  EXPECT_NE(stream.find("width=64\n"), std::string::npos) << stream;
  EXPECT_NE(stream.find("profile=High\n"), std::string::npos) << stream;
  EXPECT_NE(stream.find("nb_frames=5\n"), std::string::npos) << stream;
  // nb_frames is the count stored in the file, whereas nb_read_frames comes from decoding, so this
  // line shows that all five pictures really decode.
  EXPECT_NE(stream.find("nb_read_frames=5\n"), std::string::npos) << stream;
}

TEST(Mp4, ParameterSetsOfTwoEncodersAndTheConflict) {
  test::TempDir dir;
  const std::string path = dir.file("two.mp4");
  Mp4Writer w;
  ASSERT_TRUE(Mp4Writer::make(create(path), 64, 48, 30000, 1001, &w).ok());
  EXPECT_EQ(w.timescale(), 30000u);
  EXPECT_EQ(w.sample_delta(), 1001u);
  Stream s0(0), s1(1);
  Bytes both = s0.params();
  const Bytes p1 = s1.params();
  both.insert(both.end(), p1.begin(), p1.end());
  // Both encoders' sets are registered before the first sample. The pictures repeat them, and
  // identical repeats are accepted without being stored again, as the count of two SPS in avcC
  // shows below.
  ASSERT_TRUE(w.add_parameter_sets(both).ok());
  ASSERT_TRUE(w.write_sample(s0.picture(headers::kSliceI, 0, 0, true, true), 0).ok());
  ASSERT_TRUE(w.write_sample(s1.picture(headers::kSliceI, 0, 0, true, true), 1).ok());
  // A different SPS with id 0 (other size) fails the sample, which is not counted.
  auto cfg = config::EncoderConfig::make(128, 64);
  ASSERT_TRUE(cfg.validate().ok());
  Bytes other;
  headers::write_sps(other, headers::StreamParams::from_config(cfg));
  Bytes bad = other;
  const Bytes pic = s0.picture(headers::kSliceI, 0, 0, true, false);
  // The conflicting SPS is followed by a valid picture, so the parameter set alone is the reason
  // for the failure.
  bad.insert(bad.end(), pic.begin(), pic.end());
  Status st = w.write_sample(bad, 2);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(), kParamSetConflict);
  EXPECT_EQ(st.error().kind, Error::Kind::kInvalidData);
  EXPECT_EQ(w.sample_count(), 2u);
  // The same conflict is refused when the sets are added directly. Neither refusal spoils the
  // writer: finish() still succeeds with the two good samples.
  EXPECT_FALSE(w.add_parameter_sets(other).ok());
  File f;
  ASSERT_TRUE(w.finish(&f).ok());
  ASSERT_TRUE(f.close().ok());
  const Boxes b(path);
  const size_t avcc = b.of("avcC");
  EXPECT_EQ(b.file[avcc + 5], 0xE2);  // two SPS
  // Display order equals decoding order here, so no offset table is written and the edit starts at
  // media time 0.
  EXPECT_FALSE(b.has("ctts"));
  EXPECT_EQ(b.u32("elst", 12), 0u);
  const std::string frames = test::run(
      "ffprobe -hide_banner -loglevel error -select_streams v -show_entries frame=pts "
      "-of csv=p=0 " +
      path);
  EXPECT_EQ(frames, "0\n1001\n") << frames;
}

TEST(Mp4, EmptyAndParameterOnlySamples) {
  test::TempDir dir;
  {
    const std::string path = dir.file("empty.mp4");
    Mp4Writer w;
    ASSERT_TRUE(Mp4Writer::make(create(path), 640, 360, 25, 1, &w).ok());
    File f;
    ASSERT_TRUE(w.finish(&f).ok());
    ASSERT_TRUE(f.close().ok());
    const Boxes b(path);
    EXPECT_EQ(b.u32("mvhd", 16), 0u);
    EXPECT_EQ(b.u32("stts", 4), 1u);
    // A file without samples still has one stts entry, covering 0 samples, and one chunk with 0
    // samples at the usual offset.
    EXPECT_EQ(b.u32("stts", 8), 0u);
    EXPECT_FALSE(b.has("ctts"));
    EXPECT_EQ(b.u32("stss", 4), 0u);
    EXPECT_EQ(b.u32("stsc", 12), 0u);
    EXPECT_EQ(b.u32("stsz", 8), 0u);
    EXPECT_EQ(b.u32("stco", 8), 48u);
    // The 64-bit size sits 8 bytes into mdat, which begins at 32. A value of 16 means the box is
    // nothing but its header.
    EXPECT_EQ(be64(b.file, 40), 16u);  // mdat size
    const size_t avcc = b.of("avcC");
    EXPECT_EQ(b.file[avcc + 1], 100);  // no SPS: profile 100, level 40
    EXPECT_EQ(b.file[avcc + 3], 40);
  }
  {
    const std::string path = dir.file("params.mp4");
    Mp4Writer w;
    ASSERT_TRUE(Mp4Writer::make(create(path), 64, 48, 25, 1, &w).ok());
    Stream s;
    Bytes au = {0, 0, 0, 1, 0x09, 0xF0};
    const Bytes ps = s.params();
    au.insert(au.end(), ps.begin(), ps.end());
    // The delimiter and the parameter sets are not stored in mdat, so this access unit succeeds as
    // a sample of size 0. Without an IDR slice it is not a sync sample either.
    ASSERT_TRUE(w.write_sample(au, 0).ok());
    File f;
    ASSERT_TRUE(w.finish(&f).ok());
    ASSERT_TRUE(f.close().ok());
    const Boxes b(path);
    EXPECT_EQ(b.u32("stsz", 12), 0u);
    EXPECT_EQ(b.u32("stss", 4), 0u);
  }
}

// A Main profile SPS ends avcC after the PPS.
TEST(Mp4, MainProfileAvcC) {
  test::TempDir dir;
  const std::string path = dir.file("main.mp4");
  Mp4Writer w;
  ASSERT_TRUE(Mp4Writer::make(create(path), 64, 48, 25, 1, &w).ok());
  auto cfg = config::EncoderConfig::make(64, 48);
  cfg.profile = config::Profile::kMain;
  ASSERT_TRUE(cfg.validate().ok());
  Bytes ps;
  const auto p = headers::StreamParams::from_config(cfg);
  headers::write_sps(ps, p);
  headers::write_pps(ps, p);
  ASSERT_TRUE(w.add_parameter_sets(ps).ok());
  File f;
  ASSERT_TRUE(w.finish(&f).ok());
  ASSERT_TRUE(f.close().ok());
  const Boxes b(path);
  const size_t avcc = b.of("avcC");
  // The size field lies 8 bytes before the payload and counts the box header as well.
  const size_t avcc_size = be32(b.file, avcc - 8);
  EXPECT_EQ(b.file[avcc + 1], 77);
  EXPECT_EQ(b.file[avcc + 2], 0x40);
  // 8 + 6 + (2 + SPS) + 1 + (2 + PPS), nothing after.
  const auto units = split_annexb(ps);
  // The terms are the box header, six fixed bytes ending in the SPS count, a 16-bit length with
  // the SPS, the PPS count, and a 16-bit length with the PPS.
  EXPECT_EQ(avcc_size, 8 + 6 + 2 + units[0].second + 1 + 2 + units[1].second);
}

// Durations beyond 32 bits (here three pictures a day and more apart: 83 hours) are written in
// the 64-bit box versions instead of wrapping.
TEST(Mp4, LongDurationsDoNotWrap) {
  test::TempDir dir;
  const std::string path = dir.file("long.mp4");
  Mp4Writer w;
  ASSERT_TRUE(Mp4Writer::make(create(path), 64, 48, 1, 100000, &w).ok());
  EXPECT_EQ(w.timescale(), 15360u);
  // One picture lasts 100000 seconds, and 100000 * 15360 = 1536000000 still fits 32 bits. Three of
  // them make 4608000000, which exceeds 4294967295, so only the totals need the wider fields.
  EXPECT_EQ(w.sample_delta(), 1536000000u);
  Stream s;
  ASSERT_TRUE(w.write_sample(s.picture(headers::kSliceI, 0, 0, true, true), 0).ok());
  ASSERT_TRUE(w.write_sample(s.picture(headers::kSliceP, 1, 2, true, false), 1).ok());
  ASSERT_TRUE(w.write_sample(s.picture(headers::kSliceP, 2, 4, true, false), 2).ok());
  File f;
  ASSERT_TRUE(w.finish(&f).ok());
  ASSERT_TRUE(f.close().ok());
  const Boxes b(path);
  const uint64_t want = 3ull * 1536000000u;
  EXPECT_EQ(b.file[b.of("mvhd")], 1);  // version 1
  // In version 1 the two time stamps take 8 bytes each, which puts the duration of mvhd and mdhd
  // at 24. tkhd has a track id and a reserved word before it, hence 28.
  EXPECT_EQ(be64(b.file, b.of("mvhd") + 24), want);
  EXPECT_EQ(be64(b.file, b.of("mdhd") + 24), want);
  EXPECT_EQ(be64(b.file, b.of("tkhd") + 28), want);
  const std::string out = test::run(
      "ffprobe -hide_banner -loglevel error -select_streams v -show_entries "
      "stream=duration:format=duration -of default=nw=1 " +
      path);
  EXPECT_NE(out.find("duration=300000.000000"), std::string::npos) << out;
}

// A picture a million seconds long still has its duration in the 32-bit sample delta: the
// timescale is made coarser rather than the delta wrapping.
TEST(Mp4, PictureDurationFitsItsField) {
  test::TempDir dir;
  const std::string path = dir.file("slow.mp4");
  Mp4Writer w;
  ASSERT_TRUE(Mp4Writer::make(create(path), 64, 48, 1, 1000000, &w).ok());
  // At 15360 ticks per second the delta would be 15360000000, too large for its field. Both sides
  // are widened to 64 bits so that the product in the check cannot wrap, and the ratio must be
  // exact.
  EXPECT_EQ(uint64_t{w.sample_delta()}, uint64_t{w.timescale()} * 1000000);
  Stream s;
  ASSERT_TRUE(w.write_sample(s.picture(headers::kSliceI, 0, 0, true, true), 0).ok());
  ASSERT_TRUE(w.write_sample(s.picture(headers::kSliceP, 1, 2, true, false), 1).ok());
  File f;
  ASSERT_TRUE(w.finish(&f).ok());
  ASSERT_TRUE(f.close().ok());
  const std::string out = test::run(
      "ffprobe -hide_banner -loglevel error -select_streams v -show_entries "
      "stream=duration -of default=nw=1 " +
      path);
  EXPECT_NE(out.find("duration=2000000.000000"), std::string::npos) << out;
}

TEST(Mp4, RefusesWhatTheFileCannotDescribe) {
  test::TempDir dir;
  Mp4Writer w;
  // A zero in either half of the frame rate is refused. The numerator goes into the file name
  // because create() cannot open the same path twice.
  for (auto [num, den] : {std::pair{0u, 1u}, std::pair{30u, 0u}}) {
    Status s =
        Mp4Writer::make(create(dir.file("rate" + std::to_string(num))), 64, 48, num, den, &w);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.message(), "invalid frame rate " + std::to_string(num) + "/" + std::to_string(den));
  }
  ASSERT_TRUE(Mp4Writer::make(create(dir.file("many.mp4")), 64, 48, 25, 1, &w).ok());
  // SPS ids 0..30 fit; a 32nd SPS (id 31) cannot be counted in avcC's five bits.
  for (uint32_t id = 0; id < 32; ++id) {
    Stream s(id);
    Status st = w.add_parameter_sets(s.params());
    if (id < 31) {
      ASSERT_TRUE(st.ok()) << id;
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.message(), kTooManyParamSets);
    }
  }
  // The refused set leaves the 31 accepted ones intact, so the file can still be completed and its
  // count byte reads 0xE0 | 31 = 0xFF.
  File f;
  ASSERT_TRUE(w.finish(&f).ok());
  ASSERT_TRUE(f.close().ok());
  const Boxes b(dir.file("many.mp4"));
  EXPECT_EQ(b.file[b.of("avcC") + 5], 0xE0 | 31);
}

TEST(Mp4, IoErrorsAreReported) {
  // On Linux every write to /dev/full fails with ENOSPC. make() itself must report it, which shows
  // that it already writes to the file instead of waiting for the first sample.
  const int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  Mp4Writer w;
  Status s = Mp4Writer::make(File(fd), 64, 48, 25, 1, &w);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind, Error::Kind::kIo);
  EXPECT_EQ(s.error().os_error, ENOSPC);
}

}  // namespace
}  // namespace video_encoder::mp4
