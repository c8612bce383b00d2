// video-encoder-cli with P and B pictures against FFmpeg: the decoding equals our reconstruction
// byte for byte over presets, tunes, search and decision settings, reference and B picture counts,
// entropy coders, sizes and kinds of content; and the still parts of the shared screen clip are
// skipped in every P and B picture by FFmpeg's own account.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_inputs.h"
#include "test_util.h"

namespace video_encoder {
namespace {

const std::vector<EncodeCase> kCases = {
    // Presets with and without the screen tune.
    {"screen", 320, 240, 12, 26, "--preset ultrafast"},
    {"screen", 320, 240, 12, 30, "--preset superfast --tune screen"},
    {"moving", 320, 240, 12, 30, "--preset veryfast"},
    {"moving", 320, 240, 12, 22, "--preset veryfast --tune screen"},
    {"screen", 320, 240, 12, 26, "--preset faster --set cabac=0"},
    {"moving", 320, 240, 12, 26, "--preset fast --set bframes=1"},
    {"screen", 642, 362, 10, 28, "--preset medium --tune screen"},
    {"moving", 642, 362, 10, 26, "--preset medium --set cabac=0 --set bframes=8 --set refs=4"},
    {"testsrc2", 320, 240, 10, 26, "--preset slow"},
    {"moving", 320, 240, 10, 32, "--preset slower --tune screen"},
    {"testsrc2", 320, 240, 8, 20, "--preset veryslow --set cabac=0"},
    // Every search method and refinement depth.
    {"moving", 320, 240, 8, 26, "--set subme=0 --set me_method=0 --set refs=2"},
    {"moving", 320, 240, 8, 26, "--set subme=1 --set me_method=1 --set cabac=0"},
    {"testsrc2", 320, 240, 8, 26, "--set subme=2 --set me_method=2 --set hpel_sad=1"},
    {"moving", 320, 240, 8, 26, "--set subme=3 --set me_method=0 --set bframes=0"},
    {"testsrc2", 320, 240, 8, 26, "--set subme=4 --set me_method=1 --set me_refine_pred=1"},
    {"moving", 320, 240, 8, 26, "--set subme=6 --set me_stop_sad=256 --set subpel_skip_div=4"},
    {"testsrc2", 320, 240, 8, 26,
     "--set subme=7 --set me_ref_subpel_pct=10 --set me_ref0_stop=8 --set refs=3"},
    // Decision depth, partitions, references, B runs, half-sample filling, deferred skips.
    {"moving", 320, 240, 9, 24, "--set rd_level=0 --set p_sub_partitions=0"},
    {"testsrc2", 320, 240, 9, 24, "--set rd_level=1 --set b_sub_partitions=0 --set cabac=0"},
    {"testsrc2", 642, 362, 6, 34, "--set rd_level=2 --set refs=1 --set bframes=0"},
    {"moving", 320, 240, 9, 28, "--set refs=2 --set bframes=3 --set lazy_hpel=0"},
    {"screen", 320, 240, 9, 28, "--set refs=3 --set bframes=1 --set full_recon=1"},
    {"moving", 320, 240, 9, 28, "--set refs=4 --set bframes=8 --set full_recon=0 --set keyint=5"},
    {"screen", 320, 240, 9, 28, "--set fast_me_after_first=1 --set part_quick=1 --set refs=3"},
    {"testsrc2", 320, 240, 6, 40, "--set transform_8x8=0 --set deblock=0"},
    // Trellis quantisation: on the chosen macroblock only, on every analysed block, and ignored
    // by CAVLC.
    {"moving", 320, 240, 8, 24, "--set trellis=1"},
    {"screen", 320, 240, 8, 30, "--set trellis=1 --set rd_level=1 --tune screen"},
    {"testsrc2", 320, 240, 8, 18, "--set trellis=2 --set transform_8x8=0"},
    {"moving", 642, 362, 6, 34, "--set trellis=2 --set trellis_lambda_scale=8"},
    {"testsrc2", 320, 240, 6, 26, "--set trellis=2 --set cabac=0"},
    {"testsrc2", 320, 240, 2, 22, "--set trellis=1 --set bframes=0 --set keyint=1"},
    {"screen", 1920, 1080, 4, 27, "--preset veryfast --tune screen"},
    {"moving", 1920, 1080, 3, 30, "--preset medium --set cabac=0"},
};

TEST(InterCli, DecodeEqualsReconstruction) {
  if (!expect_decode_equals_recon_all(Inputs::get(), kCases)) {
    GTEST_SKIP() << "the shared screen clip cannot be made here";
  }
}

// FFmpeg's macroblock types of every picture (decoding order): the picture type and one letter per
// macroblock in raster order.
std::vector<std::pair<char, std::string>> mb_types(const std::string& stream) {
  const std::string log =
      test::run("ffmpeg -threads 1 -debug mb_type -i " + stream + " -f null - 2>&1");
  std::vector<std::pair<char, std::string>> pictures;
  std::istringstream lines(log);
  std::string line;
  const std::regex header(R"(New frame, type: (\w))");
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, m, header)) {
      pictures.emplace_back(m[1].str()[0], "");
      continue;
    }
    const size_t close = line.find("] ");
    if (pictures.empty() || line.rfind("[h264", 0) != 0 || close == std::string::npos) continue;
    const std::string row = line.substr(close + 2);
    if (row.size() < 3 || row.find_first_not_of("PAiIdDgGSs<>X|=-+ ") != std::string::npos) {
      continue;
    }
    for (size_t i = 0; i + 2 < row.size() + 1; i += 3) pictures.back().second += row[i];
  }
  return pictures;
}

