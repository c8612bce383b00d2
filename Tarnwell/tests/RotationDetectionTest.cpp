// Telling the way a device turned from the frames on either side of the turn.
#include <gtest/gtest.h>

#include <cmath>

#include <Tarnwell/RotationDetection.h>
#include <platform/capture/ScriptedCaptureInput.h>

namespace tarnwell {
namespace {

using platform::capture::ScriptedCaptureInput;
using platform::capture::ScriptedSegment;
using platform::media::QuarterTurn;

std::shared_ptr<platform::media::PixelBuffer> frame(int width, int height,
                                                    std::optional<QuarterTurn> turn) {
  ScriptedSegment segment;
  segment.width = width;
  segment.height = height;
  segment.turn = turn;
  return ScriptedCaptureInput::picture(segment);
}

TEST(RotationDetection, TellsTheDirectionOfAQuarterTurnEitherWay) {
  struct Case {
    const char* name;
    std::shared_ptr<platform::media::PixelBuffer> prev, next;
    bool clockwise;
  };
  const Case cases[] = {
      {"landscape to portrait, clockwise", frame(640, 360, std::nullopt),
       frame(360, 640, QuarterTurn::clockwise), true},
      {"landscape to portrait, counter-clockwise", frame(640, 360, std::nullopt),
       frame(360, 640, QuarterTurn::counterClockwise), false},
      {"turned back from clockwise", frame(360, 640, QuarterTurn::clockwise),
       frame(640, 360, std::nullopt), false},
      {"turned back from counter-clockwise", frame(360, 640, QuarterTurn::counterClockwise),
       frame(640, 360, std::nullopt), true},
      {"odd sizes", frame(1179, 2556, std::nullopt), frame(2556, 1179, QuarterTurn::clockwise),
       true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RotationDetection::didRotateClockwise(*c.prev, *c.next), c.clockwise) << c.name;
  }
}

TEST(RotationDetection, ExactMatchGivesZeroOnTheCounterClockwiseSide) {
  auto prev = platform::media::tenthSizeCopy(*frame(640, 360, std::nullopt));
  auto next = platform::media::tenthSizeCopy(*frame(360, 640, QuarterTurn::clockwise));
  EXPECT_NEAR(platform::media::meanLabDeltaE(
                  prev, platform::media::turned(next, QuarterTurn::counterClockwise)),
              0.0f, 1e-3f);
  EXPECT_TRUE(RotationDetection::didRotateClockwise(prev, next));
}

TEST(RotationDetection, UniformFramesOfOneColourAnswerFalse) {
  platform::media::PixelBuffer a(platform::media::PixelFormat::bgra32, 640, 360);
  platform::media::PixelBuffer b(platform::media::PixelFormat::bgra32, 360, 640);
  EXPECT_FALSE(RotationDetection::didRotateClockwise(a, b));
  // A side that is not a number never wins.
  platform::media::RgbImage nan{1, 1, {NAN, NAN, NAN}};
  EXPECT_FALSE(RotationDetection::didRotateClockwise(nan, nan));
}

}  // namespace
}  // namespace tarnwell
