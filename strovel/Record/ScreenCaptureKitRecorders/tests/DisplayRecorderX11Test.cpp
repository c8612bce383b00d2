// The display recorder on a real X server (Xvfb with openbox, started by the test fixture whose
// state folder $STROVEL_X11_STATE names): the display and window lists, the capture stream's
// frame statuses, and `strovel record` with display channels driven by real signals, checked
// with ffprobe, ffmpeg and ImageMagick.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <halvard/recordings/Recording.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include <platform/capture/CaptureError.h>
#include <platform/capture/CaptureStream.h>
#include <platform/capture/Displays.h>
#include <platform/capture/ShareableContent.h>
#include <strovel/Discover/WindowDiscovery.h>
#include <test_support/TempDir.h>

#include "RecordingTestSupport.h"
#include "SessionTestSupport.h"
#include "X11TestEnvironment.h"

extern char** environ;

namespace strovel {
namespace {

namespace capture = platform::capture;
using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::binaryDir;
using testing::ColourWindow;
using testing::near;
using testing::pixel;
using testing::readJSON;
using testing::RecordProcess;
using testing::runChecked;
using testing::sourceDir;
using testing::waitFor;

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::X11TestEnvironment);

capture::DisplayInfo mainDisplay() {
  auto displays = capture::DisplaySource::system()->activeDisplays();
  EXPECT_EQ(displays.size(), 1u);
  return displays.at(0);
}

// The configuration of a recording into `folder` of the display `displayId` as "display-1".
json displayRecording(const std::filesystem::path& folder, std::uint32_t displayId) {
  return {{"outputDirectory", folder.string()},
          {"channels",
           json::array({{{"type", "display"}, {"id", "display-1"}, {"displayId", displayId}}})}};
}

// Records one session of `seconds` seconds with the given channels; returns the folder.
std::filesystem::path recordOneSession(const testing::TempDir& dir, json channels,
                                       std::chrono::milliseconds length = 2s) {
  auto folder = dir.path() / "recording";
  RecordProcess strovel({{"outputDirectory", folder.string()}, {"channels", channels}});
  EXPECT_TRUE(strovel.startSession(1));
  std::this_thread::sleep_for(length);
  strovel.signal(SIGTERM);
  int status = strovel.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return folder;
}

// The counts the completion lines in "strovel.log" report for session `index` of the recorder
// `recorderId`: the session writer's (written and lost, and the losses the log names one by one)
// and the recorder's (the frames it handed to that writer inside the session).
struct WriterCounts {
  int written = -1;
  int lost = -1;
  int lossLines = 0;
  int delivered = -1;
  int repeated = -1;
  int repeatedAtSegmentEnds = -1;  // by the writer itself
};
WriterCounts writerCounts(const std::filesystem::path& folder, const std::string& recorderId,
                          int index) {
  WriterCounts counts;
  std::ifstream log(folder / "strovel.log");
  const std::string writerId = recorderId + "-" + std::to_string(index);
  const std::string writer = "[SessionWriter: " + writerId + "] ";
  const std::string buffer = "[NoBackpressureBuffer: " + writerId + "] ";
  const std::string recorder = "[DisplayRecorder: " + recorderId + "] ";
  auto value = [](const std::string& line, const std::string& key) {
    const auto at = line.find(" " + key + "=");
    return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + key.size() + 2);
  };
  for (std::string line; std::getline(log, line);) {
    if (line.find(writer + "Completed recording, returning metadata.") != std::string::npos) {
      counts.written = value(line, "framesWritten");
      counts.lost = value(line, "framesLost");
      counts.repeatedAtSegmentEnds = value(line, "framesRepeatedAtSegmentEnds");
    }
    if (line.find(recorder + "Completed session writer.") != std::string::npos &&
        value(line, "session") == index) {
      counts.delivered = value(line, "framesDelivered");
      counts.repeated = value(line, "framesRepeated");
    }
    const bool lossLine =
        line.find(buffer + "Experiencing backpressure, dropping frame.") != std::string::npos ||
        line.find(writer + "AVAssetWriterInput didn't append") != std::string::npos ||
        line.find(writer + "Received an older frame from buffer") != std::string::npos;
    counts.lossLines += lossLine;
  }
  return counts;
}

