// `strovel record` with window and systemAudio channels on the test fixtures' Xvfb (openbox) and
// PulseAudio daemon (a null sink as the default sink), driven by real signals and checked with
// ffmpeg, ffprobe, sox, ImageMagick and python3's json.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <halvard/recordings/Recording.h>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include <platform/capture/CaptureStream.h>
#include <platform/concurrency/SerialQueue.h>

#include "RecordingTestSupport.h"
#include "SessionTestSupport.h"
#include "X11TestEnvironment.h"

extern char** environ;

namespace strovel {
namespace {

namespace capture = platform::capture;
using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::ColourWindow;
using testing::near;
using testing::pixel;
using testing::readJSON;
using testing::RecordProcess;
using testing::runChecked;
using testing::waitFor;

// Points $PULSE_SERVER at the daemon of the fixture named by $STROVEL_PULSE_STATE, with a null
// sink of its own as the default sink.
class PulseTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* state = std::getenv("STROVEL_PULSE_STATE");
    ASSERT_NE(state, nullptr);
    std::ifstream in(std::string(state) + "/server");
    std::string server;
    std::getline(in, server);
    ASSERT_FALSE(server.empty()) << "the PulseAudio fixture did not start";
    setenv("PULSE_SERVER", server.c_str(), 1);
    runChecked("pactl load-module module-null-sink sink_name=windowtest rate=48000 >/dev/null");
    runChecked("pactl set-default-sink windowtest");
  }
};

const auto* const kX11 = ::testing::AddGlobalTestEnvironment(new testing::X11TestEnvironment);
const auto* const kPulse = ::testing::AddGlobalTestEnvironment(new PulseTestEnvironment);

json windowChannel(std::uint32_t windowId) {
  return {{"type", "window"}, {"id", "window-1"}, {"windowId", windowId}};
}

json recording(const std::filesystem::path& folder, json channel) {
  return {{"outputDirectory", folder.string()}, {"channels", json::array({std::move(channel)})}};
}

// Whether python3's json reads the file as a list; its length, else -1.
int pythonListLength(const std::filesystem::path& file) {
  int status = 0;
  std::string out = testing::run(
      "/usr/bin/python3 -c 'import json,sys; "
      "print(len(json.load(open(sys.argv[1]))))' " +
          testing::quote(file),
      &status);
  return status == 0 ? std::atoi(out.c_str()) : -1;
}

// The changes with each resize in one record. A resize that lands between a frame's capture and
// the bounds lookup after it is recorded twice: new bounds beside the old content, then the next
// frame's content; the first of the two is left out here.
json joinedResizes(const json& changes) {
  json kept = json::array();
  for (std::size_t n = 0; n < changes.size(); ++n) {
    const json& change = changes[n];
    if (!kept.empty() && n + 1 < changes.size() &&
        change["windowBounds"] == changes[n + 1]["windowBounds"] &&
        change["contentRect"] == kept.back()["contentRect"] &&
        change["windowBounds"]["width"] != kept.back()["windowBounds"]["width"]) {
      continue;
    }
    kept.push_back(change);
  }
  return kept;
}

