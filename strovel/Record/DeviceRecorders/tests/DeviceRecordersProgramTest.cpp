// `strovel record` with "webcam", "legacyDisplay" and "externalDevice" channels: a scripted
// camera and a simulated phone from a simulation file, the display of the Xvfb fixture
// ($STROVEL_X11_STATE) and the PulseAudio fixture ($STROVEL_PULSE_STATE); sessions read back by
// ffprobe, ffmpeg, ImageMagick and sox.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <platform/capture/Displays.h>

#include "RecordingTestSupport.h"
#include "SessionTestSupport.h"
#include "X11TestEnvironment.h"

namespace strovel {
namespace {

using testing::json;
using testing::runChecked;
using namespace std::chrono_literals;

std::string firstLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

// The first stream's values of `entries` (the playlist's program lists its streams again).
std::string streamFacts(const std::filesystem::path& file, const std::vector<std::string>& keys) {
  std::string entries;
  for (const auto& k : keys) entries += (entries.empty() ? "" : ",") + k;
  const json facts = json::parse(runChecked(
      "ffprobe -v error -of json -show_entries stream=" + entries + " " + testing::quote(file)));
  std::string text;
  for (const auto& k : keys) {
    const json& v = facts["streams"][0][k];
    text += (text.empty() ? "" : " ") + (v.is_string() ? v.get<std::string>() : v.dump());
  }
  return text;
}

class PulseEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* state = std::getenv("STROVEL_PULSE_STATE");
    ASSERT_NE(state, nullptr);
    const std::string server = firstLine(std::string(state) + "/server");
    ASSERT_FALSE(server.empty()) << "no PulseAudio fixture";
    setenv("PULSE_SERVER", server.c_str(), 1);
  }
};
const auto* const kX11 = ::testing::AddGlobalTestEnvironment(new testing::X11TestEnvironment);
const auto* const kPulse = ::testing::AddGlobalTestEnvironment(new PulseEnvironment);

// A recording folder's parent, with the simulation file the recorder is pointed at.
struct Recording {
  testing::TempDir dir;
  std::filesystem::path folder = dir.path() / "recording";

  explicit Recording(const json& simulation) {
    std::ofstream(dir.path() / "node0") << "";
    std::ofstream(dir.path() / "simulation.json") << simulation.dump();
    setenv("STROVEL_SIMULATED_DEVICES", (dir.path() / "simulation.json").c_str(), 1);
  }
  ~Recording() { unsetenv("STROVEL_SIMULATED_DEVICES"); }

  json configuration(const json& channel) const {
    return {{"outputDirectory", folder.string()}, {"channels", json::array({channel})}};
  }
  // Records one session of about `seconds` and stops; the exit status.
  int record(const json& channel, std::chrono::milliseconds length) {
    testing::RecordProcess strovel(configuration(channel));
    EXPECT_TRUE(strovel.startSession(1));
    std::this_thread::sleep_for(length);
    strovel.signal(SIGTERM);
    return strovel.wait();
  }
  json recorder() const {
    json metadata = testing::readJSON(folder / "metadata.json");
    EXPECT_EQ(metadata["recorders"].size(), 1u);
    return metadata["recorders"][0];
  }
  std::string log() const {
    std::ostringstream text;
    text << std::ifstream(folder / "strovel.log").rdbuf();
    return text.str();
  }
};

json cameraSimulation(const std::filesystem::path& node) {
  return {{"cameras",
           json::array(
               {{{"uniqueID", "cam-1"},
                 {"name", "Scripted Camera"},
                 {"node", node.string()},
                 {"formats", json::array({{{"width", 1920}, {"height", 1080}, {"fps", 30}},
                                          {{"width", 1280}, {"height", 720}, {"fps", 30}},
                                          {{"width", 640}, {"height", 480}, {"fps", 30}}})}}})}};
}