// The media segments a playlist lists, in order.
std::vector<std::string> listedSegments(const std::filesystem::path& playlist) {
  std::vector<std::string> names;
  std::ifstream in(playlist);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') names.push_back(line);
  }
  return names;
}

TEST(X11CaptureTest, DisplayAndWindowLists) {
  auto display = mainDisplay();
  ASSERT_TRUE(display.mode);
  EXPECT_EQ(display.mode->refreshRate, 0);  // Xvfb knows none
  EXPECT_TRUE(display.isMain);
  EXPECT_FALSE(display.isBuiltin);
  ColourWindow red("Red", "ff0000", 100, 100, 300, 200);
  bool found = false;
  for (const auto& w : capture::listWindows(true)) {
    if (w.windowId != red.id()) continue;
    found = true;
    EXPECT_EQ(w.title, "Red");
    EXPECT_EQ(w.ownerName, "Red");
    EXPECT_GT(w.ownerPid, 0);
    EXPECT_TRUE(w.isOnScreen);
    EXPECT_EQ(w.frame.width, 300);
    EXPECT_EQ(w.frame.height, 200);
    EXPECT_DOUBLE_EQ(w.alpha, 1.0);
  }
  EXPECT_TRUE(found);
  bool listed = false;
  for (const auto& w : WindowDiscovery::getWindows(false, true)) {
    if (w.windowID != red.id()) continue;
    listed = true;
    auto value = toJSONValue(w);
    EXPECT_EQ(value.find("title")->asString(), "Red");
    EXPECT_EQ(value.find("frame")->find("width")->asDouble(), 300);
    EXPECT_EQ(value.find("ownerPID")->asInt(), w.ownerPID);
  }
  EXPECT_TRUE(listed);
  auto content = capture::ContentProvider::system()->current();
  EXPECT_EQ(content.displays.size(), 1u);
  EXPECT_FALSE(content.applications.empty());
}

TEST(X11CaptureTest, StillScreenIsIdleAndChangesAreComplete) {
  auto display = mainDisplay();
  capture::StreamConfiguration config;
  config.display = display;
  config.sourceRect = capture::ScreenRect{0, 0, 640, 480};
  config.width = 640;
  config.height = 480;
  config.minimumFrameInterval = platform::media::MediaTime(1, 30);
  auto queue = std::make_shared<platform::concurrency::SerialQueue>("test-samples");
  std::mutex mutex;
  std::vector<capture::FrameStatus> statuses;
  auto stream = capture::CaptureStream::make(config, queue);
  stream->setSampleHandler([&](const capture::CapturedSample& s) {
    std::lock_guard lock(mutex);
    statuses.push_back(s.status);
    if (s.status == capture::FrameStatus::complete) {
      EXPECT_EQ(s.sampleBuffer->imageBuffer()->width(), 640);
    }
  });
  stream->start();
  auto completes = [&] {
    std::lock_guard lock(mutex);
    return std::count(statuses.begin(), statuses.end(), capture::FrameStatus::complete);
  };
  // Idle frames at the end of the list: the screen has been still for that many frames.
  auto trailingIdles = [&] {
    std::lock_guard lock(mutex);
    auto last = std::find_if(statuses.rbegin(), statuses.rend(), [](capture::FrameStatus f) {
      return f != capture::FrameStatus::idle;
    });
    return std::distance(statuses.rbegin(), last);
  };
  // The first frame is complete; a still screen then gives idle frames only (windows of earlier
  // tests may still be going away at first, so wait for a still stretch).
  ASSERT_TRUE(waitFor([&] { return trailingIdles() >= 10; }));
  const auto before = completes();
  EXPECT_GE(before, 1);
  {
    ColourWindow blue("Blue", "0000ff", 50, 50, 200, 200);
    ASSERT_TRUE(waitFor([&] { return completes() > before; }));
  }
  stream->stop();
  EXPECT_THROW(stream->stop(), capture::CaptureError);
  EXPECT_THROW(capture::CaptureStream::make(
                   [&] {
                     auto bad = config;
                     bad.width = 0;
                     return bad;
                   }(),
                   queue),
               capture::CaptureError);
}

