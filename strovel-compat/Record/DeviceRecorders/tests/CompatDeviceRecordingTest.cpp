// `strovel-compat record` with camera, legacy display and microphone channels: a simulated
// camera, the display of the Xvfb fixture ($STROVEL_X11_STATE) and sources of the PulseAudio
// fixture ($STROVEL_PULSE_STATE); every session file read back by ffprobe, ImageMagick and sox.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>

#include <platform/capture/Displays.h>
#include <test_support/SmallDisk.h>
#include <test_support/TempDir.h>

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

// `strovel-compat record` as a child: the configuration on its standard input, its lines read.
class CompatProcess {
 public:
  // `fileSizeLimit` (bytes), when set, is the child's RLIMIT_FSIZE, with SIGXFSZ ignored: a
  // write past it fails as on a full disk.
  explicit CompatProcess(const json& configuration, rlim_t fileSizeLimit = RLIM_INFINITY) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = testing::binaryDir() + "/bin/strovel-compat";
    char* argv[] = {program.data(), const_cast<char*>("record"), nullptr};
    // The child inherits the limit and the ignored signal; this process has them only while
    // it spawns.
    rlimit kept{};
    getrlimit(RLIMIT_FSIZE, &kept);
    struct sigaction ignore {
    }, previous{};
    if (fileSizeLimit != RLIM_INFINITY) {
      const rlimit limited{fileSizeLimit, kept.rlim_max};
      setrlimit(RLIMIT_FSIZE, &limited);
      ignore.sa_handler = SIG_IGN;
      sigaction(SIGXFSZ, &ignore, &previous);
    }
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    if (fileSizeLimit != RLIM_INFINITY) {
      setrlimit(RLIMIT_FSIZE, &kept);
      sigaction(SIGXFSZ, &previous, nullptr);
    }
    if (spawned != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    const std::string text = configuration.dump();
    if (write(in[1], text.data(), text.size()) != ssize_t(text.size())) std::abort();
    close(in[1]);
    reader_ = std::thread([this, fd = out[0]] {
      char buffer[4096];
      ssize_t n;
      while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        std::lock_guard lock(mutex_);
        text_.append(buffer, size_t(n));
      }
      close(fd);
    });
  }
  ~CompatProcess() {
    if (!exited_) {
      kill(pid_, SIGKILL);
      wait();
    }
    reader_.join();
  }
  void signal(int s) { kill(pid_, s); }
  std::size_t prepared() {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text_.find("\"recordingPrepared\"", at)) != std::string::npos;
         ++at) {
      ++n;
    }
    return n;
  }
  bool waitForPrepared(std::size_t n) {
    return testing::waitFor([&] { return prepared() >= n; }, 60s);
  }
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    return status;
  }
  // The wait status once the program ends by itself within `timeout`; -1 when it does not.
  int waitUpTo(std::chrono::seconds timeout) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return status;
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  std::thread reader_;
  std::mutex mutex_;
  std::string text_;  // guarded by mutex_
};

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

  // Records `lengths.size()` sessions of those lengths, each started by SIGCONT and ended by
  // SIGTSTP; stops once the next one is prepared. `during(k)` runs while session k records.
  int record(const json& channels, const std::vector<std::chrono::milliseconds>& lengths,
             const std::function<void(std::size_t)>& during = {}) {
    CompatProcess compat({{"outputDirectory", folder.string()}, {"channels", channels}});
    for (std::size_t k = 0; k < lengths.size(); ++k) {
      EXPECT_TRUE(compat.waitForPrepared(k + 1)) << k;
      compat.signal(SIGCONT);
      const auto end = std::chrono::steady_clock::now() + lengths[k];
      if (during) during(k);
      std::this_thread::sleep_until(end);
      compat.signal(SIGTSTP);
    }
    EXPECT_TRUE(compat.waitForPrepared(lengths.size() + 1));
    compat.signal(SIGTERM);
    return compat.wait();
  }
  json recorder(const std::string& id) const {
    const json metadata = testing::readJSON(folder / "metadata.json");
    for (const auto& r : metadata["recorders"]) {
      if (r["id"] == id) return r;
    }
    ADD_FAILURE() << "no recorder " << id;
    return json::object();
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

double probeSeconds(const std::filesystem::path& file) {
  return std::atof(testing::probe(file, "format=duration").c_str());
}

// A null sink playing a tone through paplay with a short latency: its monitor delivers
// smoothly. Removed at the end.
class ToneSink {
 public:
  explicit ToneSink(const std::filesystem::path& folder)
      : name_("tone_" + std::to_string(getpid())) {
    module_ = runChecked("pactl load-module module-null-sink sink_name=" + name_ + " rate=48000");
    wav_ = folder / "tone.wav";
    runChecked("sox -n -r 48000 -c 2 '" + wav_.string() + "' synth 120 sine 440 vol 0.5");
    const std::string device = "--device=" + name_;
    const std::string file = wav_.string();
    char* argv[] = {const_cast<char*>("paplay"), const_cast<char*>("--latency-msec=20"),
                    const_cast<char*>(device.c_str()), const_cast<char*>(file.c_str()), nullptr};
    if (posix_spawnp(&player_, "paplay", nullptr, nullptr, argv, environ) != 0) player_ = -1;
  }
  ~ToneSink() {
    if (player_ > 0) {
      kill(player_, SIGTERM);
      waitpid(player_, nullptr, 0);
    }
    testing::run("pactl unload-module " + module_);
  }
  std::string source() const { return name_ + ".monitor"; }
  const std::string& sink() const { return name_; }

 private:
  std::string name_;
  std::string module_;
  std::filesystem::path wav_;
  pid_t player_ = -1;
};

TEST(CompatDeviceRecordingTest, FourKindsThroughTwoSessionsAndAPreparedThird) {
  testing::ColourWindow red("Red", "ff0000", 300, 200, 200, 150);
  const auto displays = platform::capture::DisplaySource::system()->activeDisplays();
  ASSERT_FALSE(displays.empty());
  Recording r(json::object());
  std::ofstream(r.dir.path() / "simulation.json")
      << cameraSimulation(r.dir.path() / "node0").dump();
  ToneSink tone(r.dir.path());
  const json channels =
      json::array({{{"type", "webcam"},
                    {"id", "cam"},
                    {"deviceId", "cam-1"},
                    {"maximumWidth", 1300},
                    {"averageBitRate", 400000}},
                   {{"type", "legacyDisplay"},
                    {"id", "screen"},
                    {"displayId", displays[0].displayId},
                    {"cropRect",
                     {{"yAxis", "topBasedIncreasingDownwards"},
                      {"x", 250},
                      {"y", 150},
                      {"width", 400},
                      {"height", 300}}}},
                   {{"type", "microphone"}, {"id", "mic"}, {"deviceId", tone.source()}},
                   {{"type", "legacyMicrophone"}, {"id", "lmic"}, {"deviceId", tone.source()}}});
  ASSERT_EQ(r.record(channels, {4000ms, 2500ms}), 0);

  const json metadata = testing::readJSON(r.folder / "metadata.json");
  EXPECT_FALSE(metadata.contains("state"));
  ASSERT_EQ(metadata["sessions"].size(), 3u);
  EXPECT_LT(metadata["sessions"][2]["durationMs"].get<double>(), 100);

  struct Expected {
    std::string id, type, extension, codec, facts;
  };
  const std::vector<Expected> expected{
      {"cam", "webcam", "mp4", "h264", "1280 720"},
      {"screen", "legacyDisplay", "mp4", "h264", "400 300"},
      {"mic", "microphone", "m4a", "aac", "2"},
      {"lmic", "microphone", "m4a", "aac", "2"},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.id);
    const json recorder = r.recorder(e.id);
    EXPECT_EQ(recorder["type"], e.type);
    ASSERT_EQ(recorder["sessions"].size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      const json& session = recorder["sessions"][k];
      // A time that is not a finite number is written as a string: name the record that has one.
      for (const char* key : {"durationMs", "unixStartMs", "unixEndMs"}) {
        ASSERT_TRUE(session[key].is_number()) << key << " in " << recorder.dump();
      }
      const auto own = r.folder / (e.id + "-" + std::to_string(k) + "." + e.extension);
      ASSERT_TRUE(std::filesystem::exists(own));
      EXPECT_EQ(testing::probe(own, "stream=codec_name"), e.codec);
      const std::string facts = e.extension == "mp4" ? testing::probe(own, "stream=width") + " " +
                                                           testing::probe(own, "stream=height")
                                                     : testing::probe(own, "stream=channels");
      EXPECT_EQ(facts, e.facts);
      // The record's length is that of the file it names.
      const auto named = r.folder / session["outputFilename"].get<std::string>();
      EXPECT_NEAR(session["durationMs"].get<double>(), probeSeconds(named) * 1000, 2.0);
      // (To the precision of a double near 2^40 ms.)
      EXPECT_NEAR(session["unixEndMs"].get<double>() - session["unixStartMs"].get<double>(),
                  session["durationMs"].get<double>(), 1e-3);
      if (k < 2) {
        EXPECT_NEAR(session["durationMs"].get<double>(),
                    metadata["sessions"][k]["durationMs"].get<double>(), 300);
      } else {
        EXPECT_LT(session["durationMs"].get<double>(), 400);  // only prepared
      }
    }
  }
  const json cam = r.recorder("cam")["sessions"][0];
  EXPECT_EQ(cam["deviceFrameRate"], 30);
  EXPECT_EQ(cam["videoSize"], (json{{"width", 1280}, {"height", 720}}));
  // The asked bit rate, within a quarter.
  const double bitRate =
      std::atof(testing::probe(r.folder / "cam-0.mp4", "stream=bit_rate").c_str());
  EXPECT_NEAR(bitRate, 400000, 100000);

  // The window lies 50 points right of and below the rectangle's top-left corner.
  const auto screen = r.folder / "screen-0.mp4";
  EXPECT_TRUE(testing::near(testing::pixel(screen, 150, 120), {255, 0, 0}));
  EXPECT_TRUE(testing::near(testing::pixel(screen, 20, 20), {0, 0, 0}));
  const json display = r.recorder("screen")["sessions"][0];
  EXPECT_EQ(display["bounds"], (json{{"x", 250}, {"y", 150}, {"width", 400}, {"height", 300}}));
  EXPECT_EQ(display["recordingScale"], 1);
}

