// The seven C functions: defaults, rate conversion, every error text, the finished state, closing
// without finishing, the hybrid fallback, and a C program built against the header alone.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "test_util.h"
#include "video_encoder.h"

// Cases name only the arguments they change.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace video_encoder {
namespace {

// Drives the C functions as a caller would and checks the returned texts, the files written and
// the threads left behind. The helpers open a handle from a set of defaults, push a synthetic
// moving square and finish, so each test states just what differs. Results are judged by comparing
// whole files or by asking ffprobe and ffmpeg, which must be installed.
constexpr uint32_t kW = 64, kH = 48;

// The defaults make a valid software encode at CRF 26 once a path is given; an empty path is
// passed on as null.
struct Args {
  std::string path;
  uint32_t width = kW, height = kH, fps = 25;
  int32_t rate_mode = 0;
  const char* preset = nullptr;
  double rate = 26;
  const char* tune = nullptr;
  int32_t hybrid = 0;
  int32_t split = 0;
};

VideoEncoderHandle* open(const Args& a, std::string* error) {
  char* err = reinterpret_cast<char*>(1);  // must be reset to null
  VideoEncoderHandle* h = video_encoder_open(a.path.empty() ? nullptr : a.path.c_str(), a.width,
                                             a.height, a.fps, a.rate_mode, a.preset, a.rate, a.tune,
                                             a.hybrid, 0, nullptr, a.split, &err);
  // Exactly one of handle and error text may be set.
  EXPECT_EQ(h == nullptr, err != nullptr);
  *error = err != nullptr ? err : "";
  video_encoder_string_free(err);
  return h;
}

// Pushes `n` pictures of a moving square and finishes; empty on success, else the error.
std::string encode(VideoEncoderHandle* h, int n, uint32_t w = kW, uint32_t hgt = kH) {
  // One buffer of neutral grey serves as both chroma planes.
  std::vector<uint8_t> y(w * hgt), c(w * hgt / 4, 128);
  char* err = nullptr;
  for (int i = 0; i < n; ++i) {
    std::fill(y.begin(), y.end(), 50);
    // The square covers rows 8 to 23 and starts at column 2i, so at width 64 it fits for up to 25
    // pictures.
    for (uint32_t r = 0; r < 16; ++r) std::fill_n(&y[(8 + r) * w + 2 * i], 16, 200);
    if (video_encoder_push_i420(h, y.data(), static_cast<int32_t>(w), c.data(),
                                static_cast<int32_t>(w / 2), c.data(), static_cast<int32_t>(w / 2),
                                &err) != 0) {
      // Copied before the C text is freed.
      std::string e = err;
      video_encoder_string_free(err);
      return e;
    }
  }
  if (video_encoder_finish(h, &err) != 0) {
    std::string e = err;
    video_encoder_string_free(err);
    return e;
  }
  return "";
}

// Encodes six pictures with the given arguments and returns the file's bytes. Callers compare
// whole files, which needs an encoder whose output does not vary from run to run.
std::vector<uint8_t> encode_file(Args a, const std::string& path) {
  a.path = path;
  std::string error;
  VideoEncoderHandle* h = open(a, &error);
  EXPECT_NE(h, nullptr) << error;
  // EXPECT_NE does not stop the helper, so a null handle has to be caught here.
  if (h == nullptr) return {};
  EXPECT_EQ(encode(h, 6), "");
  video_encoder_close(h);
  return test::read_file(path);
}

// Linux lists one directory entry per live thread of the process here.
size_t thread_count() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)e;
    n += 1;
  }
  return n;
}

// A plain byte search, used to look for the MP4 index by its box name "moov".
bool contains(const std::vector<uint8_t>& data, const std::string& what) {
  return std::search(data.begin(), data.end(), what.begin(), what.end()) != data.end();
}

