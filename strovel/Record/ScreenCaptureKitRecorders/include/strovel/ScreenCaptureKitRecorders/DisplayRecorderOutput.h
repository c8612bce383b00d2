// DisplayRecorderOutput: the geometry and writer settings of one display's recording, worked
// out once from the display channel's options.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <platform/capture/Displays.h>
#include <platform/capture/ScreenRect.h>
#include <platform/media/MediaTime.h>
#include <strovel/Configuration/CropRect.h>
#include <strovel/Configuration/VideoCompressionSettings.h>
#include <strovel/ScreenCaptureKitRecorders/VideoSize.h>
#include <strovel/Session/AssetWriterSettings.h>

namespace strovel {

struct DisplayRecorderOutput {
  // Display-local points, origin top-left, clipped to the display; absent: the whole display.
  std::optional<platform::capture::ScreenRect> cropRect;
  platform::capture::ScreenRect recordBounds;  // global points
  std::int64_t displayScaleFactor = 1;
  double displayRefreshRate = 30;
  platform::media::MediaTime minFrameDuration;
  double recordingScale = 1;  // points of the recorded width per video pixel
  VideoSize videoSize;
  AssetWriterSettings assetWriterSettings;

  // The largest video the recorder writes.
  static constexpr double kMaxWidth = 4096, kMaxHeight = 2304;

  // `display` is the recorded display as the display list gives it. Throws StrovelError:
  // invalidConfiguration "Computed videoSize is invalid. ..." when the recorded area gives no
  // pixels, internalError "Computed minFrameDuration is invalid. ..." for an unusable rate.
  static DisplayRecorderOutput make(
      const platform::capture::DisplayInfo& display,
      const std::optional<configuration::CropRect>& cropRect,
      const std::optional<configuration::VideoCompressionSettings>& compressionSettings);

  std::string description() const;
};

}  // namespace strovel
