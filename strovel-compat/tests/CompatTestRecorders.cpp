// Registers older-interface test recorders for the microphone, legacyMicrophone and input
// channel kinds in the strovel-compat program built for the tests
// (strovel-compat-test-recorders). They are strovel's test recorders driven through the three
// older steps, so the same words in a channel's id steer them (see makeTestRecorder()).
#include <strovel/compat/Recorder.h>

#include "TestRecorder.h"

namespace strovel::testing {
namespace {

class OlderTestRecorder : public compat::Recorder {
 public:
  explicit OlderTestRecorder(std::shared_ptr<strovel::Recorder> recorder)
      : recorder_(std::move(recorder)) {}
  const std::string& id() const override { return recorder_->id(); }
  void setup() override { recorder_->setup(); }
  void prepare(std::shared_ptr<Session> session) override {
    recorder_->prepare(std::move(session), [](const Metadata::RecorderOutput&) {});
  }
  Metadata::RecorderOutput cleanup() override { return recorder_->cleanup(); }

 private:
  std::shared_ptr<strovel::Recorder> recorder_;
};

std::shared_ptr<compat::Recorder> older(std::shared_ptr<strovel::Recorder> recorder) {
  return std::make_shared<OlderTestRecorder>(std::move(recorder));
}

const bool kCompatTestRegistered = [] {
  using Kind = compat::RecorderKinds::Kind;
  using Output = TestRecorderOptions::Output;
  using Made = std::vector<std::shared_ptr<compat::Recorder>>;
  auto& kinds = compat::RecorderKinds::shared();
  kinds.add(Kind::microphone, [](const RecorderContext& c) -> Made {
    return {older(makeTestRecorder(c, c.recorderId("microphone"), Output::microphone))};
  });
  // Both microphone kinds are listed as "microphone".
  kinds.add(Kind::legacyMicrophone, [](const RecorderContext& c) -> Made {
    return {older(makeTestRecorder(c, c.recorderId("legacy-microphone"), Output::microphone))};
  });
  kinds.add(Kind::input, [](const RecorderContext& c) -> Made {
    return {older(makeTestRecorder(c, c.recorderId("cursor"), Output::cursor)),
            older(makeTestRecorder(c, c.recorderId("input"), Output::input))};
  });
  return true;
}();

}  // namespace
}  // namespace strovel::testing
