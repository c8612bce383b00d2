// WindowRecorderOutput: the geometry, timing and writer settings of one window's recording,
// fixed when the recorder is made from the window and the display that holds its origin.
#pragma once

#include <cstdint>
#include <string>

#include <platform/capture/Displays.h>
#include <platform/capture/ShareableContent.h>
#include <platform/media/MediaTime.h>
#include <strovel/ScreenCaptureKitRecorders/VideoSize.h>
#include <strovel/Session/AssetWriterSettings.h>

namespace strovel {

struct WindowRecorderOutput {
  platform::capture::ScreenRect initialWindowBounds;  // global points
  std::int64_t initialDisplayScaleFactor = 2;
  double initialDisplayRefreshRate = 30;
  platform::media::MediaTime minFrameDuration;
  VideoSize videoSize;  // of the movie: the stream's size kept within the limit
  AssetWriterSettings assetWriterSettings;

  // The largest movie the recorder writes; the stream itself is not limited.
  static constexpr double kMaxWidth = 4096, kMaxHeight = 2304;

  // Throws StrovelError internalError "Computed videoSize is invalid. ..." for a window that
  // gives no pixels, "Computed minFrameDuration is invalid. ..." for an unusable rate.
  static WindowRecorderOutput make(const platform::capture::WindowInfo& window,
                                   const platform::capture::DisplayInfo& display);

  // The stream's frame size for a window of that size in points: each side cut to whole
  // points, times the scale factor (800.6 x 600.2 points at 2 give 1600 x 1200).
  int streamWidth(double pointsWidth) const;
  int streamHeight(double pointsHeight) const;

  std::string description() const;
};

}  // namespace strovel
