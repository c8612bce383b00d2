// The conductor with test recorders, in process: its state machine, the session list and
// announcements, the final "metadata.json" and the removal of a session that was only
// prepared; and concurrentForEach, the step it runs on all recorders at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include <platform/concurrency/CurrentTask.h>
#include <strovel/Conductor/ConcurrentForEach.h>
#include <strovel/Conductor/Conductor.h>
#include <strovel/Configuration/StrovelError.h>

#include "TestRecorder.h"
#include "TestSupport.h"

namespace strovel::testing {
namespace {

using Output = TestRecorderOptions::Output;
using State = Conductor::State;
using nlohmann::json;

constexpr auto kGuard = std::chrono::seconds(20);

template <class Predicate>
bool waitUntil(Predicate predicate) {
  auto deadline = std::chrono::steady_clock::now() + kGuard;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string messageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const StrovelError& e) {
    return e.message();
  }
  return "(no error)";
}

// Reports, for every session, a record whose file name leads out of the recording folder.
class EscapingRecorder : public Recorder {
 public:
  const std::string& id() const override { return id_; }
  std::string_view typeName() const override { return "EscapingRecorder"; }
  void setup() override {}
  void prepare(std::shared_ptr<Session>, UpdateMetadata) override { ++sessions_; }
  void sessionEndedInvokeMetadataUpdate() override {}
  Metadata::RecorderOutput cleanup() override {
    Metadata::Focus focus;
    focus.id = id_;
    for (int i = 0; i < sessions_; ++i) {
      focus.sessions.push_back({"../outside.txt", Metadata::SessionTiming::make(1, 1)});
    }
    return focus;
  }

 private:
  std::string id_ = "escaping";
  std::atomic<int> sessions_ = 0;
};

// Writes its sessions as the segmented session writer does: "<id>-<n>.m3u8" with segments
// "<id>-<n>-NNNN.mp4" and "<id>-<n>-NNNN.m4s"; or, with `plain`, names one file per session.
class PlaylistRecorder : public Recorder {
 public:
  PlaylistRecorder(std::string id, std::filesystem::path folder,
                   std::function<std::string(int)> plain = nullptr)
      : id_(std::move(id)), folder_(std::move(folder)), plain_(std::move(plain)) {}
  const std::string& id() const override { return id_; }
  std::string_view typeName() const override { return "PlaylistRecorder"; }
  void setup() override {}
  void prepare(std::shared_ptr<Session>, UpdateMetadata) override {
    const int n = sessions_++;
    if (plain_) {
      std::ofstream(folder_ / plain_(n)) << "plain\n";
      return;
    }
    const std::string stem = id_ + "-" + std::to_string(n);
    for (const std::string suffix : {".m3u8", "-0000.mp4", "-0001.m4s", "-10000.m4s"}) {
      std::ofstream(folder_ / (stem + suffix)) << "segment\n";
    }
  }
  void sessionEndedInvokeMetadataUpdate() override {}
  Metadata::RecorderOutput cleanup() override {
    Metadata::Focus focus;
    focus.id = id_;
    for (int i = 0; i < sessions_; ++i) {
      const std::string name = plain_ ? plain_(i) : id_ + "-" + std::to_string(i) + ".m3u8";
      focus.sessions.push_back({name, Metadata::SessionTiming::make(1, 1)});
    }
    return focus;
  }