// Each row must fail with exactly its text and leave the file at p untouched. The hybrid rows show
// that bad arguments are refused on that road too, instead of falling back to software.
TEST(CInterface, OpenErrors) {
  test::TempDir dir;
  // With the variable set, the row with split 2 would fall back to software and open successfully,
  // as split is only checked when the hardware is tried.
  unsetenv("VIDEO_ENCODER_NO_HARDWARE");
  const std::string p = dir.file("o.mp4");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    Args args;
    const char* error;
  };
  const Row rows[] = {
      {{}, "no output path"},
      {{.path = p, .preset = "fastest"}, "unknown preset 'fastest'"},
      {{.path = p, .tune = "nosuch"}, "unknown tune 'nosuch'"},
      {{.path = p, .preset = "\xff\xfe"}, "text is not utf-8"},
      {{.path = "\xc0\xaf"}, "text is not utf-8"},
      {{.path = p, .rate_mode = 2}, "unknown rate mode 2"},
      {{.path = p, .rate_mode = -1, .hybrid = 1}, "unknown rate mode -1"},
      {{.path = p, .rate = nan}, "rate is not a finite number"},
      {{.path = p, .rate_mode = 1, .rate = inf}, "rate is not a finite number"},
      {{.path = p, .width = 63}, "invalid resolution 63x48 (must be even and non-zero)"},
      {{.path = dir.file("none/o.mp4")}, "No such file or directory"},
      // The hardware is tried at these: everything is checked before the file is made.
      {{.path = p, .hybrid = 1, .split = 2}, "unknown hybrid split 2"},
      {{.path = p, .width = 63, .hybrid = 1},
       "invalid resolution 63x48 (must be even and non-zero)"},
      // What the encoder cannot code, on either road.
      {{.path = p, .width = 100000, .height = 100000},
       "invalid resolution 100000x100000 (at most 16384 pixels a side and 139264 macroblocks)"},
      {{.path = p, .width = 100000, .height = 100000, .hybrid = 1},
       "invalid resolution 100000x100000 (at most 16384 pixels a side and 139264 macroblocks)"},
      {{.path = p, .fps = 4294967295u},
       "invalid frame rate 4294967295/1 (the numerator must be at most 2147483647)"},
      // The same rate rule as the command line's.
      {{.path = p, .rate = -1}, "invalid CRF -1.000000 (0 to 51)"},
      {{.path = p, .rate = 1000}, "invalid CRF 1000.000000 (0 to 51)"},
      {{.path = p, .rate_mode = 1, .rate = 0},
       "invalid bit rate 0.000000 (must be above 0 bits per second)"},
      {{.path = p, .rate_mode = 1, .rate = -5},
       "invalid bit rate -5.000000 (must be above 0 bits per second)"},
  };
  // A file already at the path stays as it was after every failed open.
  const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  for (const Row& r : rows) {
    // Written anew for each row, so one row that truncated the file could not affect the next.
    test::write_file(p, earlier);
    std::string error;
    VideoEncoderHandle* h = open(r.args, &error);
    EXPECT_EQ(h, nullptr) << r.error;
    EXPECT_EQ(error, r.error);
    EXPECT_EQ(test::read_file(p), earlier) << r.error;
    // The handle is expected to be null here, which close accepts.
    video_encoder_close(h);
  }
}

// Encodes the same pictures under different arguments: equal files mean that the arguments reached
// the encoder as the same settings.
TEST(CInterface, DefaultsAndRateConversion) {
  test::TempDir dir;
  unsetenv("VIDEO_ENCODER_NO_HARDWARE");
  // Null and empty texts give "veryfast" and "screen".
  const auto named = encode_file({.preset = "veryfast", .tune = "screen"}, dir.file("a.mp4"));
  EXPECT_EQ(encode_file({}, dir.file("b.mp4")), named);
  EXPECT_EQ(encode_file({.preset = "", .tune = ""}, dir.file("c.mp4")), named);
  // Shows that the preset does change the file, without which the equalities above would prove
  // nothing.
  EXPECT_NE(encode_file({.preset = "medium"}, dir.file("d.mp4")), named);
  // Bits per second become whole kbit/s, rounded, at least 1.
  const Args br{.rate_mode = 1, .rate = 2500000};
  const auto k2500 = encode_file(br, dir.file("e.mp4"));
  // 2500.499 kbit/s rounds to 2500.
  EXPECT_EQ(encode_file({.rate_mode = 1, .rate = 2500499}, dir.file("f.mp4")), k2500);
  // The counterpart at 40 kbit/s: the rate does influence the output.
  EXPECT_NE(encode_file({.rate_mode = 1, .rate = 40000}, dir.file("g.mp4")), k2500);
  const auto k1 = encode_file({.rate_mode = 1, .rate = 1000}, dir.file("h.mp4"));
  // 0.4 kbit/s rounds to 0 and is raised to 1, the same as a rate of 1000.
  EXPECT_EQ(encode_file({.rate_mode = 1, .rate = 400}, dir.file("i.mp4")), k1);
  // fps 0 encodes at one picture a second.
  encode_file({.fps = 0}, dir.file("k.mp4"));
  const std::string rate = test::run(
      "ffprobe -v error -select_streams v -show_entries "
      "stream=r_frame_rate -of csv=p=0 " +
      dir.file("k.mp4"));
  EXPECT_EQ(rate, "1/1\n");
}

