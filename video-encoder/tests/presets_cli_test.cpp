// video-encoder-cli over every preset and tune on small clips: FFmpeg decodes each stream without
// an error and gets our reconstruction, and a CRF stream has the same bytes on 2 and 8 threads,
// with and without a rate lookahead.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "cli_inputs.h"
#include "test_util.h"

namespace video_encoder {
namespace {

const char* const kPresetNames[] = {"ultrafast", "superfast", "veryfast", "faster",   "fast",
                                    "medium",    "slow",      "slower",   "veryslow", "placebo"};
const char* const kTunes[] = {"film",        "psnr",        "ssim",       "grain",
                              "screen",      "animation",   "stillimage", "fastdecode",
                              "zerolatency", "screen_exact"};

// Encodes with --recon, decodes with FFmpeg stopping at the first error and compares the two;
// the shell's output and status. Runs several at once: most of the time is the tools' start.
std::vector<std::pair<int, std::string>> decode_all(const std::string& src, const std::string& size,
                                                    const std::vector<std::string>& args) {
  Inputs& in = Inputs::get();
  std::vector<std::future<std::pair<int, std::string>>> runs;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string base = in.file("p" + std::to_string(i));
    const std::string cmd = cli() + " --input " + src + " --size " + size + " " + args[i] +
                            " --output " + base + ".264 --recon " + base + ".rec && ffmpeg " +
                            "-nostdin -v error -xerror -threads 1 -y -i " + base +
                            ".264 -f rawvideo -pix_fmt yuv420p " + base + ".dec && cmp " + base +
                            ".rec " + base + ".dec && rm " + base + ".*";
    runs.push_back(std::async(std::launch::deferred, [cmd] {
      int st = 0;
      std::string log = test::run(cmd, &st);
      return std::make_pair(st, std::move(log));
    }));
  }
  std::vector<std::pair<int, std::string>> out(runs.size());
  // Four at a time.
  std::vector<std::future<void>> lanes;
  std::atomic<size_t> next{0};
  for (int lane = 0; lane < 4; ++lane) {
    lanes.push_back(std::async(std::launch::async, [&] {
      for (size_t i; (i = next.fetch_add(1)) < runs.size();) out[i] = runs[i].get();
    }));
  }
  for (auto& l : lanes) l.get();
  return out;
}

TEST(PresetsCli, EveryPresetAndTuneDecodesToTheReconstruction) {
  std::vector<std::string> args;
  for (const char* preset : kPresetNames) {
    for (const char* tune : kTunes) {
      args.push_back(std::string("--preset ") + preset + " --tune " + tune + " --crf 26");
    }
  }
  // Settings at the edges of what the stream takes: 16 references with a B pyramid, rounding
  // offsets far beyond a step.
  for (const char* a :
       {"--preset medium --set refs=16", "--preset placebo --set refs=40",
        "--qp 20 --set deadzones=900,900", "--preset ultrafast --qp 20 --set deadzones=64,2000"}) {
    args.emplace_back(a);
  }
  const auto results = decode_all(Inputs::get().path("moving", 96, 64, 10), "96x64", args);
  for (size_t i = 0; i < args.size(); ++i) {
    EXPECT_EQ(results[i].first, 0) << args[i] << "\n" << results[i].second;
  }
}

TEST(PresetsCli, SameBytesOnTwoAndEightThreads) {
  Inputs& in = Inputs::get();
  struct Case {
    int w, h;
    std::string args;
  };
  std::vector<Case> cases;
  for (const char* preset : kPresetNames) {
    for (const char* lookahead : {"", " --set rc_lookahead=0"}) {
      cases.push_back({160, 96, std::string("--preset ") + preset + lookahead});
    }
  }
  cases.push_back({322, 242, "--preset ultrafast"});
  cases.push_back({100, 50, "--preset ultrafast"});
  cases.push_back({160, 96, "--preset veryfast --tune screen"});
  for (const Case& c : cases) {
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    const std::string src = in.path("moving", c.w, c.h, 14);
    std::vector<uint8_t> streams[2];
    for (int k = 0; k < 2; ++k) {
      const std::string out = in.file("t" + std::to_string(k) + ".264");
      int st = 0;
      const std::string log =
          test::run(cli() + " --input " + src + " --size " + size + " " + c.args +
                        " --crf 24 --threads " + (k == 0 ? "2" : "8") + " --output " + out,
                    &st);
      ASSERT_EQ(st, 0) << c.args << "\n" << log;
      streams[k] = test::read_file(out);
    }
    EXPECT_FALSE(streams[0].empty()) << c.args;
    EXPECT_TRUE(streams[0] == streams[1]) << size << " " << c.args;
  }
}

}  // namespace
}  // namespace video_encoder