// The whole display at its own size: frames the server writes straight into lent buffers. A
// frame still held is never written again, also when more frames are held than are lent out.
TEST(X11CaptureTest, HeldFramesKeepTheirPixels) {
  auto display = mainDisplay();
  capture::StreamConfiguration config;
  config.display = display;
  config.sourceRect = display.bounds;
  config.width = static_cast<int>(display.bounds.width);
  config.height = static_cast<int>(display.bounds.height);
  config.minimumFrameInterval = platform::media::MediaTime(1, 30);
  auto queue = std::make_shared<platform::concurrency::SerialQueue>("test-samples");
  auto checksum = [](const platform::media::PixelBuffer& image) {
    std::uint64_t sum = 1469598103934665603ull;
    for (int y = 0; y < image.height(); ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(
          image.baseAddress(0) + std::size_t(y) * image.bytesPerRow(0));
      for (int x = 0; x < image.width(); ++x) sum = (sum ^ (row[x] & 0xffffffu)) * 1099511628211ull;
    }
    return sum;
  };
  struct Held {
    std::shared_ptr<platform::media::PixelBuffer> image;
    std::uint64_t sum;
  };
  std::mutex mutex;
  std::vector<Held> held;
  auto stream = capture::CaptureStream::make(config, queue);
  stream->setSampleHandler([&](const capture::CapturedSample& s) {
    if (s.status != capture::FrameStatus::complete) return;
    auto image = s.sampleBuffer->imageBuffer();
    std::lock_guard lock(mutex);
    held.push_back({image, checksum(*image)});
  });
  stream->start();
  auto count = [&] {
    std::lock_guard lock(mutex);
    return held.size();
  };
  const char* colours[] = {"ff0000", "00ff00", "0000ff", "ffff00"};
  for (int i = 0; count() < 24 && i < 200; ++i) {
    const auto before = count();
    ColourWindow window("Held", colours[i % 4], 40 + 8 * (i % 16), 40, 120, 90);
    waitFor([&] { return count() > before; });
  }
  stream->stop();
  queue->sync([] {});
  std::lock_guard lock(mutex);
  ASSERT_GE(held.size(), 24u);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(checksum(*held[i].image), held[i].sum) << "frame " << i << " was written again";
    differing += i > 0 && held[i].sum != held[i - 1].sum;
  }
  EXPECT_GT(differing, 0u);
}