TEST(WindowRecordTest, FollowsMovesAndResizesThroughTwoSessions) {
  testing::TempDir dir;
  const auto folder = dir.path() / "recording";
  ColourWindow red("WindowTest", "ff0000", 100, 100, 400, 300);
  const std::uint32_t id = red.id();
  const auto changes0 = folder / "window-1-0-changes.json";
  {
    RecordProcess strovel(recording(folder, windowChannel(id)));
    ASSERT_TRUE(strovel.startSession(1));
    // The change file stays a JSON array on disk after every commit, while it grows.
    int lastLength = 0;
    auto step = [&](const std::string& command) {
      std::this_thread::sleep_for(1200ms);
      const int length = pythonListLength(changes0);
      EXPECT_GE(length, lastLength) << command;
      lastLength = length;
      runChecked(command);
    };
    const std::string window = " " + std::to_string(id) + " ";
    step("xdotool windowmove" + window + "300 200");
    step("xdotool windowmove" + window + "500 250");
    step("xdotool windowsize" + window + "200 150");
    std::this_thread::sleep_for(1200ms);
    strovel.signal(SIGTSTP);
    ASSERT_TRUE(strovel.startSession(2));
    std::this_thread::sleep_for(1500ms);
    strovel.signal(SIGTERM);
    EXPECT_EQ(WEXITSTATUS(strovel.wait()), 0);
  }

  const json metadata = readJSON(folder / "metadata.json");
  ASSERT_EQ(metadata["recorders"].size(), 1u);
  const json& entry = metadata["recorders"][0];
  EXPECT_EQ(entry["type"], "window");
  EXPECT_EQ(entry["configuration"]["windowId"], id);
  ASSERT_EQ(entry["sessions"].size(), 2u);
  const std::size_t expectedItems[] = {4, 1};  // the start, two moves, the shrink; the start
  for (std::size_t k = 0; k < 2; ++k) {
    const json& session = entry["sessions"][k];
    const std::string base = "window-1-" + std::to_string(k);
    EXPECT_EQ(session["outputFilename"], base + ".m3u8");
    EXPECT_EQ(session["changesFilename"], base + "-changes.json");
    EXPECT_EQ(session["initialWindowBounds"]["width"], 400);
    const auto video = folder / (base + ".m3u8");
    // Decodes without an error, at the size fixed at construction.
    runChecked("ffmpeg -v error -xerror -i " + testing::quote(video) + " -f null - 2>&1");
    EXPECT_EQ(runChecked("ffprobe -v error -select_streams v:0 -show_entries stream=width,height "
                         "-of csv=p=0 " +
                         testing::quote(video) + " | head -n 1"),
              "400,300\n");
    const auto file = folder / (base + "-changes.json");
    EXPECT_GE(pythonListLength(file), int(expectedItems[k])) << base;
    const json items = joinedResizes(readJSON(file));
    EXPECT_EQ(items.size(), expectedItems[k]) << base;
    ASSERT_FALSE(items.empty());
    // The first item is stamped at the session's start.
    EXPECT_NEAR(items[0]["processTimeStartMs"].get<double>(),
                session["processTimeStartMs"].get<double>(), 50)
        << base;
    EXPECT_EQ(items[0]["contentRect"]["x"], 0);
  }
  const json items0 = joinedResizes(readJSON(changes0));
  if (items0.size() == 4) {
    EXPECT_EQ(
        items0[1]["windowBounds"]["x"].get<double>() - items0[0]["windowBounds"]["x"].get<double>(),
        200);
    EXPECT_EQ(items0[3]["contentRect"]["width"], 200);
    EXPECT_EQ(items0[3]["contentRect"]["height"], 150);
    EXPECT_EQ(items0[3]["recordingScale"], 1);
  }
  // The first session starts with the whole window, the second with the shrunk window at the
  // top-left corner and black beside it.
  EXPECT_TRUE(near(pixel(folder / "window-1-0.m3u8", 200, 150), {255, 0, 0}));
  EXPECT_TRUE(near(pixel(folder / "window-1-1.m3u8", 100, 75), {255, 0, 0}));
  EXPECT_TRUE(near(pixel(folder / "window-1-1.m3u8", 300, 225), {0, 0, 0}));
  EXPECT_NO_THROW(halvard::recordings::Recording::fromFolder(folder));
}

