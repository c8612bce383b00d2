// `strovel record` with a "microphone" or a "legacyMicrophone" channel on a private PulseAudio
// daemon (the fixture named by $STROVEL_PULSE_STATE): sessions read back by ffprobe, ffmpeg and
// sox; the silence lines of a null source, of a monitor playing zeros and of a suspended sink;
// the source's state changes in the log; the legacy recorder's plain files and channel limit.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <platform/capture/Displays.h>

#include "SessionTestSupport.h"
#include "X11TestEnvironment.h"

extern char** environ;

namespace strovel {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string firstLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

// Every child of this test talks to the fixture's daemon.
class PulseEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string server = firstLine(env("STROVEL_PULSE_STATE") + "/server");
    ASSERT_FALSE(server.empty()) << "no PulseAudio fixture";
    setenv("PULSE_SERVER", server.c_str(), 1);
  }
};
const auto* const kPulse = ::testing::AddGlobalTestEnvironment(new PulseEnvironment);
const auto* const kX11 = ::testing::AddGlobalTestEnvironment(new testing::X11TestEnvironment);

using testing::shell;

// A PulseAudio module loaded for one test, unloaded at its end.
class Module {
 public:
  explicit Module(const std::string& arguments)
      : index_(std::stoi(shell("pactl load-module " + arguments))) {}
  ~Module() { testing::run("pactl unload-module " + std::to_string(index_)); }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

 private:
  int index_;
};

