// The capture engine in process, over a scripted input: the output size taken from the first
// frames.
#include <gtest/gtest.h>

#include <platform/capture/ScriptedCaptureInput.h>
#include <strovel/DeviceRecorders/CaptureHelper.h>

#include "SessionTestSupport.h"

namespace strovel {
namespace {

namespace capture = platform::capture;
using testing::LogSink;
using testing::TempDir;

capture::CaptureScript video(std::vector<capture::ScriptedSegment> segments) {
  capture::CaptureScript script;
  script.segments = std::move(segments);
  return script;
}

capture::ScriptedSegment frames(double seconds, int width = 320, int height = 180) {
  capture::ScriptedSegment segment;
  segment.seconds = seconds;
  segment.width = width;
  segment.height = height;
  return segment;
}

std::shared_ptr<CaptureHelper> makeEngine(const std::string& id,
                                          std::shared_ptr<capture::CaptureInput> input,
                                          const std::filesystem::path& folder, bool dynamicSize,
                                          const platform::log::Logger& logger) {
  return CaptureHelper::make(id, std::move(input), false, false,
                             AssetWriterSettings::video("h264", 320, 180, {}), folder, dynamicSize,
                             false, false, UserMessage::noFramesWebcamTryDifferentCamera, nullptr,
                             nullptr, logger);
}

TEST(CaptureHelper, LargeFirstFramesCapTheOutputSizeButNotTheTurnPool) {
  struct Case {
    int width, height;
    CaptureHelper::Dimensions output;
  };
  for (const Case& c : {Case{3840, 2160, {3840, 2160}}, Case{5120, 2880, {4096, 2304}}}) {
    TempDir dir;
    auto sink = std::make_shared<LogSink>();
    auto input =
        std::make_shared<capture::ScriptedCaptureInput>(video({frames(2.5, c.width, c.height)}));
    auto engine = makeEngine("dev", input, dir.path(), true, testing::makeLogger(sink));
    engine->setup();
    const auto settings = engine->assetWriterSettings();
    EXPECT_EQ(
        CaptureHelper::Dimensions({settings.outputSettings.width, settings.outputSettings.height}),
        c.output);
    EXPECT_EQ(engine->initialDimensions(), CaptureHelper::Dimensions({c.width, c.height}));
    EXPECT_TRUE(engine->cleanup().empty());
  }
}

TEST(CaptureHelper, WithoutDynamicSizeNothingIsTurnedOrSized) {
  TempDir dir;
  auto sink = std::make_shared<LogSink>();
  auto input = std::make_shared<capture::ScriptedCaptureInput>(video({frames(2.5)}));
  auto engine = makeEngine("cam", input, dir.path(), false, testing::makeLogger(sink));
  engine->setup();
  EXPECT_FALSE(engine->initialDimensions().has_value());
  EXPECT_EQ(engine->assetWriterSettings(), AssetWriterSettings::video("h264", 320, 180, {}));
  EXPECT_TRUE(engine->cleanup().empty());
}

}  // namespace
}  // namespace strovel