// A window that reaches past the screen's edge is read whole from what Composite keeps.
TEST(WindowRecordTest, RecordsAWindowReachingPastTheScreen) {
  testing::TempDir dir;
  const auto folder = dir.path() / "recording";
  ColourWindow green("EdgeTest", "00ff00", 1000, 400, 600, 400);
  {
    RecordProcess strovel(recording(folder, windowChannel(green.id())));
    ASSERT_TRUE(strovel.startSession(1));
    std::this_thread::sleep_for(1500ms);
    strovel.signal(SIGTERM);
    EXPECT_EQ(WEXITSTATUS(strovel.wait()), 0);
  }
  const auto video = folder / "window-1-0.m3u8";
  EXPECT_EQ(runChecked("ffprobe -v error -select_streams v:0 -show_entries stream=width,height "
                       "-of csv=p=0 " +
                       testing::quote(video) + " | head -n 1"),
            "600,400\n");
  // Its right part lies beyond the 1280 pixels of the screen.
  EXPECT_TRUE(near(pixel(video, 500, 200), {0, 255, 0}));
}

using platform::media::PixelBuffer;

// The pixel at (x, y) of a BGRA image as 0xRRGGBB.
std::uint32_t at(const PixelBuffer& image, int x, int y) {
  return reinterpret_cast<const std::uint32_t*>(image.baseAddress(0) +
                                                std::size_t(y) * image.bytesPerRow(0))[x] &
         0xffffffu;
}

std::uint64_t checksum(const PixelBuffer& image) {
  std::uint64_t sum = 1469598103934665603ull;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) sum = (sum ^ at(image, x, y)) * 1099511628211ull;
  }
  return sum;
}

// A stream of the one window in frames of `width` x `height` at 30 a second.
capture::StreamConfiguration windowStream(std::uint32_t id, int width, int height) {
  capture::StreamConfiguration config;
  config.filter.kind = capture::ContentFilter::Kind::singleWindow;
  config.filter.windowIds = {id};
  config.width = width;
  config.height = height;
  config.minimumFrameInterval = platform::media::MediaTime(1, 30);
  return config;
}

// A window stream's frames: a window of the frame's size goes out as the server wrote it, one of
// another size is copied onto black. A frame still held is never written again, also when more
// frames are held than are lent out, and no frame shows what an earlier one held.
TEST(WindowCaptureTest, HeldFramesKeepTheirPixels) {
  ColourWindow window("HeldWindow", "ff0000", 100, 100, 320, 240, "--move");
  const capture::StreamConfiguration config = windowStream(window.id(), 320, 240);
  auto queue = std::make_shared<platform::concurrency::SerialQueue>("test-samples");
  struct Frame {
    std::shared_ptr<PixelBuffer> image;  // while held
    std::uint64_t sum = 0;
    std::uint32_t inside = 0, beside = 0, corner = 0, right = 0;
    int width = 0;
  };
  std::mutex mutex;
  std::vector<Frame> frames;
  std::size_t keepLast = SIZE_MAX;  // frames held before the newest; older ones are let go
  auto stream = capture::CaptureStream::make(config, queue);
  stream->setSampleHandler([&](const capture::CapturedSample& s) {
    if (s.status != capture::FrameStatus::complete) return;
    auto image = s.sampleBuffer->imageBuffer();
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (frames[i].image) {
        EXPECT_EQ(checksum(*frames[i].image), frames[i].sum) << "frame " << i << " written again";
      }
      if (frames.size() - i > keepLast) frames[i].image.reset();
    }
    frames.push_back({image, checksum(*image), at(*image, 80, 100), at(*image, 250, 180),
                      at(*image, 319, 239), at(*image, 170, 10), image->width()});
  });
  auto count = [&] {
    std::lock_guard lock(mutex);
    return frames.size();
  };
  stream->start();
  // More frames held than are lent out; then all let go, and from then on only the last three
  // held while the window is shrunk, so that the frames' memory comes round again.
  ASSERT_TRUE(waitFor([&] { return count() >= 20; }));
  {
    std::lock_guard lock(mutex);
    keepLast = 3;
    for (auto& frame : frames) frame.image.reset();
  }
  runChecked("xdotool windowsize " + std::to_string(window.id()) + " 160 120");
  auto shrunkFrom = [&] {
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (frames[i].beside == 0) return i;
    }
    return frames.size();
  };
  ASSERT_TRUE(waitFor([&] { return count() >= shrunkFrom() + 30; }));
  stream->stop();
  queue->sync([] {});
  const std::size_t shrunk = shrunkFrom();
  std::lock_guard lock(mutex);
  EXPECT_GE(shrunk, 20u);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    ASSERT_EQ(f.width, 320);
    if (f.image) {
      EXPECT_EQ(checksum(*f.image), f.sum) << "frame " << i << " written again";
    }
    differing += i > 0 && f.sum != frames[i - 1].sum;
    // The window's red (or its white bar) where the window is; black beside the shrunk one.
    EXPECT_TRUE(f.inside == 0xff0000u || f.inside == 0xffffffu)
        << "frame " << i << ": " << f.inside;
    if (i >= shrunk) {
      EXPECT_EQ(f.beside, 0u) << "frame " << i;
      EXPECT_EQ(f.corner, 0u) << "frame " << i;
      EXPECT_EQ(f.right, 0u) << "frame " << i;
    }
  }
  EXPECT_GT(differing, 10u);
}