pid_t spawn(const std::vector<std::string>& argv, int in, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// `paplay` of a generated sound into a sink with 20 ms of latency, so that the sink's monitor
// delivers smoothly; ended with the test.
class Player {
 public:
  Player(const std::filesystem::path& wav, const std::string& sink) {
    pid_ = spawn({"paplay", "--latency-msec=20", "--device=" + sink, wav.string()}, -1, -1, -1);
    EXPECT_GT(pid_, 0);
  }
  ~Player() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// One `strovel record` child with one microphone channel ("microphone" or "legacyMicrophone");
// its standard-output lines are kept.
class Recording {
 public:
  Recording(const std::filesystem::path& dir, const std::string& deviceId,
            const std::string& type = "microphone")
      : Recording(
            dir, Channels{json::array({{{"type", type}, {"id", "mic"}, {"deviceId", deviceId}}})}) {
  }
  struct Channels {
    json list;
  };
  Recording(const std::filesystem::path& dir, const Channels& channels)
      : folder_(dir / "recording"), errPath_(dir / "stderr") {
    const json configuration{{"outputDirectory", folder_.string()}, {"channels", channels.list}};
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) std::abort();
    int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = spawn({env("TESSERINE_BINARY_DIR") + "/bin/strovel", "record"}, in[0], out[1], err);
    EXPECT_GT(pid_, 0);
    close(in[0]);
    close(out[1]);
    close(err);
    const std::string text = configuration.dump();
    if (write(in[1], text.data(), text.size()) != ssize_t(text.size())) std::abort();
    close(in[1]);
    out_ = out[0];
    reader_ = std::thread([this] { readLines(); });
  }
  ~Recording() {
    if (!exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    stopReading_ = true;
    reader_.join();
    close(out_);
  }

  const std::filesystem::path& folder() const { return folder_; }
  void signal(int s) const { kill(pid_, s); }

  std::vector<json> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Waits until `count` lines match; false after `timeout`.
  bool await(const std::function<bool(const json&)>& match, std::size_t count,
             std::chrono::seconds timeout = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
      std::size_t n = 0;
      for (const auto& l : lines()) n += match(l);
      if (n >= count) return true;
      if (ended) break;  // its last lines were read above
      ended = hasEnded();
      std::this_thread::sleep_for(20ms);
    }
    // What the recorder had said, logged and written on stderr by then, for the failure that
    // follows.
    auto tail = [](const std::string& text) {
      return text.substr(text.size() > 8000 ? text.size() - 8000 : 0);
    };
    std::ostringstream err;
    err << std::ifstream(errPath_).rdbuf();
    std::cerr << (ended ? "the recorder ended"
                        : "timed out after " + std::to_string(timeout.count()) + " s")
              << "; lines: " << json(lines()).dump() << "\nthe log's end:\n"
              << tail(log()) << "\nits stderr:\n"
              << err.str().substr(0, 30000) << "\n";
    return false;
  }
  bool awaitType(const std::string& type, std::size_t count) {
    return await([&](const json& l) { return l.value("type", "") == type; }, count);
  }
  bool awaitSilence(const std::string& type, const std::string& detector, std::size_t count = 1) {
    return await(
        [&](const json& l) {
          return l.value("type", "") == type && l.value("detector", "") == detector;
        },
        count);
  }
  // Stops the recording; its exit code.
  int stop() {
    signal(SIGTERM);
    return wait();
  }
  // The exit code once the program ends; -1 when it died of a signal or did not end in 30 s.
  int wait() {
    const int status = waitStatus();
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The wait status once the program ends; -1 when it did not end in 30 s.
  int waitStatus() {
    int status = 0;
    for (int i = 0; i < 600; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return status;
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }
  // Whether the program has ended, leaving it to be waited for.
  bool hasEnded() const {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
  }
  json metadata() const { return json::parse(std::ifstream(folder_ / "metadata.json")); }
  std::string log() const {
    std::ostringstream text;
    text << std::ifstream(folder_ / "strovel.log").rdbuf();
    return text.str();
  }

 private:
  void readLines() {
    std::string partial;
    char buffer[4096];
    while (!stopReading_) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) return;
      partial.append(buffer, size_t(n));
      for (size_t end; (end = partial.find('\n')) != std::string::npos;) {
        json line = json::parse(partial.substr(0, end), nullptr, false);
        partial.erase(0, end + 1);
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
      }
    }
  }

  const std::filesystem::path folder_;
  const std::filesystem::path errPath_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int out_ = -1;
  std::atomic<bool> stopReading_ = false;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<json> lines_;  // guarded by mutex_
};

// Records one session of about `length`, then pauses (the session ends).
void recordSession(Recording& r, std::size_t index, std::chrono::milliseconds length) {
  ASSERT_TRUE(r.awaitType("recordingPrepared", index + 1));
  r.signal(SIGCONT);
  ASSERT_TRUE(r.awaitType("recordingResumed", index + 1));
  std::this_thread::sleep_for(length);
  r.signal(SIGTSTP);
  ASSERT_TRUE(r.awaitType("recordingPrepared", index + 2));
}

// Every started line comes before the resumed line of its kind, and they alternate.
void expectPairsInOrder(const std::vector<json>& lines) {
  std::map<std::string, bool> open;
  for (const auto& l : lines) {
    const std::string type = l.value("type", "");
    if (type != "silentAudioStarted" && type != "silentAudioResumed") continue;
    const std::string detector = l.at("detector");
    EXPECT_EQ(open[detector], type == "silentAudioResumed") << l.dump();
    open[detector] = type == "silentAudioStarted";
  }
}

// The file decodes without an error (ffmpeg -xerror) and sox hears the 440 Hz tone in it.
void expectTone(const std::filesystem::path& file, const std::filesystem::path& decoded) {
  shell("ffmpeg -v error -xerror -i " + file.string() + " -y " + decoded.string());
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define MICROPHONE_TEST_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define MICROPHONE_TEST_UNDER_SANITIZER 1
#endif
#endif
#ifdef MICROPHONE_TEST_UNDER_SANITIZER
  // Under a sanitizer the recorder runs slower than real time: audio that reaches the gap
  // filler more than its repeat interval late is replaced by the timed silence already sent,
  // and the older build passes overlapping audio on whole, so the tone is cut into pieces and
  // sox's rough frequency (from the sound's slope) reads it several per cent high. The file
  // still decodes without an error above; the pitch is checked in the normal build.
  return;
#endif
  const std::string stat = shell("sox " + decoded.string() + " -n remix 1 stat");
  const auto at = stat.find("Rough   frequency:");
  ASSERT_NE(at, std::string::npos) << stat;
  EXPECT_NEAR(std::stod(stat.substr(at + 18)), 440, 25) << stat;
}

// ffprobe reads the session's file as AAC at 44100 Hz lasting the record's "durationMs" (within
// `tolerance` seconds); its length.
double expectAacSession(const std::filesystem::path& file, const json& record, double tolerance) {
  const std::string probe = shell(
      "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate "
      "-show_entries format=duration -of json " +
      file.string());
  const json probed = json::parse(probe.substr(probe.find('{')));
  EXPECT_EQ(probed.at("streams").at(0).at("codec_name"), "aac");
  EXPECT_EQ(probed.at("streams").at(0).at("sample_rate"), "44100");
  const double seconds = std::stod(probed.at("format").at("duration").get<std::string>());
  EXPECT_NEAR(seconds, record.at("durationMs").get<double>() / 1000, tolerance);
  return seconds;
}

// A monitor playing 5 s of zeros and then a 440 Hz tone: the pureZero pair, then a session of
// the tone; a source muted and unmuted; the sink suspended for 3 s: the noSamples pair.
TEST(MicrophonePulseTest, MonitorOfAPlayingSink) {
  testing::TempDir dir;
  const auto wav = dir.path() / "sound.wav";
  shell("sox -D -n -r 44100 -c 2 -b 16 " + wav.string() + " synth 60 sine 440 vol 0.3 pad 5 0");
  Module sink("module-null-sink sink_name=mic_test_sink rate=44100");
  Player player(wav, "mic_test_sink");
  std::this_thread::sleep_for(300ms);
  Recording r(dir.path(), "mic_test_sink.monitor");

  ASSERT_TRUE(r.awaitSilence("silentAudioResumed", "pureZero")) << json(r.lines()).dump();
  recordSession(r, 0, 3000ms);

  shell("pactl set-source-mute mic_test_sink.monitor 1");
  std::this_thread::sleep_for(300ms);
  shell("pactl set-source-mute mic_test_sink.monitor 0");

  shell("pactl suspend-sink mic_test_sink 1");
  std::this_thread::sleep_for(3000ms);
  shell("pactl suspend-sink mic_test_sink 0");
  ASSERT_TRUE(r.awaitSilence("silentAudioResumed", "noSamples")) << json(r.lines()).dump();
  ASSERT_EQ(r.stop(), 0);

  const auto lines = r.lines();
  expectPairsInOrder(lines);
  for (const auto& l : lines) {
    if (l.value("detector", "") != "pureZero" || l.at("type") != "silentAudioResumed") continue;
    // The monitor starts delivering only a second or two after the stream is opened.
    // (No upper bound: under load the stream opens later still.)
    EXPECT_GT(l.at("durationMs").get<double>(), 1000) << l.dump();
    EXPECT_EQ(l.at("hal").at("deviceID"), "mic_test_sink.monitor");
    break;
  }
  // The suspension's pair: its start lies within the suspension. (Its length is not checked: a
  // null sink woken up may render the time it missed at once, so that the samples after the
  // stall follow on from those before it.)
  json last;
  for (const auto& l : lines) {
    if (l.value("type", "").rfind("silentAudio", 0) == 0) last = l;
  }
  EXPECT_EQ(last.value("type", ""), "silentAudioResumed") << last.dump();
  EXPECT_EQ(last.value("detector", ""), "noSamples") << last.dump();
  EXPECT_GE(last.at("durationMs").get<double>(), 0) << last.dump();

  // The session: AAC at the source's rate, decodes cleanly, the tone, the recorded length.
  const json metadata = r.metadata();
  const json& sessions = metadata.at("recorders").at(0).at("sessions");
  ASSERT_GE(sessions.size(), 1u);
  const auto playlist = r.folder() / sessions.at(0).at("outputFilename").get<std::string>();
  EXPECT_EQ(playlist.filename(), "mic-0.m3u8");
  EXPECT_GT(expectAacSession(playlist, sessions.at(0), 0.1), 2.5);
  expectTone(playlist, dir.path() / "session.wav");

  const std::string log = r.log();
  EXPECT_NE(log.find("HAL device state at capture start."), std::string::npos);
  bool mutedLine = false;
  std::istringstream logLines(log);
  for (std::string line; std::getline(logLines, line);) {
    mutedLine |= line.find("HAL property changed.") != std::string::npos &&
                 line.find("property=mute") != std::string::npos &&
                 line.find("isMuted=true") != std::string::npos;
  }
  EXPECT_TRUE(mutedLine) << log;
}

// A null source delivers only zeros: the pureZero line, with the source's state.
TEST(MicrophonePulseTest, NullSourceIsPureZero) {
  testing::TempDir dir;
  Module source("module-null-source source_name=mic_test_zero max_latency_msec=20");
  Recording r(dir.path(), "mic_test_zero");
  ASSERT_TRUE(r.awaitSilence("silentAudioStarted", "pureZero")) << json(r.lines()).dump();
  ASSERT_EQ(r.stop(), 0);
  for (const auto& l : r.lines()) {
    if (l.value("detector", "") != "pureZero") continue;
    EXPECT_EQ(l.at("source"), "mic");
    EXPECT_EQ(l.at("hal"), json::parse(R"({"deviceID": "mic_test_zero", "isMuted": false,
        "isAlive": true, "isRunning": true, "inputVolume": 1})"));
    // Dated at the first zero buffer: soon after the start, not when the second of zeros was
    // complete. (A capture time is the moment of delivery less the server's latency figure, which
    // can put the first buffer a few milliseconds before the process began.)
    EXPECT_GE(l.at("processTimeStartMs").get<double>(), -50);
    EXPECT_LT(l.at("processTimeStartMs").get<double>(), 3000);
    break;
  }
}

// A source that does not exist is refused before anything records.
TEST(MicrophonePulseTest, UnknownSourceIsRefused) {
  testing::TempDir dir;
  Recording r(dir.path(), "no_such_source");
  EXPECT_EQ(r.wait(), 1);
  const std::string err = firstLine(dir.path() / "stderr");
  EXPECT_NE(err.find("cantFindDevice"), std::string::npos) << err;
}

// "legacyMicrophone" on a monitor playing a tone: one plain M4A per session, AAC at the source's
// rate, of the length "metadata.json" gives (a copy stretched to the session where the file was
// off), each checked at clean-up.
TEST(MicrophonePulseTest, LegacyMicrophoneWritesOneM4APerSession) {
  testing::TempDir dir;
  const auto wav = dir.path() / "sound.wav";
  shell("sox -D -n -r 44100 -c 2 -b 16 " + wav.string() + " synth 60 sine 440 vol 0.3");
  Module sink("module-null-sink sink_name=legacy_test_sink rate=44100");
  Player player(wav, "legacy_test_sink");
  std::this_thread::sleep_for(300ms);
  Recording r(dir.path(), "legacy_test_sink.monitor", "legacyMicrophone");
  recordSession(r, 0, 2500ms);
  recordSession(r, 1, 2500ms);
  ASSERT_EQ(r.stop(), 0);

  const json entry = r.metadata().at("recorders").at(0);
  EXPECT_EQ(entry.at("type"), "microphone");
  const json& sessions = entry.at("sessions");
  ASSERT_EQ(sessions.size(), 2u) << entry.dump();
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string name = sessions.at(i).at("outputFilename");
    EXPECT_TRUE(name == "mic-" + std::to_string(i) + ".m4a" || name.rfind("mic-stretched", 0) == 0)
        << name;
    const auto file = r.folder() / name;
    EXPECT_GT(expectAacSession(file, sessions.at(i), 0.03), 2.0);
    // A stretched copy's pitch follows its stretch: the tone is heard in the file as recorded,
    // which stays beside it.
    const auto recorded = r.folder() / ("mic-" + std::to_string(i) + ".m4a");
    ASSERT_TRUE(std::filesystem::exists(recorded)) << recorded;
    expectTone(recorded, dir.path() / ("session-" + std::to_string(i) + ".wav"));
  }
  // Every file was checked (also that of the session prepared after the last pause, which the
  // conductor then leaves out).
  const std::string log = r.log();
  std::size_t checked = 0;
  for (const char* line : {"File duration is within 0.05 seconds of session duration.",
                           "Stretched audio file to session duration."}) {
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++checked;
  }
  EXPECT_EQ(checked, 3u) << log;
}