// SIGCONT, a pause and a resume, SIGTERM: two sessions that ffprobe and ffmpeg decode, sized
// after the display, with a complete "metadata.json" that halvard's reader reads.
TEST(X11RecordTest, TwoSessionsThroughSignals) {
  auto display = mainDisplay();
  ColourWindow moving("Moving", "204060", 200, 200, 400, 300, "--move");
  testing::TempDir dir;
  auto folder = dir.path() / "recording";
  {
    RecordProcess strovel(displayRecording(folder, display.displayId));
    ASSERT_TRUE(strovel.startSession(1));
    std::this_thread::sleep_for(2s);
    strovel.signal(SIGTSTP);
    ASSERT_TRUE(strovel.startSession(2));
    std::this_thread::sleep_for(2s);
    strovel.signal(SIGTERM);
    int status = strovel.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  json metadata = readJSON(folder / "metadata.json");
  EXPECT_EQ(metadata.at("state"), "complete");
  ASSERT_EQ(metadata.at("recorders").size(), 1u);
  const json& recorder = metadata.at("recorders").at(0);
  EXPECT_EQ(recorder.at("type"), "display");
  ASSERT_EQ(recorder.at("sessions").size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const json& session = recorder.at("sessions").at(i);
    const std::string name = "display-1-" + std::to_string(i) + ".m3u8";
    EXPECT_EQ(session.at("outputFilename"), name);
    EXPECT_EQ(session.at("displayRefreshRate"), 30.0);
    EXPECT_EQ(session.at("recordingScale"), 1.0);
    EXPECT_EQ(session.at("bounds").at("width"), display.bounds.width);
    // The session starts before "recordingResumed" is written and ends on the signal sent 2 s
    // later, so it lasts at least that long; a loaded machine may only make it longer. The first
    // ends before the second starts.
    EXPECT_GE(session.at("durationMs").get<double>(), 1999);
    if (i == 1) {
      EXPECT_LE(recorder.at("sessions").at(0).at("processTimeEndMs").get<double>(),
                session.at("processTimeStartMs").get<double>());
    }
    const auto video = folder / name;
    std::string probe = runChecked(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=width,height,nb_read_frames -of csv=p=0 '" +
        video.string() + "'");
    int w = 0, h = 0, frames = 0;
    std::sscanf(probe.c_str(), "%d,%d,%d", &w, &h, &frames);
    EXPECT_EQ(w, int(display.bounds.width));
    EXPECT_EQ(h, int(display.bounds.height));
    // Every frame is accounted for. The writer takes each frame handed to it inside the session
    // (fresh or repeated), plus two of its own making: the frame on screen at the start
    // (captured before it) written again at the start, and the last one written again to close
    // the session at its end. Each is written or counted as lost, every loss is logged, and
    // what was written is in the file but the closing one, which shows no picture of its own;
    // the file holds besides the pictures the writer repeated itself to close a segment on time.
    const WriterCounts counts = writerCounts(folder, "display-1", i);
    SCOPED_TRACE(::testing::Message()
                 << "session " << i << ": delivered " << counts.delivered << ", repeated "
                 << counts.repeated << ", written " << counts.written << ", lost " << counts.lost);
    ASSERT_GE(counts.delivered, 0);
    ASSERT_GE(counts.repeated, 0);
    EXPECT_GE(counts.written, 2);
    EXPECT_EQ(counts.delivered + counts.repeated + 2, counts.written + counts.lost);
    EXPECT_EQ(frames, counts.written - 1 + counts.repeatedAtSegmentEnds);
    EXPECT_EQ(counts.lost, counts.lossLines);
    runChecked("ffmpeg -v error -xerror -i '" + video.string() + "' -f null -");
  }
  EXPECT_NO_THROW(halvard::recordings::Recording::fromFolder(folder));
}

// Every listed segment of a playlist decodes on its own, after the initialization segment, and
// the playlist as a whole.
void expectSegmentsDecode(const testing::TempDir& dir, const std::filesystem::path& playlist) {
  const auto folder = playlist.parent_path();
  const auto init = folder / (playlist.stem().string() + "-0000.mp4");
  for (const auto& name : listedSegments(playlist)) {
    const auto joined = dir.path() / ("joined-" + name + ".mp4");
    runChecked("cat '" + init.string() + "' '" + (folder / name).string() + "' > '" +
               joined.string() + "'");
    runChecked("ffmpeg -nostdin -v error -xerror -i '" + joined.string() + "' -f null -");
  }
  runChecked("ffmpeg -nostdin -v error -xerror -i '" + playlist.string() + "' -f null -");
}

// A recorder killed outright keeps what it wrote: every segment closes on the segment clock,
// two seconds after the last (on a still screen too, whose picture is repeated at the
// boundary), its data goes to disk as it closes, and the playlist is published with the first
// one. So a kill 5 s into a session keeps at least the first segment. A still screen is written
// as its repeats, a changing one at the capture's rate.
TEST(X11RecordTest, AKilledRecordingKeepsItsListedSegments) {
  struct Case {
    const char* name;
    bool changing;
    std::chrono::milliseconds length;
    std::size_t minimumSegments;
  };
  const Case cases[] = {{"still screen", false, 5s, 1}, {"changing screen", true, 5s, 1}};
  auto display = mainDisplay();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ColourWindow> moving;
    if (c.changing) {
      moving = std::make_unique<ColourWindow>("Moving", "204060", 200, 200, 400, 300, "--move");
    }
    testing::TempDir dir;
    auto folder = dir.path() / "recording";
    {
      RecordProcess strovel(displayRecording(folder, display.displayId));
      ASSERT_TRUE(strovel.startSession(1));
      std::this_thread::sleep_for(c.length);
      strovel.signal(SIGKILL);
      int status = strovel.wait();
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    const json metadata = readJSON(folder / "metadata.json");
    EXPECT_EQ(metadata.at("state"), "partial");
    ASSERT_EQ(metadata.at("recorders").size(), 1u) << metadata.dump();
    const json& sessions = metadata.at("recorders").at(0).at("sessions");
    ASSERT_EQ(sessions.size(), 1u) << metadata.dump();
    EXPECT_EQ(sessions.at(0).at("outputFilename"), "display-1-0.m3u8");
    const auto playlist = folder / "display-1-0.m3u8";
    ASSERT_TRUE(std::filesystem::exists(playlist));
    EXPECT_GE(listedSegments(playlist).size(), c.minimumSegments);
    expectSegmentsDecode(dir, playlist);
  }
}

// A kill in a session's first seconds leaves no playlist that cannot be read: a playlist at its
// final name always ends with the end tag and lists at least one segment, and "metadata.json"
// names only what is there to read (nothing before the first segment, 1 s in; the playlist
// with its first segment, killed as soon as "metadata.json" names it, about 2 s in and later on
// a loaded machine).
TEST(X11RecordTest, AKillInTheFirstSecondsLeavesOnlyReadablePlaylists) {
  auto display = mainDisplay();
  for (const bool afterFirstSegment : {false, true}) {
    SCOPED_TRACE(afterFirstSegment ? "after the first segment" : "1 s in");
    testing::TempDir dir;
    auto folder = dir.path() / "recording";
    {
      RecordProcess strovel(displayRecording(folder, display.displayId));
      ASSERT_TRUE(strovel.startSession(1));
      if (afterFirstSegment) {
        ASSERT_TRUE(waitFor(
            [&] {
              try {
                const json listed = readJSON(folder / "metadata.json");
                return !listed.at("recorders").empty() &&
                       !listed.at("recorders").at(0).at("sessions").empty();
              } catch (const std::exception&) {
                return false;  // not written yet
              }
            },
            30s));
      } else {
        std::this_thread::sleep_for(1000ms);
      }
      strovel.signal(SIGKILL);
      int status = strovel.wait();
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() != ".m3u8") continue;
      SCOPED_TRACE(entry.path().filename().string());
      const std::string text = test_support::readFile(entry.path());
      const std::string endTag = "#EXT-X-ENDLIST";
      EXPECT_EQ(text.substr(text.size() - std::min(text.size(), endTag.size())), endTag) << text;
      EXPECT_GE(listedSegments(entry.path()).size(), 1u) << text;
      expectSegmentsDecode(dir, entry.path());
    }
    const json metadata = readJSON(folder / "metadata.json");
    EXPECT_EQ(metadata.at("state"), "partial");
    for (const json& recorder : metadata.at("recorders")) {
      for (const json& session : recorder.at("sessions")) {
        const auto file = folder / session.at("outputFilename").get<std::string>();
        EXPECT_TRUE(std::filesystem::exists(file)) << metadata.dump();
      }
    }
    if (afterFirstSegment) {
      ASSERT_EQ(metadata.at("recorders").size(), 1u) << metadata.dump();
      EXPECT_EQ(metadata.at("recorders").at(0).at("sessions").size(), 1u) << metadata.dump();
    }
  }
}