 private:
  const std::string id_;
  const std::filesystem::path folder_;
  const std::function<std::string(int)> plain_;
  std::atomic<int> sessions_ = 0;
};

class ConductorTest : public ::testing::Test {
 protected:
  ConductorTest() {
    std::filesystem::create_directory(folder_);
    int fd = ::open((dir_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Left open and alive on purpose: announcements run on tasks of their own and may still
    // be writing when a test ends.
    static auto* writers = new std::vector<std::unique_ptr<NDJSONWriter>>;
    writer_ = writers->emplace_back(std::make_unique<NDJSONWriter>(fd)).get();
  }

  std::shared_ptr<TestRecorder> add(TestRecorderOptions options) {
    options.outputDirectory = folder_.string();
    auto recorder = std::make_shared<TestRecorder>(std::move(options));
    recorders_.push_back(recorder);
    return recorder;
  }
  std::shared_ptr<Conductor> make() {
    return Conductor::make(recorders_, folder_, log_.logger, *writer_);
  }
  std::vector<std::string> messageTypes() const {
    std::vector<std::string> types;
    for (const auto& line : readLines(dir_ / "stdout")) {
      types.push_back(json::parse(line).at("type").get<std::string>());
    }
    return types;
  }
  bool waitForMessages(std::size_t count) const {
    return waitUntil([&] { return readLines(dir_ / "stdout").size() >= count; });
  }
  json metadata() const { return json::parse(readFile(folder_ / "metadata.json")); }
  // Sets up, records one session and pauses it, and prepares the next one, which a stop then
  // finds only prepared.
  ::testing::AssertionResult recordOneAndPrepareNext(Conductor& conductor) const {
    conductor.setupRecorders();
    conductor.prepare();
    conductor.record();
    if (!waitForMessages(2)) return ::testing::AssertionFailure() << "no recordingResumed";
    conductor.pause();
    conductor.prepare();
    return ::testing::AssertionSuccess();
  }

  TempDir dir_;
  std::filesystem::path folder_ = dir_ / "recording";
  NDJSONWriter* writer_;
  RecordingLogger log_;
  std::vector<std::shared_ptr<Recorder>> recorders_;
};

TEST(ConcurrentForEachTest, EmptySequenceReturnsAtOnce) {
  std::vector<int> none;
  concurrentForEach(none, [](int) { throw std::runtime_error("never called"); });
}

TEST(ConcurrentForEachTest, AllBodiesRunAtOnce) {
  std::vector<int> elements{0, 1, 2, 3};
  std::atomic<int> started = 0;
  concurrentForEach(elements, [&](int) {
    ++started;
    // Only returns once every body has started: no body waits for an earlier one.
    ASSERT_TRUE(waitUntil([&] { return started.load() == 4; }));
  });
  EXPECT_EQ(started.load(), 4);
}

TEST(ConcurrentForEachTest, FirstFailureInTimeIsReportedAfterEveryBodyEnded) {
  std::vector<int> elements{0, 1, 2};
  std::atomic<bool> firstEnded = false, secondEnded = false;
  auto waitForCancellation = [] {
    ASSERT_TRUE(waitUntil([] { return platform::concurrency::isCurrentTaskCancelled(); }));
  };
  try {
    concurrentForEach(elements, [&](int i) {
      if (i == 0) {
        waitForCancellation();
        firstEnded = true;
      } else if (i == 1) {
        // Fails too, but only after being cancelled, so always after element 2.
        waitForCancellation();
        secondEnded = true;
        throw std::runtime_error("second");
      } else {
        throw std::runtime_error("first");
      }
    });
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "first");
  }
  EXPECT_TRUE(firstEnded);
  EXPECT_TRUE(secondEnded);
}

TEST_F(ConductorTest, RefusesCallsThatDoNotFitTheState) {
  auto recorder = add({.id = "focus"});
  auto conductor = make();
  EXPECT_EQ(messageOf([&] { conductor->prepare(); }),
            "To prepare state must be .setupCompleted or .paused, state=new");
  conductor->setupRecorders();
  EXPECT_EQ(messageOf([&] { conductor->setupRecorders(); }),
            "To setup recorders state must be .new, state=setupCompleted");

  // No session yet: stop only warns, cleans nothing up, and is remembered for later.
  conductor->stop();
  EXPECT_EQ(conductor->state(), State::setupCompleted);
  EXPECT_EQ(recorder->cleanupCalls(), 0);
  EXPECT_TRUE(log_.contains("warning [Conductor] To stop state must be .paused."));
  EXPECT_TRUE(conductor->takeDeferredStop());
  EXPECT_FALSE(conductor->takeDeferredStop());

  conductor->prepare();
  conductor->record();
  conductor->record();
  EXPECT_TRUE(log_.contains("To record state must be .preparedToRecord."));
  EXPECT_EQ(conductor->state(), State::recording);

  conductor->pause();
  conductor->pause();  // refused as a pause, but the early completion runs again
  EXPECT_TRUE(log_.contains("To pause state must be .recording."));
  EXPECT_EQ(recorder->sessionEndedCalls(), 2);
  EXPECT_EQ(conductor->state(), State::paused);
  EXPECT_EQ(metadata().at("sessions").size(), 1u);
  EXPECT_EQ(metadata().at("state"), "partial");

  // The next session only prepared: the pause is refused and there is nothing to complete.
  conductor->prepare();
  conductor->pause();
  EXPECT_EQ(recorder->sessionEndedCalls(), 2);
  EXPECT_EQ(conductor->state(), State::preparedToRecord);

  conductor->stop();  // starts the prepared session to be able to stop
  EXPECT_EQ(conductor->state(), State::stopped);
  EXPECT_FALSE(conductor->takeDeferredStop());
  EXPECT_TRUE(conductor->abort());
  ASSERT_TRUE(waitForMessages(4));
  EXPECT_EQ(messageTypes(), (std::vector<std::string>{"recordingPrepared", "recordingResumed",
                                                      "recordingPrepared", "recordingResumed"}));
}

TEST_F(ConductorTest, AnnouncementsKeepTheOrderOfTheSessions) {
  // A session's "recordingResumed" goes out on a task of its own; the next session's
  // "recordingPrepared" still comes after it, however quickly the next session follows.
  add({.id = "focus"});
  auto conductor = make();
  conductor->setupRecorders();
  constexpr int kSessions = 20;
  std::vector<std::string> expected;
  for (int i = 0; i < kSessions; ++i) {
    conductor->prepare();
    conductor->record();
    conductor->pause();
    expected.insert(expected.end(), {"recordingPrepared", "recordingResumed"});
  }
  conductor->stop();
  ASSERT_TRUE(waitForMessages(expected.size()));
  EXPECT_EQ(messageTypes(), expected);
}

TEST_F(ConductorTest, StopDropsOnlyThePreparedSessionAndItsFiles) {
  auto input = add({.id = "keys", .output = Output::input});
  add({.id = "pointer", .output = Output::cursor});
  auto lazy = add({.id = "lazy", .output = Output::microphone, .lazy = true});
  recorders_.push_back(std::make_shared<EscapingRecorder>());
  std::ofstream(dir_ / "outside.txt") << "not the recorder's\n";
  auto conductor = make();

  ASSERT_TRUE(recordOneAndPrepareNext(*conductor));
  ASSERT_TRUE(std::filesystem::exists(folder_ / input->fileName(1)));
  conductor->stop();
  ASSERT_TRUE(waitForMessages(4));

  EXPECT_EQ(conductor->state(), State::stopped);
  EXPECT_EQ(messageTypes(), (std::vector<std::string>{"recordingPrepared", "recordingResumed",
                                                      "recordingPrepared", "recordingResumed"}));
  json doc = metadata();
  EXPECT_EQ(doc.at("state"), "complete");
  ASSERT_EQ(doc.at("sessions").size(), 1u);
  EXPECT_GT(doc["sessions"][0].at("durationMs").get<double>(), 0);
  const json& outputs = doc.at("recorders");
  ASSERT_EQ(outputs.size(), 4u);  // in the conductor's order
  EXPECT_EQ(outputs[0].at("type"), "input");
  EXPECT_EQ(outputs[1].at("type"), "cursor");
  EXPECT_EQ(outputs[2].at("id"), "lazy");
  EXPECT_EQ(outputs[3].at("id"), "escaping");
  EXPECT_EQ(outputs[0].at("sessions").size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(folder_ / input->fileName(0)));
  EXPECT_FALSE(std::filesystem::exists(folder_ / input->fileName(1)));

  // The lazy recorder never reported the prepared session: its one record is of session 0,
  // which was recorded, and stays with its file.
  ASSERT_EQ(outputs[2].at("sessions").size(), 1u);
  EXPECT_EQ(outputs[2]["sessions"][0].at("outputFilename"), lazy->fileName(0));
  EXPECT_TRUE(std::filesystem::exists(folder_ / lazy->fileName(0)));

  // A name that leads out of the folder is never followed.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "outside.txt"));
  EXPECT_TRUE(log_.contains("error [Conductor] Failed to delete last session file."));
}

// The prepared session's playlist goes with every segment it was written with; files that only
// look alike, and files that a staying record names, stay.
TEST_F(ConductorTest, StopRemovesThePreparedPlaylistWithItsSegments) {
  recorders_.push_back(std::make_shared<PlaylistRecorder>("play", folder_));
  // Session 0 of this one is named like a segment of session 1 above.
  recorders_.push_back(std::make_shared<PlaylistRecorder>(
      "other", folder_, [](int n) { return n == 0 ? "play-1-0002.mp4" : "other-1.mp4"; }));
  const std::vector<std::string> alike{"play-1-000.m4s", "play-1-x001.m4s", "play-1-0001.m4s.tmp",
                                       "play-1-0001.ts", "play-10-0000.mp4"};
  std::filesystem::create_directories(folder_);
  for (const auto& name : alike) std::ofstream(folder_ / name) << "stays\n";
  auto conductor = make();
  ASSERT_TRUE(recordOneAndPrepareNext(*conductor));
  conductor->stop();
  ASSERT_EQ(conductor->state(), State::stopped);

  for (const char* gone :
       {"play-1.m3u8", "play-1-0000.mp4", "play-1-0001.m4s", "play-1-10000.m4s", "other-1.mp4"}) {
    EXPECT_FALSE(std::filesystem::exists(folder_ / gone)) << gone;
  }
  std::vector<std::string> stay = alike;
  stay.insert(stay.end(), {"play-0.m3u8", "play-0-0000.mp4", "play-0-0001.m4s", "play-0-10000.m4s",
                           "play-1-0002.mp4"});
  for (const auto& name : stay) EXPECT_TRUE(std::filesystem::exists(folder_ / name)) << name;
  json doc = metadata();
  ASSERT_EQ(doc.at("recorders").size(), 2u);
  EXPECT_EQ(doc["recorders"][0].at("sessions").size(), 1u);
  EXPECT_EQ(doc["recorders"][1]["sessions"][0].at("outputFilename"), "play-1-0002.mp4");
}

TEST_F(ConductorTest, FailedCleanupStillWritesTheOtherOutputs) {
  add({.id = "good", .output = Output::focus});
  auto bad = add({.id = "bad", .output = Output::microphone, .failCleanup = true});
  auto conductor = make();
  conductor->setupRecorders();
  conductor->prepare();
  conductor->record();
  ASSERT_TRUE(waitForMessages(2));
  EXPECT_EQ(messageOf([&] { conductor->stop(); }),
            "Stop recording encountered 1 errors during cleanup.");
  EXPECT_EQ(conductor->state(), State::stopping);
  EXPECT_TRUE(log_.contains("error [Conductor] Recorder TestRecorder failed to finalize."));
  json doc = metadata();
  EXPECT_EQ(doc.at("state"), "complete");
  ASSERT_EQ(doc.at("recorders").size(), 1u);
  EXPECT_EQ(doc["recorders"][0].at("id"), "good");
  EXPECT_TRUE(conductor->abort());
}

TEST_F(ConductorTest, SetupFailureCancelsTheOthers) {
  add({.id = "broken", .failSetup = true});
  auto waiting = add({.id = "waiting", .setupWaitsForCancellation = true});
  auto conductor = make();
  EXPECT_EQ(messageOf([&] { conductor->setupRecorders(); }),
            "Test recorder broken failed to set up");
  EXPECT_TRUE(waiting->setupCancelled());
  EXPECT_EQ(conductor->state(), State::settingUp);
}

TEST_F(ConductorTest, PrepareFailureLeavesTheStatePreparing) {
  add({.id = "fine"});
  add({.id = "broken", .output = Output::microphone, .failPrepareAt = 0});
  auto conductor = make();
  conductor->setupRecorders();
  EXPECT_EQ(messageOf([&] { conductor->prepare(); }), "Test recorder broken failed to prepare");
  EXPECT_EQ(conductor->state(), State::preparing);
  conductor->record();
  EXPECT_EQ(conductor->state(), State::preparing);
  EXPECT_TRUE(messageTypes().empty());
}

}  // namespace
}  // namespace strovel::testing