// The frames a file decodes to (ffmpeg -xerror), over its sample rate: its sound's length.
double decodedSeconds(const std::filesystem::path& file, const std::filesystem::path& decoded) {
  shell("ffmpeg -nostdin -v error -xerror -i " + file.string() + " -y " + decoded.string());
  return std::stod(shell("soxi -D " + decoded.string()));
}

// A source with a long latency (the sine source hands on two seconds at once, dated up to two
// seconds back): the session's sound lasts as long as the session, no part of it taken for a
// stall and replaced by silence.
TEST(MicrophonePulseTest, AHighLatencySourceLastsAsLongAsItsSession) {
  testing::TempDir dir;
  Module source("module-sine-source source_name=mic_test_sine rate=44100 frequency=440");
  Recording r(dir.path(), "mic_test_sine");
  recordSession(r, 0, 6000ms);
  ASSERT_EQ(r.stop(), 0);
  const json metadata = r.metadata();
  const json& sessions = metadata.at("recorders").at(0).at("sessions");
  ASSERT_GE(sessions.size(), 1u) << metadata.dump();
  const auto playlist = r.folder() / sessions.at(0).at("outputFilename").get<std::string>();
  const double session = sessions.at(0).at("durationMs").get<double>() / 1000;
  EXPECT_GT(session, 5.9);
  EXPECT_NEAR(expectAacSession(playlist, sessions.at(0), 0.1), session, 0.1);
  EXPECT_NEAR(decodedSeconds(playlist, dir.path() / "session.wav"), session, 0.1);
  const std::string log = r.log();
  EXPECT_EQ(log.find("Overlapping audio"), std::string::npos) << log;
}