TEST(CInterface, FinishedStateAndClosing) {
  test::TempDir dir;
  std::string error;
  // Taken before the first open, as the baseline for the checks that close leaves no thread
  // behind.
  const size_t threads_before = thread_count();
  VideoEncoderHandle* h = open({.path = dir.file("a.mp4")}, &error);
  ASSERT_NE(h, nullptr) << error;
  // Hybrid was not asked for, so there is nothing to explain.
  EXPECT_EQ(video_encoder_hardware_unavailable_reason(h), nullptr);
  std::vector<uint8_t> y(kW * kH, 0), c(kW * kH / 4, 0);
  char* err = nullptr;
  struct Push {
    const uint8_t* y;
    int32_t ys, us, vs;
    const char* error;
  };
  const Push pushes[] = {
      {nullptr, kW, kW / 2, kW / 2, "a frame is missing"},
      {y.data(), kW - 1, kW / 2, kW / 2, "a plane stride is shorter than the frame"},
      {y.data(), -static_cast<int32_t>(kW), kW / 2, kW / 2,
       "a plane stride is shorter than the frame"},
      {y.data(), kW, kW / 2 - 1, kW / 2, "a plane stride is shorter than the frame"},
      {y.data(), kW, kW / 2, kW / 2 + 2, "chroma planes have different strides"},
  };
  for (const Push& p : pushes) {
    // Both chroma planes share one buffer. The refused pushes must not count as pictures, which
    // the frame count of 5 confirms further down.
    EXPECT_EQ(video_encoder_push_i420(h, p.y, p.ys, c.data(), p.us, c.data(), p.vs, &err), -1);
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err, p.error);
    video_encoder_string_free(err);
  }
  EXPECT_EQ(encode(h, 5), "");
  // Fails at its first push; the call after it checks finish separately.
  EXPECT_EQ(encode(h, 1), "the encoder is already finished");
  EXPECT_EQ(video_encoder_finish(h, &err), -1);
  EXPECT_STREQ(err, "the encoder is already finished");
  video_encoder_string_free(err);
  EXPECT_EQ(video_encoder_finish(nullptr, nullptr), -1);  // "no encoder", nowhere to store it
  EXPECT_EQ(
      video_encoder_push_i420(nullptr, y.data(), kW, c.data(), kW / 2, c.data(), kW / 2, nullptr),
      -1);
  EXPECT_EQ(video_encoder_hardware_frame_count(h), 0u);
  video_encoder_close(h);
  EXPECT_TRUE(contains(test::read_file(dir.file("a.mp4")), "moov"));
  const std::string probe = test::run(
      "ffprobe -v error -count_frames -select_streams v "
      "-show_entries stream=nb_read_frames -of csv=p=0 " +
      dir.file("a.mp4"));
  EXPECT_EQ(probe, "5\n");

  // Closing without finishing leaves a file without its index; the threads have ended.
  h = open({.path = dir.file("b.mp4")}, &error);
  ASSERT_NE(h, nullptr);
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(video_encoder_push_i420(h, y.data(), kW, c.data(), kW / 2, c.data(), kW / 2, &err),
              0);
  }
  // Shows that the encoder does start threads, so that the equality after close means they were
  // joined.
  EXPECT_GT(thread_count(), threads_before);
  video_encoder_close(h);
  EXPECT_EQ(thread_count(), threads_before);
  const auto partial = test::read_file(dir.file("b.mp4"));
  EXPECT_FALSE(contains(partial, "moov"));

  // Finishing before any picture was pushed fails with its reason instead of reporting success
  // for a file that no player opens, on both roads.
  unsetenv("VIDEO_ENCODER_NO_HARDWARE");
  // With hybrid 1 the handle may be on either road; the expected texts are the same.
  for (int32_t hybrid : {0, 1}) {
    h = open({.path = dir.file("empty.mp4"), .hybrid = hybrid}, &error);
    ASSERT_NE(h, nullptr) << error;
    // With no pictures, encode goes straight to finish.
    EXPECT_EQ(encode(h, 0), "no picture was pushed: there is no video to finish") << hybrid;
    // The failed finish has already marked the handle as finished.
    EXPECT_EQ(encode(h, 0), "the encoder is already finished");
    video_encoder_close(h);
  }
  EXPECT_EQ(thread_count(), threads_before);
  // From here on, null is passed to the functions that accept it quietly.
  video_encoder_close(nullptr);
  video_encoder_string_free(nullptr);
  EXPECT_EQ(video_encoder_hardware_frame_count(nullptr), 0u);
  EXPECT_EQ(video_encoder_hardware_unavailable_reason(nullptr), nullptr);
}