TEST(WebcamRecordTest, RecordsTheScriptedCameraInEitherCodec) {
  struct Case {
    json codec;
    std::string codecName;
  };
  const std::vector<Case> cases{
      {{{"hevc", {{"rateControl", {{"quality", {{"value", 0.6}}}}}}}}, "hevc"},
      {{{"h264", json::object()}}, "h264"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codecName);
    testing::TempDir nodeDir;
    Recording r(cameraSimulation(nodeDir.path() / "node0"));
    std::ofstream(nodeDir.path() / "node0") << "";
    const json channel{{"type", "webcam"},
                       {"id", "cam"},
                       {"deviceId", "cam-1"},
                       {"maximumWidth", 1280},
                       {"codec", c.codec}};
    ASSERT_EQ(r.record(channel, 2500ms), 0);
    const auto playlist = r.folder / "cam-0.m3u8";
    EXPECT_EQ(streamFacts(playlist, {"codec_name", "width", "height"}), c.codecName + " 1280 720");
    EXPECT_EQ(testing::decodeErrors(playlist), "");
    // Every frame the session writer took is in the playlist; how many the camera delivered in
    // the time depends on the machine's load, so only a short run of frames is asked for.
    const std::string log = r.log();
    EXPECT_GE(testing::framesWritten(log, "cam-0"), 5) << testing::completionLine(log, "cam-0");
    // Every frame the writer took is in the playlist (with the writer's own repeats at segment
    // ends), but perhaps the copy of the last one that closes the session at its end (it lasts
    // no time; once under load it was coded as well).
    const int written = testing::picturesInMovie(log, "cam-0");
    const int inPlaylist = testing::countFrames(playlist);
    EXPECT_TRUE(inPlaylist == written || inPlaylist == written + 1)
        << inPlaylist << " frames; " << testing::completionLine(log, "cam-0");
    const json webcam = r.recorder();
    EXPECT_EQ(webcam["type"], "webcam");
    ASSERT_EQ(webcam["sessions"].size(), 1u);
    const json& session = webcam["sessions"][0];
    EXPECT_EQ(session["deviceFrameRate"], 30);
    EXPECT_EQ(session["videoSize"], (json{{"width", 1280}, {"height", 720}}));
    EXPECT_EQ(session["outputFilename"], "cam-0.m3u8");
    EXPECT_FALSE(session.contains("changesFilename"));
  }
}

TEST(LegacyDisplayRecordTest, RecordsTheCropRectangleWhereTheWindowStands) {
  testing::ColourWindow red("Red", "ff0000", 300, 200, 200, 150);
  const auto displays = platform::capture::DisplaySource::system()->activeDisplays();
  ASSERT_FALSE(displays.empty());
  Recording r(json::object());
  const json channel{{"type", "legacyDisplay"},
                     {"id", "screen"},
                     {"displayId", displays[0].displayId},
                     {"cropRect",
                      {{"yAxis", "topBasedIncreasingDownwards"},
                       {"x", 250},
                       {"y", 150},
                       {"width", 400},
                       {"height", 300}}}};
  ASSERT_EQ(r.record(channel, 2000ms), 0);
  const auto playlist = r.folder / "screen-0.m3u8";
  EXPECT_EQ(streamFacts(playlist, {"width", "height"}), "400 300");
  // The window lies 50 points right of and below the rectangle's corner.
  EXPECT_TRUE(testing::near(testing::pixel(playlist, 150, 120), {255, 0, 0}));
  EXPECT_TRUE(testing::near(testing::pixel(playlist, 20, 20), {0, 0, 0}));
  EXPECT_TRUE(testing::near(testing::pixel(playlist, 380, 280), {0, 0, 0}));
  const json display = r.recorder();
  EXPECT_EQ(display["type"], "legacyDisplay");
  ASSERT_EQ(display["sessions"].size(), 1u);
  EXPECT_EQ(display["sessions"][0]["bounds"],
            (json{{"x", 250}, {"y", 150}, {"width", 400}, {"height", 300}}));
  EXPECT_EQ(display["sessions"][0]["displayRefreshRate"], 30);
  EXPECT_EQ(display["sessions"][0]["recordingScale"], 1);
}