// A sink suspended for 2.6 s, twice: each stall's resumed line gives its length on both clocks,
// and no audio from before or after it is dropped as overlapping.
TEST(MicrophonePulseTest, AStallShowsItsLengthAndDropsNothing) {
  testing::TempDir dir;
  const auto wav = dir.path() / "sound.wav";
  shell("sox -D -n -r 44100 -c 2 -b 16 " + wav.string() + " synth 60 sine 440 vol 0.3");
  Module sink("module-null-sink sink_name=stall_test_sink rate=44100");
  Player player(wav, "stall_test_sink");
  std::this_thread::sleep_for(300ms);
  Recording r(dir.path(), "stall_test_sink.monitor");
  ASSERT_TRUE(r.awaitType("recordingPrepared", 1));
  r.signal(SIGCONT);
  ASSERT_TRUE(r.awaitType("recordingResumed", 1));
  // (The monitor may start delivering only a while after the stream opened: a stall of its own,
  // before the session.)
  auto isResumed = [](const json& l) {
    return l.value("type", "") == "silentAudioResumed" && l.value("detector", "") == "noSamples";
  };
  std::size_t before = 0;
  for (const auto& l : r.lines()) before += isResumed(l);
  for (std::size_t k = 1; k <= 2; ++k) {
    std::this_thread::sleep_for(1500ms);
    shell("pactl suspend-sink stall_test_sink 1");
    std::this_thread::sleep_for(2600ms);
    shell("pactl suspend-sink stall_test_sink 0");
    ASSERT_TRUE(r.await(isResumed, before + k)) << json(r.lines()).dump();
  }
  std::this_thread::sleep_for(1000ms);
  ASSERT_EQ(r.stop(), 0);

  const auto lines = r.lines();
  expectPairsInOrder(lines);
  std::size_t stalls = 0, seen = 0;
  for (const auto& l : lines) {
    if (!isResumed(l) || ++seen <= before) continue;
    ++stalls;
    const double ms = l.at("durationMs").get<double>();
    EXPECT_GT(ms, 2000) << l.dump();
    EXPECT_LT(ms, 3400) << l.dump();
    EXPECT_NEAR(l.at("unixEndMs").get<double>() - l.at("unixStartMs").get<double>(), ms, 1)
        << l.dump();
    EXPECT_NEAR(l.at("processTimeEndMs").get<double>() - l.at("processTimeStartMs").get<double>(),
                ms, 1)
        << l.dump();
  }
  EXPECT_EQ(stalls, 2u) << json(lines).dump();
  const std::string log = r.log();
  EXPECT_EQ(log.find("Overlapping audio"), std::string::npos) << log;
  EXPECT_EQ(log.find("dropping"), std::string::npos) << log;
}

