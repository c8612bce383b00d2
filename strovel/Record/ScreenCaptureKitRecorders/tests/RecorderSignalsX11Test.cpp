// `strovel record` with a display channel on a real X server (the Xvfb fixture named by
// $STROVEL_X11_STATE), driven by real signals the way the application drives it: every signal
// waits for the announcement of the previous one. Covers a stop soon after a pause, a second
// pause in a row, many pauses in one recording (memory and threads read from /proc), and an
// application that closed its end of standard output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include <platform/capture/Displays.h>

#include "SessionTestSupport.h"
#include "X11TestEnvironment.h"

extern char** environ;

namespace strovel {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kGuard = 60s;

std::string sourceDir() { return std::getenv("TESSERINE_SOURCE_DIR"); }
std::string binaryDir() { return std::getenv("TESSERINE_BINARY_DIR"); }

const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing::X11TestEnvironment);

pid_t spawn(const std::vector<std::string>& args, int in, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A window with a bar moving across it, so that the capture sees changes all the time.
class MovingWindow {
 public:
  MovingWindow() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) std::abort();
    pid_ = spawn({"/usr/bin/python3", sourceDir() + "/tests/fixtures/x11/colour-window.py",
                  "Moving", "336699", "100", "100", "400", "300", "--move"},
                 -1, out[1], -1);
    close(out[1]);
    char id[32] = {};
    if (read(out[0], id, sizeof id - 1) <= 0) ADD_FAILURE() << "the window did not show";
    close(out[0]);
  }
  ~MovingWindow() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// One `strovel record` child: the configuration on standard input, the messages read from its
// standard output until the test closes that end, standard error into a file.
class Recording {
 public:
  explicit Recording(const testing::TempDir& dir) : folder_(dir.path() / "recording") {
    const auto displays = platform::capture::DisplaySource::system()->activeDisplays();
    EXPECT_EQ(displays.size(), 1u);
    const json configuration{
        {"outputDirectory", folder_.string()},
        {"channels", json::array({{{"type", "display"},
                                   {"id", "display-1"},
                                   {"displayId", displays.at(0).displayId}}})}};
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) std::abort();
    const auto errPath = dir.path() / "stderr";
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = spawn({binaryDir() + "/bin/strovel", "record"}, in[0], out[1], err);
    EXPECT_GT(pid_, 0);
    close(in[0]);
    close(out[1]);
    close(err);
    const std::string text = configuration.dump();
    if (write(in[1], text.data(), text.size()) != ssize_t(text.size())) std::abort();
    close(in[1]);
    out_ = out[0];
    reader_ = std::thread([this] { readMessages(); });
  }
  ~Recording() {
    if (!exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    closeStandardOutput();
  }

  const std::filesystem::path& folder() const { return folder_; }
  void signal(int s) const { kill(pid_, s); }

  // Waits until `n` messages of `type` have come.
  bool await(const std::string& type, std::size_t n) {
    const auto end = Clock::now() + kGuard;
    while (Clock::now() < end) {
      {
        std::lock_guard lock(mutex_);
        if (std::count(types_.begin(), types_.end(), type) >= std::ptrdiff_t(n)) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "no " << n << ". " << type;
    return false;
  }

  // The application goes away from standard output: its end of the pipe is closed.
  void closeStandardOutput() {
    stopReading_ = true;
    if (reader_.joinable()) reader_.join();
    if (out_ >= 0) close(out_);
    out_ = -1;
  }

  // The exit code; -1 when the process died of a signal or did not end in time (it is then
  // killed).
  int exitCode() {
    const auto end = Clock::now() + kGuard;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
      if (Clock::now() > end) {
        ADD_FAILURE() << "the recorder did not end";
        return -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    exited_ = true;
    if (WIFSIGNALED(status)) ADD_FAILURE() << "ended by signal " << WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A line of /proc/<pid>/status as a number ("VmRSS" in kB, "Threads"); the smallest of
  // readings over a second, so that frames in flight and a task on its way out are not counted.
  long status(const std::string& key) const {
    long smallest = -1;
    for (int i = 0; i < 10; ++i) {
      std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
      for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + ":", 0) != 0) continue;
        long value = std::atol(line.c_str() + key.size() + 1);
        smallest = smallest < 0 ? value : std::min(smallest, value);
      }
      std::this_thread::sleep_for(100ms);
    }
    return smallest;
  }

  json metadata() const {
    std::ifstream in(folder_ / "metadata.json");
    return json::parse(in, nullptr, false);
  }
  std::string log() const {
    std::ifstream in(folder_ / "strovel.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Names in the recording folder that start with `prefix`.
  std::vector<std::string> filesStartingWith(const std::string& prefix) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
  }

 private:
  void readMessages() {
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
        types_.push_back(line.is_object() ? line.value("type", "") : "(not JSON)");
      }
    }
  }

  const std::filesystem::path folder_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int out_ = -1;
  std::atomic<bool> stopReading_ = false;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<std::string> types_;  // guarded by mutex_
};

// Records one session, then pauses: the next session is prepared when the pause returns.
void recordFirstSession(Recording& r, std::chrono::milliseconds length = 1000ms) {
  ASSERT_TRUE(r.await("recordingPrepared", 1));
  r.signal(SIGCONT);
  ASSERT_TRUE(r.await("recordingResumed", 1));
  std::this_thread::sleep_for(length);
  r.signal(SIGTSTP);
}

