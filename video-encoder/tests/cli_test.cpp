// video-encoder-cli against FFmpeg: what FFmpeg decodes from our streams equals our own
// reconstruction byte for byte, over coding settings, sizes and kinds of content; the stream's
// profile, level and header placement as ffprobe and trace_headers see them; and the program's
// refusals.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "cli_inputs.h"
#include "test_util.h"

namespace video_encoder {
namespace {

// Each case is one encode: the stream, decoded by FFmpeg, must equal the reconstruction.
const EncodeCase kCases[] = {
    {"testsrc2", 16, 16, 2, 26, ""},
    {"noise", 16, 16, 1, 0, "--set cabac=0"},
    {"testsrc2", 642, 362, 2, 18, "--set cabac=0 --set transform_8x8=0 --set rd_level=0"},
    {"noise", 642, 362, 1, 51, "--set deblock_offsets=-2,1"},
    {"text", 642, 362, 1, 36, "--set rd_level=1 --set chroma_qp_offset=-12"},
    {"flat", 642, 362, 1, 18, "--set cabac=0 --set deblock=0 --set chroma_qp_offset=12"},
    {"testsrc2", 642, 362, 1, 0, "--set aq_strength=0 --set deblock_offsets=6,6"},
    {"text", 642, 362, 1, 36,
     "--set aq_mode=2 --set aq_strength=1.5 --set cabac=0 --set rd_level=2"},
    {"noise", 642, 362, 1, 18, "--set transform_8x8=0 --set aq_strength=0 --set rd_level=1"},
    {"flat", 642, 362, 1, 51, "--preset ultrafast"},
    {"noise", 642, 362, 1, 36, "--set aq_strength=0 --set chroma_qp_offset=-12"},
    {"text", 642, 362, 1, 18, "--set aq_strength=0 --set chroma_qp_offset=12 --set cabac=0"},
    {"text", 1920, 1080, 1, 27, ""},
    {"testsrc2", 1920, 1080, 2, 36, "--preset veryfast --set cabac=0"},
    // Main and Baseline CAVLC: level codes limited to level_prefix 15; flat white at QP 0 gives
    // DC levels beyond that reach.
    {"white", 16, 16, 1, 0, "--set profile=main --set cabac=0"},
    {"white", 48, 32, 1, 0, "--set profile=baseline"},
};

TEST(Cli, DecodeEqualsReconstruction) {
  for (const EncodeCase& c : kCases) expect_decode_equals_recon(Inputs::get(), c);
}

TEST(Cli, Mp4OutputDecodesToTheReconstruction) {
  Inputs& in = Inputs::get();
  // Neither side is a multiple of 16, so the stream codes 41x23 macroblocks, 656x368 samples, and
  // has to carry cropping; without it the decoded file would be larger than the reconstruction.
  const std::string src = in.path("testsrc2", 642, 362, 3);
  const std::string out = in.file("out.mp4"), rec = in.file("rec.yuv"), dec = in.file("dec.yuv");
  int st = 0;
  std::string log =
      test::run(cli() + " --input " + src + " --size 642x362 --fps 30000/1001 --qp 30 --output " +
                    out + " --recon " + rec,
                &st);
  ASSERT_EQ(st, 0) << log;
  // -count_frames makes ffprobe decode the stream to fill nb_read_frames. The fields come back in
  // ffprobe's own order, rate before count, not in the order asked for. No status is taken here,
  // so a failing ffprobe shows through the text compared next.
  log = test::run(
      "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
      "stream=codec_name,nb_read_frames,r_frame_rate -of csv=p=0 " +
      out);
  EXPECT_EQ(log, "h264,30000/1001,3\n");
  log = test::run("ffmpeg -v error -y -i " + out + " -f rawvideo -pix_fmt yuv420p " + dec, &st);
  ASSERT_EQ(st, 0) << log;
  EXPECT_TRUE(test::read_file(dec) == test::read_file(rec));
}

TEST(Cli, ProfileAndLevel) {
  Inputs& in = Inputs::get();
  // The expected text ends in the level times ten. 1920x1080 is 120x68 = 8160 macroblocks, within
  // the 8192 that level 4.0 allows, while the single macroblock of 16x16 fits level 1.0. Here too
  // ffprobe prints width and height before the level, whatever order it is asked for.
  struct {
    int w, h;
    const char* args;
    const char* expect;
  } cases[] = {
      {1920, 1080, "", "High,1920,1080,40\n"},
      {642, 362, "--set profile=main", "Main,642,362,30\n"},
      {642, 362, "--set profile=baseline", "Constrained Baseline,642,362,30\n"},
      {16, 16, "", "High,16,16,10\n"},
  };
  for (const auto& c : cases) {
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    // The cases share one p.264, so a stream has to be probed before the next case encodes.
    const std::string src = in.path("flat", c.w, c.h, 1), out = in.file("p.264");
    int st = 0;
    const std::string log = test::run(
        cli() + " --input " + src + " --size " + size + " --qp 30 " + c.args + " --output " + out,
        &st);
    ASSERT_EQ(st, 0) << log;
    EXPECT_EQ(test::run("ffprobe -v error -show_entries stream=profile,level,width,height -of "
                        "csv=p=0 " +
                        out),
              c.expect)
        << size << " " << c.args;
  }
}

// NAL unit types in stream order, as trace_headers reports them: the parameter sets it finds
// for the stream's extradata first, then "|" before each packet.
std::string nal_order(const std::string& stream) {
  // Stream copy sends the packets through trace_headers without decoding them, and the null muxer
  // discards the output. ffmpeg logs to stderr, so 2>&1 is needed for the report to reach the
  // returned text.
  const std::string log =
      test::run("ffmpeg -v verbose -i " + stream + " -c copy -bsf:v trace_headers -f null - 2>&1");
  std::string order;
  const std::regex unit(
      R"(Packet: \d+ bytes|Sequence Parameter Set|Picture Parameter Set|Supplemental Enhancement Information|Slice Header)");
  for (std::sregex_iterator it(log.begin(), log.end(), unit), end; it != end; ++it) {
    const std::string m = it->str();
    if (m.rfind("Packet", 0) == 0) {
      order += "|";
    } else {
      // Three of the names begin with S, so the second letter decides: Se is a sequence parameter
      // set, Su is supplemental information, and Sl falls through to I.
      order += m[0] == 'S' && m[1] == 'e'   ? "S"
               : m[0] == 'P'                ? "P"
               : m[0] == 'S' && m[1] == 'u' ? "E"
                                            : "I";
      // A space follows a unit but not a bar, so the expected strings must end in a blank, as in
      // "|S P E I ".
      order += " ";
    }
  }
  return order;
}

TEST(Cli, HeaderPlacement) {
  Inputs& in = Inputs::get();
  const std::string src = in.path("testsrc2", 64, 48, 3), out = in.file("h.264");
  // keyint=1 makes all three pictures IDR pictures. The leading "S P " is the extradata's copy.
  // With repeated headers the parameter sets stand in all three packets, with repeat_headers=0 in
  // the first one alone; the E is expected in the first packet either way.
  struct {
    const char* args;
    const char* expect;
  } cases[] = {
      {"--set keyint=1", "S P |S P E I |S P I |S P I "},
      {"--set keyint=1 --set repeat_headers=0", "S P |S P E I |I |I "},
  };
  for (const auto& c : cases) {
    int st = 0;
    const std::string log = test::run(
        cli() + " --input " + src + " --size 64x48 --qp 30 " + c.args + " --output " + out, &st);
    ASSERT_EQ(st, 0) << log;
    EXPECT_EQ(nal_order(out), c.expect) << c.args;
  }
  // idr_pic_id alternates between consecutive IDR pictures.
  const std::string log =
      test::run("ffmpeg -v verbose -i " + out + " -c copy -bsf:v trace_headers -f null - 2>&1");
  // The file still holds the stream of the last case, the one with repeat_headers=0.
  std::string ids;
  // trace_headers prints the name, the coded bits, an equals sign and the value. \S+ steps over
  // the bits: an id of 1 is coded as 010, and it is the 1 after the equals sign that is captured.
  const std::regex id(R"(idr_pic_id\s+\S+\s+=\s+(\d+))");
  for (std::sregex_iterator it(log.begin(), log.end(), id), end; it != end; ++it)
    ids += (*it)[1].str();
  // H.264 requires two IDR pictures in a row to carry different ids, which lets a decoder tell
  // them apart.
  EXPECT_EQ(ids, "010");
}

TEST(Cli, Refusals) {
  Inputs& in = Inputs::get();
  const std::string src = in.path("flat", 32, 32, 1);
  const std::string partial = in.file("partial.yuv");
  std::vector<uint8_t> bytes = test::read_file(src);
  // One 32x32 picture takes 1536 bytes, so the 1636 bytes hold picture 0 whole and break off 100
  // bytes into picture 1. The failure therefore comes after a complete picture was there to be
  // read.
  bytes.resize(bytes.size() + 100);
  test::write_file(partial, bytes);
  const std::string out = in.file("r.264"), mp4 = in.file("r.mp4"), recon = in.file("r.yuv");
  // Code 64 goes with arguments that are refused, code 1 with input that cannot be opened or ends
  // early, an unknown split, and frame rates beyond the limit. The message is a fragment that has
  // to occur somewhere in the log.
  struct {
    std::string args;
    int code;
    const char* message;
  } cases[] = {
      {"--input " + src + " --size 32x32 --qp 20 --crf 20 --output " + out, 64,
       "give only one of --qp, --crf and --bitrate"},
      {"--input " + src + " --size 32x32 --qp 20.5 --output " + out, 64, "whole number"},
      {"--input " + src + " --size 32x32 --crf 60 --output " + out, 64, "bad --crf '60'"},
      {"--input " + src + " --size 32x32 --bitrate 0 --output " + out, 64, "bad --bitrate '0'"},
      {"--input " + src + " --size 32x32 --threads 0 --output " + out, 64, "bad --threads '0'"},
      {"--input " + src + " --size 32x32 --qp 52 --output " + out, 64, "bad --qp '52'"},
      {"--input " + src + " --size 32 --qp 20 --output " + out, 64, "bad --size '32'"},
      {"--input " + src + " --size 31x32 --qp 20 --output " + out, 64, "must be even"},
      {"--input " + src + " --size 32x32 --qp 20 --output x.h264", 64, "must end in .264 or .mp4"},
      {"--input " + src + " --size 32x32 --qp 20 --set nonsense=1 --output " + out, 64,
       "unknown field 'nonsense'"},
      {"--input " + src + " --size 32x32 --qp 20 --set cabac=yes --output " + out, 64,
       "bad value 'yes' for cabac"},
      {"--input " + src + " --size 32x32 --qp 20 --preset nosuch --output " + out, 64,
       "unknown preset 'nosuch'"},
      {"--input " + src + " --size 32x32 --qp 20 --frobnicate --output " + out, 64,
       "unknown argument '--frobnicate'"},
      {"--input " + partial + " --size 32x32 --qp 20 --output " + out, 1,
       "the input ends inside picture 1"},
      {"--input /nonexistent/in.yuv --size 32x32 --qp 20 --output " + out, 1,
       "cannot open the input"},
      // Runs that fail after pictures were coded, and --frames 0, which is no run at all.
      {"--input " + partial + " --size 32x32 --qp 20 --output " + mp4 + " --recon " + recon, 1,
       "the input ends inside picture 1"},
      {"--input " + partial + " --size 32x32 --c-interface --output " + mp4, 1,
       "the input ends inside picture 1"},
      {"--input " + src + " --size 32x32 --frames 0 --output " + out + " --recon " + recon, 64,
       "bad --frames '0' (at least 1)"},
      {"--input " + src + " --size 32x32 --frames 0 --c-interface --output " + mp4, 64,
       "bad --frames '0' (at least 1)"},
      {"--input " + src + " --size 32x32 --c-interface --hybrid 1 --split 5 --output " + mp4, 1,
       "unknown hybrid split 5"},
      // Frame rates the stream or the file cannot time.
      {"--input " + src + " --size 32x32 --fps 2147483648 --output " + out, 1,
       "invalid frame rate 2147483648/1"},
      {"--input " + src + " --size 32x32 --fps 4294967295 --c-interface --output " + mp4, 1,
       "invalid frame rate 4294967295/1"},
  };
  // Every refused or failed run leaves the files that were already there as they were.
  const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  for (const auto& c : cases) {
    // Rewriting the files before each case keeps damage done by one run from being blamed on the
    // next. All three are checked even when a case names just one of them.
    for (const std::string& f : {out, mp4, recon}) test::write_file(f, earlier);
    int st = 0;
    const std::string log = test::run(cli() + " " + c.args, &st);
    EXPECT_EQ(exit_code(st), c.code) << c.args << "\n" << log;
    EXPECT_NE(log.find(c.message), std::string::npos) << c.args << "\n" << log;
    // A frame limit of 0 has to be refused as an argument, not end in this message after nothing
    // was read.
    EXPECT_EQ(log.find("the input holds no picture"), std::string::npos) << c.args;
    for (const std::string& f : {out, mp4, recon}) {
      EXPECT_EQ(test::read_file(f), earlier) << c.args << ": " << f;
    }
  }
  // Nothing of the runs is left beside them.
  size_t left = 0;
  for (const auto& e :
       std::filesystem::directory_iterator(std::filesystem::path(out).parent_path())) {
    // The mark may stand anywhere in the name, so a leftover is counted whatever comes before or
    // after it.
    left += e.path().filename().string().find(".encoding") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(left, 0u);
}

}  // namespace
}  // namespace video_encoder
