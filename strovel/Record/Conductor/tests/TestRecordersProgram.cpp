// Registers the test recorders for the focus, microphone and input channel kinds in the
// `strovel` program built for the tests (strovel-test-recorders). What a recorder does follows
// from words in its channel's id: "hold-setup" (set-up waits for the file "release-setup"
// in $STROVEL_TEST_CONTROL_DIR), "fail-setup", "fail-prepare-1", "fail-cleanup", "lazy",
// "abort-stopped" and "abort-failed" (the recorder gives up once the file "abort" appears).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <platform/concurrency/CurrentTask.h>
#include <strovel/Conductor/RecorderKinds.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/Utilities/Globals.h>

#include "TestRecorder.h"

namespace strovel::testing {
namespace {

std::filesystem::path controlFile(const char* name) {
  const char* dir = std::getenv("STROVEL_TEST_CONTROL_DIR");
  return std::filesystem::path(dir ? dir : "/nonexistent") / name;
}

bool has(const std::string& id, const char* word) { return id.find(word) != std::string::npos; }

// Gives the recording up, in the given mode, once the control file "abort" appears.
class AbortingTestRecorder : public TestRecorder {
 public:
  AbortingTestRecorder(TestRecorderOptions options, RecorderAbortMode mode)
      : TestRecorder(std::move(options)), mode_(mode) {}

  void setup() override {
    TestRecorder::setup();
    std::thread([mode = mode_] {
      while (!std::filesystem::exists(controlFile("abort"))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      Globals::handleRecorderAbortedRecording(
          std::make_exception_ptr(StrovelError(StrovelError::ErrorType::internalError,
                                               "Test recorder lost its source")),
          mode);
    }).detach();
  }

 private:
  const RecorderAbortMode mode_;
};

std::shared_ptr<Recorder> makeRecorder(const RecorderContext& context, std::string id,
                                       TestRecorderOptions::Output output) {
  TestRecorderOptions options{.id = id, .output = output};
  options.outputDirectory = context.outputDirectory.string();
  options.failSetup = has(id, "fail-setup");
  if (has(id, "fail-prepare-1")) options.failPrepareAt = 1;
  options.failCleanup = has(id, "fail-cleanup");
  options.lazy = has(id, "lazy");
  if (has(id, "hold-setup")) {
    options.holdSetup = [] {
      while (!std::filesystem::exists(controlFile("release-setup")) &&
             !platform::concurrency::isCurrentTaskCancelled()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    };
  }
  if (has(id, "abort-stopped")) {
    return std::make_shared<AbortingTestRecorder>(options, RecorderAbortMode::stopped);
  }
  if (has(id, "abort-failed")) {
    return std::make_shared<AbortingTestRecorder>(options, RecorderAbortMode::failed);
  }
  return std::make_shared<TestRecorder>(options);
}

const bool kRegistered = [] {
  using Kind = RecorderKinds::Kind;
  using Output = TestRecorderOptions::Output;
  auto& kinds = RecorderKinds::shared();
  kinds.add(Kind::focus, [](const RecorderContext& c) -> std::vector<std::shared_ptr<Recorder>> {
    return {makeRecorder(c, c.recorderId("focus"), Output::focus)};
  });
  kinds.add(Kind::microphone,
            [](const RecorderContext& c) -> std::vector<std::shared_ptr<Recorder>> {
              return {makeRecorder(c, c.recorderId("microphone"), Output::microphone)};
            });
  kinds.add(Kind::input, [](const RecorderContext& c) -> std::vector<std::shared_ptr<Recorder>> {
    return {makeRecorder(c, c.recorderId("cursor"), Output::cursor),
            makeRecorder(c, c.recorderId("input"), Output::input)};
  });
  return true;
}();

}  // namespace
}  // namespace strovel::testing