// A changing window that reaches past the screen's edge, which the server does not read into
// shared memory: every frame holds the whole window, its part beyond the edge too.
TEST(WindowCaptureTest, AChangingWindowPastTheScreenIsReadWhole) {
  ColourWindow window("EdgeWindow", "00ff00", 1000, 300, 640, 240, "--move");
  auto queue = std::make_shared<platform::concurrency::SerialQueue>("test-samples");
  std::mutex mutex;
  std::vector<std::uint64_t> sums;
  std::vector<std::uint32_t> beyond;  // beyond the screen's edge at 1280
  auto stream = capture::CaptureStream::make(windowStream(window.id(), 640, 240), queue);
  stream->setSampleHandler([&](const capture::CapturedSample& s) {
    if (s.status != capture::FrameStatus::complete) return;
    const PixelBuffer& image = *s.sampleBuffer->imageBuffer();
    std::lock_guard lock(mutex);
    sums.push_back(checksum(image));
    beyond.push_back(at(image, 600, 120));
  });
  stream->start();
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard lock(mutex);
    return sums.size() >= 20;
  }));
  stream->stop();
  queue->sync([] {});
  std::size_t differing = 0;
  for (std::size_t i = 0; i < sums.size(); ++i) {
    EXPECT_TRUE(beyond[i] == 0x00ff00u || beyond[i] == 0xffffffu) << "frame " << i;
    differing += i > 0 && sums[i] != sums[i - 1];
  }
  EXPECT_GT(differing, 10u);
}

// A window that never stops changing is captured to the end: no change goes unseen because it
// was reported while a frame of the window was being read.
TEST(WindowCaptureTest, AChangingWindowIsCapturedToTheEnd) {
  ColourWindow window("BusyWindow", "0000ff", 50, 50, 640, 360, "--move --fast");
  auto queue = std::make_shared<platform::concurrency::SerialQueue>("test-samples");
  std::mutex mutex;
  std::vector<capture::FrameStatus> statuses;
  auto stream = capture::CaptureStream::make(windowStream(window.id(), 640, 360), queue);
  stream->setSampleHandler([&](const capture::CapturedSample& s) {
    std::lock_guard lock(mutex);
    statuses.push_back(s.status);
  });
  stream->start();
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard lock(mutex);
    return statuses.size() >= 240;
  }));
  stream->stop();
  queue->sync([] {});
  const auto completes =
      std::count(statuses.end() - 60, statuses.end(), capture::FrameStatus::complete);
  EXPECT_GT(completes, 30) << "of the last 60 samples";
}