// A crop rectangle records its region: a window's colour shows where the window lies inside
// it, and the desktop's black beside it.
TEST(X11RecordTest, CropRecordsTheRegion) {
  auto display = mainDisplay();
  ColourWindow red("Red", "ff0000", 300, 300, 200, 200);
  const auto frame = red.frame();
  testing::TempDir dir;
  // From 100 points left of the window and 50 above it, 400 x 300.
  const double cx = frame.x - 100, cy = frame.y - 50;
  auto folder = recordOneSession(dir, json::array({{{"type", "display"},
                                                    {"id", "crop"},
                                                    {"displayId", display.displayId},
                                                    {"cropRect",
                                                     {{"yAxis", "topBasedIncreasingDownwards"},
                                                      {"x", cx},
                                                      {"y", cy},
                                                      {"width", 400},
                                                      {"height", 300}}}}}));
  auto video = folder / "crop-0.m3u8";
  std::string size = runChecked(
      "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" +
      video.string() + "'");
  int w = 0, h = 0;
  std::sscanf(size.c_str(), "%d,%d", &w, &h);
  EXPECT_EQ(w, 400);
  EXPECT_EQ(h, 300);
  EXPECT_TRUE(near(pixel(video, 200, 150), {255, 0, 0}));  // inside the window
  EXPECT_TRUE(near(pixel(video, 30, 150), {0, 0, 0}));     // the desktop left of it
  json session = readJSON(folder / "metadata.json").at("recorders").at(0).at("sessions").at(0);
  EXPECT_EQ(session.at("bounds").at("x"), cx);
  EXPECT_EQ(session.at("bounds").at("width"), 400);
}