// `parec` of a sink's monitor into a WAV file until it is ended.
class MonitorRecording {
 public:
  MonitorRecording(const std::string& sink, const std::filesystem::path& wav) {
    const std::string device = "--device=" + sink + ".monitor";
    const std::string file = wav.string();
    char* argv[] = {const_cast<char*>("parec"), const_cast<char*>("--file-format=wav"),
                    const_cast<char*>(device.c_str()), const_cast<char*>(file.c_str()), nullptr};
    if (posix_spawnp(&pid_, "parec", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~MonitorRecording() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

TEST(ExternalDeviceRecordTest, WaitsForTheDeviceAndRecordsItsScreenAndSound) {
  const std::string sink = "vdev_" + std::to_string(getpid());
  const std::string module =
      runChecked("pactl load-module module-null-sink sink_name=" + sink + " rate=48000");
  runChecked("pactl set-default-sink " + sink);
  {
    // Listed 2.5 s after the start; turned a quarter turn clockwise at 9 s.
    const json simulation{
        {"externalDevices",
         json::array({{{"uniqueID", "phone-1"},
                       {"name", "Simulated Phone"},
                       {"timeline", json::array({{{"at", 2.5}, {"listed", true}}})},
                       {"video",
                        {{"width", 360},
                         {"height", 640},
                         {"fps", 30},
                         {"turns", json::array({{{"at", 9.0}, {"direction", "clockwise"}}})}}},
                       {"audio", {{"frequency", 440}}}}})}};
    Recording r(simulation);
    const auto wav = r.dir.path() / "monitor.wav";
    MonitorRecording monitor(sink, wav);
    const auto started = std::chrono::steady_clock::now();
    {
      testing::RecordProcess strovel(r.configuration({{"type", "externalDevice"},
                                                      {"id", "phone"},
                                                      {"deviceId", "phone-1"},
                                                      {"logLevel", "debug"}}));
      ASSERT_TRUE(strovel.startSession(1));
      std::this_thread::sleep_until(started + 11s);
      strovel.signal(SIGTERM);
      EXPECT_EQ(strovel.wait(), 0);
    }
    monitor.stop();

    // Checks a second apart from the set-up's start (a fraction of a second into the process):
    // checks 0 to 2 miss the device, check 3 finds it. A start delayed past 0.5 s by a loaded
    // machine moves every check later: then check 2 finds it.
    const std::string log = r.log();
    std::vector<std::string> missed;
    std::regex unavailable("External device unavailable\\..*attempt=(\\d+)");
    for (std::sregex_iterator it(log.begin(), log.end(), unavailable), end; it != end; ++it) {
      missed.push_back((*it)[1]);
    }
    std::smatch found;
    ASSERT_TRUE(std::regex_search(log, found,
                                  std::regex("External device is available\\..*attempt=(\\d)")));
    const int foundAt = std::stoi(found[1]);
    EXPECT_TRUE(foundAt == 3 || foundAt == 2) << foundAt;
    std::vector<std::string> expectedMisses;
    for (int i = 0; i < foundAt; ++i) expectedMisses.push_back(std::to_string(i));
    EXPECT_EQ(missed, expectedMisses);

    for (const char* file : {"phone-video-0.m3u8", "phone-audio-0.m3u8"}) {
      EXPECT_EQ(testing::decodeErrors(r.folder / file), "") << file;
    }
    EXPECT_EQ(streamFacts(r.folder / "phone-video-0.m3u8", {"width", "height"}), "360 640");
    EXPECT_EQ(streamFacts(r.folder / "phone-audio-0.m3u8", {"codec_name"}), "aac");
    const json changes = testing::readJSON(r.folder / "phone-video-0-changes.json");
    bool turned = false;
    for (const auto& item : changes)
      turned = turned || item["videoRotationAngleForHorizontalLevel"] == 90;
    EXPECT_TRUE(turned) << changes.dump();

    const json device = r.recorder();
    EXPECT_EQ(device["type"], "externalDevice");
    ASSERT_EQ(device["sessions"].size(), 1u);
    ASSERT_EQ(device["audioSessions"].size(), 1u);
    EXPECT_EQ(device["sessions"][0]["videoSize"], (json{{"width", 360}, {"height", 640}}));
    EXPECT_EQ(device["sessions"][0]["videoOrientation"], "portrait");
    EXPECT_EQ(device["sessions"][0]["changesFilename"], "phone-video-0-changes.json");
    EXPECT_EQ(device["audioSessions"][0]["outputFilename"], "phone-audio-0.m3u8");

    // The live sound reached the default sink.
    const std::string stat = runChecked("sox '" + wav.string() + "' -n remix 1 stat 2>&1");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(stat, m, std::regex("Rough\\s+frequency:\\s+(\\d+)"))) << stat;
    EXPECT_NEAR(std::stod(m[1]), 440, 25);
    ASSERT_TRUE(std::regex_search(stat, m, std::regex("RMS\\s+amplitude:\\s+([0-9.]+)"))) << stat;
    EXPECT_GT(std::stod(m[1]), 0.05);
  }
  testing::run("pactl unload-module " + module);
}

}  // namespace
}  // namespace strovel