// A display and a "legacyMicrophone" channel killed 8 s into their session: the microphone's
// file is at the name the partial "metadata.json" gives and keeps all but the last seconds,
// decoding cleanly; every file the metadata names is there.
TEST(MicrophonePulseTest, AKilledLegacyMicrophoneKeepsWhatItRecorded) {
  const auto displays = platform::capture::DisplaySource::system()->activeDisplays();
  ASSERT_FALSE(displays.empty());
  testing::TempDir dir;
  const auto wav = dir.path() / "sound.wav";
  shell("sox -D -n -r 44100 -c 2 -b 16 " + wav.string() + " synth 60 sine 440 vol 0.3");
  Module sink("module-null-sink sink_name=killed_test_sink rate=44100");
  Player player(wav, "killed_test_sink");
  std::this_thread::sleep_for(300ms);
  Recording r(dir.path(),
              Recording::Channels{json::array(
                  {{{"type", "display"}, {"id", "screen"}, {"displayId", displays[0].displayId}},
                   {{"type", "legacyMicrophone"},
                    {"id", "mic"},
                    {"deviceId", "killed_test_sink.monitor"}}})});
  ASSERT_TRUE(r.awaitType("recordingPrepared", 1));
  r.signal(SIGCONT);
  ASSERT_TRUE(r.awaitType("recordingResumed", 1));
  std::this_thread::sleep_for(8000ms);
  r.signal(SIGKILL);
  const int status = r.waitStatus();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  const json metadata = r.metadata();
  EXPECT_EQ(metadata.at("state"), "partial");
  json microphone;
  for (const json& recorder : metadata.at("recorders")) {
    for (const json& session : recorder.at("sessions")) {
      EXPECT_TRUE(
          std::filesystem::exists(r.folder() / session.at("outputFilename").get<std::string>()))
          << metadata.dump();
    }
    if (recorder.at("id") == "mic") microphone = recorder;
  }
  ASSERT_FALSE(microphone.is_null()) << metadata.dump();
  ASSERT_EQ(microphone.at("sessions").size(), 1u) << metadata.dump();
  EXPECT_EQ(microphone.at("sessions").at(0).at("outputFilename"), "mic-0.m4a");
  const auto file = r.folder() / "mic-0.m4a";
  const double probed = std::stod(
      shell("ffprobe -v error -show_entries format=duration -of csv=p=0 " + file.string()));
  EXPECT_GT(probed, 5.0);
  EXPECT_LT(probed, 8.5);
  EXPECT_NEAR(decodedSeconds(file, dir.path() / "mic.wav"), probed, 0.1);
  expectTone(file, dir.path() / "tone.wav");
}

// A source of six channels is recorded in two, with the warning.
TEST(MicrophonePulseTest, LegacyMicrophoneKeepsTwoOfSixChannels) {
  testing::TempDir dir;
  Module source("module-null-source source_name=legacy_six channels=6 max_latency_msec=20");
  Recording r(dir.path(), "legacy_six", "legacyMicrophone");
  recordSession(r, 0, 1500ms);
  ASSERT_EQ(r.stop(), 0);
  EXPECT_NE(r.log().find("More than 2 audio channels is not supported, limitting output settings "
                         "to 2 channels."),
            std::string::npos);
  const json metadata = r.metadata();
  const json& sessions = metadata.at("recorders").at(0).at("sessions");
  ASSERT_EQ(sessions.size(), 1u) << metadata.dump();
  const auto file = r.folder() / sessions.at(0).at("outputFilename").get<std::string>();
  EXPECT_EQ(testing::probe(file, "stream=channels", "a:0"), "2");
}

}  // namespace
}  // namespace strovel