// An excluded window's colour is absent where it lies; with an included list only the
// included window shows.
TEST(X11RecordTest, WindowFilters) {
  auto display = mainDisplay();
  ColourWindow red("Red", "ff0000", 100, 100, 300, 300);
  ColourWindow green("Green", "00ff00", 600, 100, 300, 300);
  const auto r = red.frame(), g = green.frame();
  // One display channel per recording.
  testing::TempDir withoutDir, onlyDir;
  auto without =
      recordOneSession(withoutDir, json::array({{{"type", "display"},
                                                 {"id", "without-green"},
                                                 {"displayId", display.displayId},
                                                 {"excludedWindowIds", {green.id()}}}})) /
      "without-green-0.m3u8";
  auto only = recordOneSession(onlyDir, json::array({{{"type", "display"},
                                                      {"id", "only-red"},
                                                      {"displayId", display.displayId},
                                                      {"includedWindowIds", {red.id()}}}})) /
              "only-red-0.m3u8";
  auto at = [](const capture::ScreenRect& f) {
    return std::pair<int, int>(int(f.x + f.width / 2), int(f.y + f.height / 2));
  };
  auto [rx, ry] = at(r);
  auto [gx, gy] = at(g);
  EXPECT_TRUE(near(pixel(without, rx, ry), {255, 0, 0}));
  EXPECT_TRUE(near(pixel(without, gx, gy), {0, 0, 0}));
  EXPECT_TRUE(near(pixel(only, rx, ry), {255, 0, 0}));
  EXPECT_TRUE(near(pixel(only, gx, gy), {0, 0, 0}));
  // The window manager's title bar above the red window is not part of the window.
  EXPECT_TRUE(near(pixel(only, rx, int(r.y) - 8), {0, 0, 0}));
}

TEST(X11DiscoverTest, ListsTheDisplay) {
  auto display = mainDisplay();
  testing::TempDir dir;
  std::string out = runChecked("'" + binaryDir() + "/bin/strovel' discover --log-file-path '" +
                               (dir.path() / "discover.log").string() + "' --once");
  json document = json::parse(out);
  ASSERT_EQ(document.at("displays").size(), 1u);
  const json& d = document.at("displays").at(0);
  EXPECT_EQ(d.at("displayID"), display.displayId);
  EXPECT_EQ(d.at("bounds").at("width"), display.bounds.width);
  EXPECT_EQ(d.at("refreshRate"), 0);
  EXPECT_EQ(d.at("isMain"), true);
}

}  // namespace
}  // namespace strovel