// A tone player on the default sink, stopped with the object.
class TonePlayer {
 public:
  TonePlayer(const std::filesystem::path& folder, int hertz) {
    const auto wav = folder / ("tone-" + std::to_string(hertz) + ".wav");
    runChecked("sox -n -r 48000 -c 2 " + testing::quote(wav) + " synth 60 sine " +
               std::to_string(hertz) + " vol 0.5");
    std::string path = wav.string();
    char* argv[] = {const_cast<char*>("paplay"), const_cast<char*>("--latency-msec=20"),
                    path.data(), nullptr};
    if (posix_spawnp(&pid_, "paplay", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~TonePlayer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// The RMS amplitude of the first channel within a band around `hertz`.
double bandLevel(const std::filesystem::path& wav, int hertz) {
  const std::string out =
      testing::run("sox " + testing::quote(wav) + " -n remix 1 sinc " + std::to_string(hertz - 60) +
                   "-" + std::to_string(hertz + 60) + " stat");
  const auto at = out.find("RMS     amplitude:");
  return at == std::string::npos ? -1 : std::atof(out.c_str() + at + 18);
}

TEST(SystemAudioRecordTest, RecordsTheChosenPlayers) {
  testing::TempDir dir;
  TonePlayer low(dir.path(), 440);
  TonePlayer high(dir.path(), 1000);
  ASSERT_TRUE(
      waitFor([] { return testing::run("pactl list short sink-inputs | wc -l") == "2\n"; }, 10s));
  struct Case {
    const char* name;
    json filter;
    bool hears440, hears1000;
  } cases[] = {
      {"every player", json::object(), true, true},
      {"all but the 1000 Hz player", {{"excludedProcessIds", {high.pid()}}}, true, false},
      {"only the 1000 Hz player", {{"includedProcessIds", {high.pid()}}}, false, true},
  };
  for (const auto& c : cases) {
    const auto folder = dir.path() / (std::string("recording-") + std::to_string(&c - cases));
    json channel = {{"type", "systemAudio"}, {"id", "systemAudio-1"}};
    channel.update(c.filter);
    {
      RecordProcess strovel(recording(folder, channel));
      ASSERT_TRUE(strovel.startSession(1)) << c.name;
      std::this_thread::sleep_for(3s);
      strovel.signal(SIGTERM);
      EXPECT_EQ(WEXITSTATUS(strovel.wait()), 0) << c.name;
    }
    const json metadata = readJSON(folder / "metadata.json");
    const json& session = metadata["recorders"][0]["sessions"][0];
    EXPECT_EQ(metadata["recorders"][0]["type"], "systemAudio");
    const auto playlist = folder / session["outputFilename"].get<std::string>();
    EXPECT_EQ(runChecked("ffprobe -v error -select_streams a:0 -show_entries "
                         "stream=codec_name,sample_rate,channels -of csv=p=0 " +
                         testing::quote(playlist) + " | head -n 1"),
              "aac,48000,2\n")
        << c.name;
    const double duration =
        std::atof(runChecked("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                             testing::quote(playlist))
                      .c_str());
    EXPECT_NEAR(duration, session["durationMs"].get<double>() / 1000, 0.1) << c.name;
    const auto wav = folder / "sound.wav";
    runChecked("ffmpeg -v error -y -i " + testing::quote(playlist) + " " + testing::quote(wav));
    const double at440 = bandLevel(wav, 440), at1000 = bandLevel(wav, 1000);
    // A heard player's band carries a level of about 0.09 (the tone and the band filter); an
    // unheard one's is below a twentieth of the other's.
    EXPECT_EQ(at440 > 0.03, c.hears440) << c.name << ": " << at440;
    EXPECT_EQ(at1000 > 0.03, c.hears1000) << c.name << ": " << at1000;
    if (!c.hears1000) {
      EXPECT_LT(at1000, at440 / 20) << c.name;
    }
    if (!c.hears440) {
      EXPECT_LT(at440, at1000 / 20) << c.name;
    }
  }
}

}  // namespace
}  // namespace strovel