TEST(InterCli, StillScreenAreasAreSkipped) {
  Inputs& in = Inputs::get();
  const int W = 1920, H = 1080, frames = 16, cols = 120, rows = 68;
  const std::string src = in.path("screen", W, H, frames);
  if (src.empty()) GTEST_SKIP() << "the shared screen clip cannot be made here";
  // Macroblocks wholly inside the still window frame: the title bar (rows 0..39), the sidebar
  // (columns 0..279) and the status bar (rows 1050..1079) right of its counter.
  auto still = [&](int mx, int my) {
    if (16 * my + 15 < 40) return true;
    if (16 * mx + 15 < 280) return true;
    return 16 * my >= 1050 && 16 * mx >= 1024;
  };
  // Both encodes and their macroblock listings at once: programs of their own.
  const char* const settings[] = {"--preset veryfast --tune screen", "--preset medium"};
  std::vector<std::pair<char, std::string>> listed[2];
  std::string logs[2];
  int status[2] = {0, 0};
  std::vector<std::thread> runs;
  for (size_t k = 0; k < 2; ++k) {
    runs.emplace_back([&, k] {
      const std::string out = in.file("still" + std::to_string(k) + ".264");
      logs[k] = test::run(cli() + " --input " + src + " --size 1920x1080 --qp 26 " + settings[k] +
                              " --output " + out,
                          &status[k]);
      if (status[k] == 0) listed[k] = mb_types(out);
    });
  }
  for (std::thread& t : runs) t.join();
  for (size_t k = 0; k < 2; ++k) {
    const char* args = settings[k];
    ASSERT_EQ(status[k], 0) << args << "\n" << logs[k];
    const auto& pictures = listed[k];
    ASSERT_EQ(pictures.size(), static_cast<size_t>(frames)) << args;
    int inter = 0;
    for (size_t n = 0; n < pictures.size(); ++n) {
      const auto& [type, mbs] = pictures[n];
      ASSERT_EQ(mbs.size(), static_cast<size_t>(cols * rows)) << args << " picture " << n;
      if (type == 'I') continue;
      inter += 1;
      const char skip = type == 'P' ? 'S' : 'd';
      int missed = 0;
      for (int my = 0; my < rows; ++my) {
        for (int mx = 0; mx < cols; ++mx) {
          if (still(mx, my) && mbs[static_cast<size_t>(my * cols + mx)] != skip) missed += 1;
        }
      }
      EXPECT_EQ(missed, 0) << args << ": picture " << n << " (" << type << ")";
    }
    EXPECT_EQ(inter, frames - 1) << args;
  }
}

}  // namespace
}  // namespace video_encoder