using test_support::SmallDisk;

// A display and a window channel writing until the disk is full: the recording stops by itself,
// each session keeps what it wrote before the failure at its final name, whole (it decodes to
// the end), nothing is left beside a final name, and "metadata.json" lists both sessions with
// the length of their files. On a tmpfs that fills and, where mounting is not allowed (or
// besides), under a file-size limit that the display's file reaches.
TEST(CompatDeviceRecordingTest, AFullDiskKeepsWhatEverySessionWrote) {
  const auto displays = platform::capture::DisplaySource::system()->activeDisplays();
  ASSERT_FALSE(displays.empty());
  testing::ColourWindow busy("Busy", "306090", 100, 100, 900, 500, "--move --fast");
  testing::ColourWindow small("Small", "ff0000", 1050, 100, 160, 120);
  const json channels =
      json::array({{{"type", "display"}, {"id", "display-1"}, {"displayId", displays[0].displayId}},
                   {{"type", "window"}, {"id", "window-1"}, {"windowId", small.id()}}});
  struct Case {
    const char* name;
    bool tmpfs;
  };
  for (const Case c : {Case{"tmpfs", true}, Case{"file size limit", false}}) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto disk = dir.path() / "disk";
    std::optional<SmallDisk> mounted;
    if (c.tmpfs) {
      mounted.emplace(disk, "200k");
      if (!mounted->mounted()) {
        std::cerr << "cannot mount a tmpfs here: the file-size limit only\n";
        continue;
      }
    }
    const auto folder = disk / "recording";
    int status = -1;
    {
      CompatProcess compat({{"outputDirectory", folder.string()}, {"channels", channels}},
                           c.tmpfs ? RLIM_INFINITY : 120'000);
      ASSERT_TRUE(compat.waitForPrepared(1));
      compat.signal(SIGCONT);
      status = compat.waitUpTo(120s);
      ASSERT_NE(status, -1) << "the recording did not stop by itself";
    }
    EXPECT_TRUE(WIFEXITED(status)) << status;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos)
          << entry.path();
    }
    for (const char* name : {"display-1-0.mp4", "window-1-0.mp4"}) {
      SCOPED_TRACE(name);
      const auto file = folder / name;
      ASSERT_TRUE(std::filesystem::exists(file));
      EXPECT_EQ(testing::decodeErrors(file), "");
      EXPECT_GT(probeSeconds(file), 2.0);
    }
    // On a tmpfs that stayed full to the last page there may have been no room for it: it is
    // written whole or not at all, so it is then absent (an empty or cut one fails below).
    if (c.tmpfs && !std::filesystem::exists(folder / "metadata.json")) {
      std::cerr << "no room was left for metadata.json\n";
      continue;
    }
    const json metadata = testing::readJSON(folder / "metadata.json");
    std::vector<std::string> listed;
    for (const json& recorder : metadata.at("recorders")) {
      for (const json& session : recorder.at("sessions")) {
        const std::string name = session.at("outputFilename");
        listed.push_back(name);
        EXPECT_NEAR(session.at("durationMs").get<double>(), probeSeconds(folder / name) * 1000, 2.0)
            << name;
      }
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"display-1-0.mp4", "window-1-0.mp4"}))
        << metadata.dump();
  }
}