// The first two rows never reach the hardware, so their split of 2, otherwise an error, is
// accepted. The second sets the variable to an empty value, which still counts as set. The last
// uses exactly the largest size the hardware road admits.
TEST(CInterface, HybridFallsBackToSoftware) {
  test::TempDir dir;
  struct Row {
    uint32_t w, h;
    const char* env;  // null: unset
    int32_t split;
    const char* reason;
  };
  const Row rows[] = {
      {5120, 2880, nullptr, 2, "5120\u00d72880 is larger than the hardware encoder takes"},
      {64, 48, "", 2, "VIDEO_ENCODER_NO_HARDWARE is set"},
      // The hardware is tried: the hybrid encoder runs and there is no reason.
      {64, 48, nullptr, 1, nullptr},
      {4096, 2304, nullptr, 0, nullptr},
  };
  for (const Row& r : rows) {
    if (r.env != nullptr) {
      setenv("VIDEO_ENCODER_NO_HARDWARE", r.env, 1);
    } else {
      unsetenv("VIDEO_ENCODER_NO_HARDWARE");
    }
    std::string error;
    const std::string path = dir.file("h.mp4");
    VideoEncoderHandle* h =
        open({.path = path, .width = r.w, .height = r.h, .hybrid = 1, .split = r.split}, &error);
    ASSERT_NE(h, nullptr) << error;
    // These rows need a hybrid encoder that can be made on the test machine; they check the open
    // only and push nothing.
    if (r.reason == nullptr) {
      EXPECT_EQ(video_encoder_hardware_unavailable_reason(h), nullptr);
      video_encoder_close(h);
      continue;
    }
    ASSERT_NE(video_encoder_hardware_unavailable_reason(h), nullptr);
    EXPECT_STREQ(video_encoder_hardware_unavailable_reason(h), r.reason);
    // The 5120x2880 fallback is opened and closed without encoding.
    if (r.w == 64) {
      EXPECT_EQ(encode(h, 3), "");
      EXPECT_EQ(video_encoder_hardware_frame_count(h), 0u);
      // The software half of a hybrid stream uses parameter set id 1.
      const std::string trace = test::run("ffmpeg -v trace -i " + path +
                                          " -c:v copy -bsf:v trace_headers -f null - 2>&1");
      // Group 2 is the decoded value: "seq_parameter_set_id 010 = 1" yields "1".
      const std::regex id(R"(([a-z]+)_parameter_set_id\s+\S+ = (\d+))");
      int ids = 0;
      for (auto m = std::sregex_iterator(trace.begin(), trace.end(), id);
           m != std::sregex_iterator(); ++m, ++ids) {
        EXPECT_EQ((*m)[2].str(), "1") << (*m)[0].str();
      }
      // One id in the SPS, two in the PPS (its own and the SPS it refers to) and one in a slice
      // make 4. The minimum also keeps the loop from passing when nothing matched.
      EXPECT_GE(ids, 4) << trace;  // SPS, PPS and every slice
    }
    video_encoder_close(h);
  }
  // The environment belongs to the whole process, so the variable must not leak into later tests.
  unsetenv("VIDEO_ENCODER_NO_HARDWARE");
}

// Runs the separately built C client and checks its exit status, its output and the file it wrote.
TEST(CInterface, ProgramInC) {
  test::TempDir dir;
  int st = 0;
  // The environment variable must be set, as a std::string cannot be built from null.
  const std::string out = test::run(std::string(getenv("TESSERINE_BINARY_DIR")) +
                                        "/tests/video-encoder-c-client " + dir.file("c.mp4"),
                                    &st);
  ASSERT_EQ(st, 0) << out;
  // The client opens with hybrid 0, so it prints a hardware count of 0.
  EXPECT_EQ(out, "0\n");
  EXPECT_EQ(test::run("ffprobe -v error -count_frames -select_streams v -show_entries "
                      "stream=nb_read_frames,width,height -of csv=p=0 " +
                      dir.file("c.mp4")),
            "160,96,12\n");
}

}  // namespace
}  // namespace video_encoder