// Every display session of the final metadata: its playlist decodes cleanly and is ended, and
// the session lasted about as long as it was recorded.
void expectSessionsDecode(const Recording& r, const json& metadata, std::size_t count,
                          double minimumMs) {
  ASSERT_EQ(metadata.at("sessions").size(), count);
  ASSERT_EQ(metadata.at("recorders").size(), 1u);
  const json& sessions = metadata.at("recorders").at(0).at("sessions");
  ASSERT_EQ(sessions.size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = "display-1-" + std::to_string(i) + ".m3u8";
    EXPECT_EQ(sessions.at(i).at("outputFilename"), name);
    ASSERT_TRUE(sessions.at(i).contains("durationMs")) << name;
    EXPECT_GE(sessions.at(i).at("durationMs").get<double>(), minimumMs) << name;
    EXPECT_EQ(testing::decodeErrors(r.folder() / name), "") << name;
    std::ifstream playlist(r.folder() / name);
    std::stringstream text;
    text << playlist.rdbuf();
    EXPECT_NE(text.str().find("#EXT-X-ENDLIST"), std::string::npos) << name;
  }
}

// A stop that comes while the pause is still completing the session, while the next session
// is being prepared, or once it is: the recording ends with exit 0 and everything recorded.
TEST(RecorderSignalsTest, StopSoonAfterAPauseEndsTheRecording) {
  MovingWindow window;
  for (auto delay : {100ms, 500ms, 1500ms}) {
    SCOPED_TRACE(std::to_string(delay.count()) + " ms");
    testing::TempDir dir;
    Recording r(dir);
    recordFirstSession(r);
    std::this_thread::sleep_for(delay);
    r.signal(SIGTERM);
    EXPECT_EQ(r.exitCode(), 0);
    json metadata = r.metadata();
    EXPECT_EQ(metadata.value("state", ""), "complete");
    expectSessionsDecode(r, metadata, 1, 500);
    // The next session, if it was prepared, went with all its files.
    EXPECT_EQ(r.filesStartingWith("display-1-1"), std::vector<std::string>{});
    EXPECT_EQ(r.log().find("Error during conductor"), std::string::npos);
  }
}

// A second pause finds the next session only prepared: nothing records, so the pause is
// ignored with a notice, and the stop after it ends the recording with the first session.
TEST(RecorderSignalsTest, SecondPauseInARowKeepsTheFirstSession) {
  MovingWindow window;
  testing::TempDir dir;
  Recording r(dir);
  recordFirstSession(r);
  ASSERT_TRUE(r.await("recordingPrepared", 2));
  r.signal(SIGTSTP);
  for (int i = 0; i < 500 && r.log().find("the pause is ignored") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  r.signal(SIGTERM);
  EXPECT_EQ(r.exitCode(), 0);
  const std::string log = r.log();
  EXPECT_NE(log.find("No session was running, the pause is ignored."), std::string::npos);
  EXPECT_EQ(log.find("Error during conductor"), std::string::npos);
  json metadata = r.metadata();
  EXPECT_EQ(metadata.value("state", ""), "complete");
  expectSessionsDecode(r, metadata, 1, 500);
}

// Twenty sessions in one recording: a finished session keeps no encoder, buffers or threads,
// so the process stays the size it had after the second.
TEST(RecorderSignalsTest, ManyPausesKeepNothingPerFinishedSession) {
  constexpr int kSessions = 20;
  constexpr long kGrowthPerSessionKB = 300;  // a session's own records take a few kB
  MovingWindow window;
  testing::TempDir dir;
  Recording r(dir);
  ASSERT_TRUE(r.await("recordingPrepared", 1));
  long rss2 = 0, threads2 = 0;
  for (int n = 1; n <= kSessions; ++n) {
    r.signal(SIGCONT);
    ASSERT_TRUE(r.await("recordingResumed", std::size_t(n)));
    std::this_thread::sleep_for(300ms);
    r.signal(SIGTSTP);
    ASSERT_TRUE(r.await("recordingPrepared", std::size_t(n) + 1));
    if (n == 2) {
      rss2 = r.status("VmRSS");
      threads2 = r.status("Threads");
    }
  }
  const long rss = r.status("VmRSS"), threads = r.status("Threads");
  std::printf("after session 2: %ld kB, %ld threads; after session %d: %ld kB, %ld threads\n", rss2,
              threads2, kSessions, rss, threads);
  EXPECT_LE(threads, threads2) << "threads kept for finished sessions";
  EXPECT_LE(rss - rss2, kGrowthPerSessionKB * (kSessions - 2))
      << "after the 2nd session " << rss2 << " kB, after the last " << rss << " kB";
  r.signal(SIGTERM);
  EXPECT_EQ(r.exitCode(), 0);
  json metadata = r.metadata();
  EXPECT_EQ(metadata.value("state", ""), "complete");
  expectSessionsDecode(r, metadata, kSessions, 200);
}

// The application closed its end of standard output: the stop's announcement of the session
// it starts fails, is logged, and the recording still ends cleanly.
TEST(RecorderSignalsTest, ClosedStandardOutputStillEndsTheRecording) {
  MovingWindow window;
  testing::TempDir dir;
  Recording r(dir);
  recordFirstSession(r);
  ASSERT_TRUE(r.await("recordingPrepared", 2));
  r.closeStandardOutput();
  r.signal(SIGTERM);
  EXPECT_EQ(r.exitCode(), 0);
  json metadata = r.metadata();
  EXPECT_EQ(metadata.value("state", ""), "complete");
  expectSessionsDecode(r, metadata, 1, 500);
  const std::string log = r.log();
  EXPECT_NE(log.find("Failed to broadcast over stdout that session started."), std::string::npos);
  EXPECT_NE(log.find("Broken pipe"), std::string::npos);
}

}  // namespace
}  // namespace strovel