// Camera, legacy display and both microphone channels through three sessions, each paused for
// a moment, onto a disk that fills in the fourth: every earlier session's file is at its final
// name, decodes, and is listed in "metadata.json" in its place, whatever the fourth one kept.
TEST(CompatDeviceRecordingTest, SessionsBeforeTheDiskFilledKeepTheirFiles) {
  const auto displays = platform::capture::DisplaySource::system()->activeDisplays();
  ASSERT_FALSE(displays.empty());
  testing::ColourWindow busy("Later", "306090", 100, 100, 400, 300, "--move");
  Recording r(json::object());
  ToneSink tone(r.dir.path());
  std::ofstream(r.dir.path() / "simulation.json")
      << cameraSimulation(r.dir.path() / "node0").dump();
  SmallDisk disk(r.dir.path() / "disk", "16m");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const auto folder = disk.path() / "recording";
  const json channels = json::array(
      {{{"type", "webcam"}, {"id", "cam"}, {"deviceId", "cam-1"}, {"maximumWidth", 700}},
       {{"type", "legacyDisplay"}, {"id", "screen"}, {"displayId", displays[0].displayId}},
       {{"type", "microphone"}, {"id", "mic"}, {"deviceId", tone.source()}},
       {{"type", "legacyMicrophone"}, {"id", "lmic"}, {"deviceId", tone.source()}}});
  const std::vector<std::pair<std::string, std::string>> files{
      {"cam", "mp4"}, {"screen", "mp4"}, {"mic", "m4a"}, {"lmic", "m4a"}};
  constexpr std::size_t kEarlier = 3;
  {
    CompatProcess compat({{"outputDirectory", folder.string()}, {"channels", channels}});
    for (std::size_t k = 0; k < kEarlier; ++k) {
      ASSERT_TRUE(compat.waitForPrepared(k + 1)) << k;
      compat.signal(SIGCONT);
      std::this_thread::sleep_for(1s);
      compat.signal(SIGTSTP);
    }
    ASSERT_TRUE(compat.waitForPrepared(kEarlier + 1));
    // A paused session's files are finished while the recording is paused: given that time
    // (not a disk that had room), they are what the test waits for.
    testing::waitFor(
        [&] {
          for (const auto& [id, extension] : files) {
            if (!std::filesystem::exists(
                    folder / (id + "-" + std::to_string(kEarlier - 1) + "." + extension))) {
              return false;
            }
          }
          return true;
        },
        20s);
    compat.signal(SIGCONT);
    std::this_thread::sleep_for(500ms);
    disk.fill();
    std::this_thread::sleep_for(2500ms);
    compat.signal(SIGTERM);
    ASSERT_NE(compat.waitUpTo(60s), -1) << "the recording did not end";
  }
  const json metadata = testing::readJSON(folder / "metadata.json");
  ASSERT_EQ(metadata["sessions"].size(), kEarlier + 1);
  for (const auto& [id, extension] : files) {
    SCOPED_TRACE(id);
    json recorder;
    for (const auto& entry : metadata["recorders"]) {
      if (entry["id"] == id) recorder = entry;
    }
    ASSERT_TRUE(recorder.is_object()) << "not listed: " << metadata.dump();
    ASSERT_GE(recorder["sessions"].size(), kEarlier) << recorder.dump();
    for (std::size_t k = 0; k < kEarlier; ++k) {
      SCOPED_TRACE(k);
      const std::string own = id + "-" + std::to_string(k) + "." + extension;
      EXPECT_TRUE(std::filesystem::exists(folder / own));
      // A microphone file off its session is listed as its stretched copy.
      const std::string named = recorder["sessions"][k]["outputFilename"];
      if (named != own) EXPECT_EQ(named.rfind(id + "-stretched", 0), 0u) << named;
      EXPECT_EQ(testing::decodeErrors(folder / named), "") << named;
      EXPECT_GT(probeSeconds(folder / named), 0.5) << named;
    }
  }
}

