// Registers the test recorders for the focus, microphone and input channel kinds in the
// `strovel` program built for the tests (strovel-test-recorders). What a recorder does follows
// from words in its channel's id: "hold-setup" (set-up waits for the file "release-setup"
// in $STROVEL_TEST_CONTROL_DIR), "fail-setup", "fail-prepare-1", "fail-cleanup", "lazy",
// "abort-stopped" and "abort-failed" (the recorder gives up once the file "abort" appears).
#include <strovel/Conductor/RecorderKinds.h>

#include "TestRecorder.h"

namespace strovel::testing {
namespace {

const bool kTestRecordersProgramRegistered = [] {
  using Kind = RecorderKinds::Kind;
  using Output = TestRecorderOptions::Output;
  auto& kinds = RecorderKinds::shared();
  kinds.add(Kind::focus, [](const RecorderContext& c) -> std::vector<std::shared_ptr<Recorder>> {
    return {makeTestRecorder(c, c.recorderId("focus"), Output::focus)};
  });
  kinds.add(Kind::microphone,
            [](const RecorderContext& c) -> std::vector<std::shared_ptr<Recorder>> {
              return {makeTestRecorder(c, c.recorderId("microphone"), Output::microphone)};
            });
  kinds.add(Kind::input, [](const RecorderContext& c) -> std::vector<std::shared_ptr<Recorder>> {
    return {makeTestRecorder(c, c.recorderId("cursor"), Output::cursor),
            makeTestRecorder(c, c.recorderId("input"), Output::input)};
  });
  return true;
}();

}  // namespace
}  // namespace strovel::testing
