/*
 * Derives from a window and its display the fixed values of a recording: refresh rate, scale
 * factor, frame duration, video size and encoder settings. make falls back to 30 Hz and a scale of
 * 2 where the display mode gives no usable value, and throws when the video size or frame duration
 * comes out invalid. The stream size is not stored: streamWidth and streamHeight compute it from
 * the points they are given and the stored scale.
 */
#include <strovel/ScreenCaptureKitRecorders/WindowRecorderOutput.h>

#include <cmath>
#include <limits>

#include <strovel/Configuration/StrovelError.h>

namespace strovel {
namespace {

int scaled(double points, std::int64_t scale) {
  // Points lose their fraction before scaling: 100.7 at scale 2 gives 200, not 201.
  const double v = std::trunc(points) * double(scale);
  // The range is tested before the cast, because converting a NaN or an out-of-range double to int
  // is undefined. Such input gives 0.
  if (!std::isfinite(v) || v < 0 || v > double(std::numeric_limits<int>::max())) return 0;
  return int(v);
}

}  // namespace

WindowRecorderOutput WindowRecorderOutput::make(const platform::capture::WindowInfo& window,
                                                const platform::capture::DisplayInfo& display) {
  WindowRecorderOutput output;
  output.initialWindowBounds = window.frame;
  output.initialDisplayRefreshRate =
      display.mode && display.mode->refreshRate != 0 ? display.mode->refreshRate : 30.0;
  // A mode that reports no width in points tells nothing about its scale: it counts as no mode
  // rather than being divided by.
  output.initialDisplayScaleFactor =
      display.mode && display.mode->width > 0 ? display.mode->pixelWidth / display.mode->width : 2;
  const double rate = output.initialDisplayRefreshRate;
  const bool rateFits =
      std::isfinite(rate) && rate >= 1 && rate < double(std::numeric_limits<std::int32_t>::max());
  // The rate is cut to a whole number, so 59.94 gives a frame duration of 1/59. A rate below 1
  // would give a timescale of 0, hence the test above.
  output.minFrameDuration = rateFits ? platform::media::MediaTime(1, std::int32_t(rate))
                                     : platform::media::MediaTime::invalid();
  output.videoSize = VideoSize::make(window.frame.width, window.frame.height,
                                     output.initialDisplayScaleFactor, kMaxWidth, kMaxHeight);
  // Tested before the rounding to even sides, which would turn an empty size into 2x2 and hide it.
  if (output.videoSize.width < 1 || output.videoSize.height < 1) {
    throw StrovelError::internal(
        "Computed videoSize is invalid. window.frame.cgRect.size:(" +
        std::to_string(window.frame.width) + ", " + std::to_string(window.frame.height) +
        "), initialDisplayScaleFactor:" + std::to_string(output.initialDisplayScaleFactor) +
        ", videoSize:" + output.videoSize.description());
  }
  if (!output.minFrameDuration.isNumeric()) {
    throw StrovelError::internal(
        "Computed minFrameDuration is invalid. initialDisplayRefreshRate:" + std::to_string(rate));
  }
  // The H.264 encoder works on 4:2:0 pictures, whose sides are even.
  const int encodedWidth = int(std::max<std::int64_t>(2, output.videoSize.width & ~1));
  const int encodedHeight = int(std::max<std::int64_t>(2, output.videoSize.height & ~1));
  output.assetWriterSettings = AssetWriterSettings::video(
      "h264", encodedWidth, encodedHeight, configuration::VideoCompressionSettings{}, rate);
  return output;
}

int WindowRecorderOutput::streamWidth(double pointsWidth) const {
  return scaled(pointsWidth, initialDisplayScaleFactor);
}

int WindowRecorderOutput::streamHeight(double pointsHeight) const {
  return scaled(pointsHeight, initialDisplayScaleFactor);
}

std::string WindowRecorderOutput::description() const {
  return "WindowRecorder.Output(initialWindowBounds: " + initialWindowBounds.description() +
         ", initialDisplayScaleFactor: " + std::to_string(initialDisplayScaleFactor) +
         ", initialDisplayRefreshRate: " + std::to_string(initialDisplayRefreshRate) +
         ", minFrameDuration: 1/" + std::to_string(minFrameDuration.timescale()) +
         ", videoSize: " + videoSize.description() + ")";
}

}  // namespace strovel