// The cursors an input channel writes at its end, on a disk that filled while it recorded:
// their room was taken as the cursors were met, so "cursors.json" and every image are there and
// whole, never an empty or cut file at its name, and nothing else is left beside them.
TEST(CompatDeviceRecordingTest, CursorsOnAFullDiskAreWholeOrAbsent) {
  testing::TempDir dir;
  SmallDisk disk(dir.path() / "disk", "200k");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const auto folder = disk.path() / "recording";
  const json input{{"type", "input"}, {"captureKeyStrokes", false}};
  CompatProcess compat({{"outputDirectory", folder.string()}, {"channels", json::array({input})}});
  ASSERT_TRUE(compat.waitForPrepared(1));
  compat.signal(SIGCONT);
  std::this_thread::sleep_for(500ms);
  disk.fill();
  compat.signal(SIGTERM);
  ASSERT_NE(compat.waitUpTo(60s), -1) << "the recording did not end";
  const auto cursors = folder / "cursors.json";
  ASSERT_TRUE(std::filesystem::exists(cursors));
  const json items = testing::readJSON(cursors);
  std::vector<std::string> expected, images;
  for (const auto& item : items) expected.push_back(item["id"].get<std::string>() + ".png");
  for (const auto& entry : std::filesystem::directory_iterator(folder / "cursors")) {
    images.push_back(entry.path().filename().string());
    EXPECT_EQ(test_support::readFile(entry.path()).substr(1, 3), "PNG") << images.back();
  }
  std::sort(expected.begin(), expected.end());
  std::sort(images.begin(), images.end());
  EXPECT_FALSE(images.empty());
  EXPECT_EQ(images, expected);
}

TEST(CompatDeviceRecordingTest, TheAttachedPhoneIsFoundByALaterTryAndItsTurnRecorded) {
  // Listed 2.5 s after the start (in the third pause between tries); turned at 7 s.
  const json simulation{
      {"externalDevices",
       json::array({{{"uniqueID", "phone-1"},
                     {"name", "Simulated Phone"},
                     {"timeline", json::array({{{"at", 2.5}, {"listed", true}}})},
                     {"video",
                      {{"width", 360},
                       {"height", 640},
                       {"fps", 30},
                       {"turns", json::array({{{"at", 7.0}, {"direction", "clockwise"}}})}}}}})}};
  Recording r(simulation);
  const json channel{
      {"type", "externalDevice"}, {"id", "phone"}, {"deviceId", "phone-1"}, {"logLevel", "debug"}};
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(r.record(json::array({channel}), {5000ms},
                     [&](std::size_t) {
                       // Past the turn, whenever the session started.
                       std::this_thread::sleep_until(
                           std::max(started + 9s, std::chrono::steady_clock::now()));
                     }),
            0);

  const std::string log = test_support::readFile(r.folder / "strovel.log");
  std::smatch found;
  ASSERT_TRUE(
      std::regex_search(log, found, std::regex("External device is available\\..*attempt=(\\d)")));
  const int foundAt = std::stoi(found[1]);
  // Tries a second apart from about the start: tries 0 to 2 miss it, and the first never finds
  // it. A loaded machine starts the program late while the simulated devices' clock already
  // runs, which moves the tries later, and then try 2 or even try 1 finds it.
  EXPECT_TRUE(foundAt >= 1 && foundAt <= 3) << foundAt;

  const auto movie = r.folder / "phone-0.mp4";
  EXPECT_EQ(testing::probe(movie, "stream=width") + "x" + testing::probe(movie, "stream=height"),
            "360x640");
  EXPECT_EQ(testing::decodeErrors(movie), "");
  const json changes = testing::readJSON(r.folder / "phone-0-changes.json");
  ASSERT_GE(changes.size(), 2u) << changes.dump();
  EXPECT_EQ(changes[0]["videoRotationAngleForHorizontalLevel"], 0);
  EXPECT_EQ(changes[0]["animation"], "instant");
  EXPECT_EQ(changes[1]["videoRotationAngleForHorizontalLevel"], 90);

  const json device = r.recorder("phone");
  EXPECT_EQ(device["type"], "externalDevice");
  EXPECT_FALSE(device.contains("audioSessions"));
  ASSERT_EQ(device["sessions"].size(), 2u);  // the recorded one and the prepared one
  const json& session = device["sessions"][0];
  EXPECT_EQ(session["videoSize"], (json{{"width", 360}, {"height", 640}}));
  EXPECT_EQ(session["videoOrientation"], "portrait");
  EXPECT_EQ(session["changesFilename"], "phone-0-changes.json");
  EXPECT_NEAR(session["durationMs"].get<double>(), probeSeconds(movie) * 1000, 2.0);
}

}  // namespace
}  // namespace strovel
