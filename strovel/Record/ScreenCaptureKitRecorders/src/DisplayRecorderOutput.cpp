/*
 * Computes from a display, an optional crop and optional compression settings everything the
 * recorder needs to know about its picture: the captured area, scale, frame rate, video size and
 * writer settings. make() first settles the area in points, then derives the pixel size from it,
 * and throws if either the size or the frame duration is unusable. The result is plain data, and
 * description() prints it for the log.
 */
#include <strovel/ScreenCaptureKitRecorders/DisplayRecorderOutput.h>

#include <cmath>
#include <limits>

#include <strovel/Configuration/StrovelError.h>

namespace strovel {
namespace {

std::string printed(double value) {
  std::string text = std::to_string(value);
  return text;
}

std::string printed(const std::optional<platform::capture::ScreenRect>& rect) {
  return rect ? rect->description() : "nil";
}

}  // namespace

DisplayRecorderOutput DisplayRecorderOutput::make(
    const platform::capture::DisplayInfo& display,
    const std::optional<configuration::CropRect>& cropRect,
    const std::optional<configuration::VideoCompressionSettings>& compressionSettings) {
  using platform::capture::ScreenRect;
  DisplayRecorderOutput output;
  const ScreenRect& bounds = display.bounds;
  double sourceWidth = bounds.width, sourceHeight = bounds.height;
  if (!cropRect) {
    output.recordBounds = bounds;
  } else {
    const double top = cropRect->topFromDisplayTop(bounds.height);
    // The crop is cut to the display: on one 1440 points wide, a crop at x 1400 with width 100
    // keeps a width of 40. cropRect stays relative to the display, whereas recordBounds adds its
    // origin, so with the display at x 1440 the area starts at 2840.
    ScreenRect local = ScreenRect{cropRect->x, top, cropRect->width, cropRect->height}.intersection(
        {0, 0, bounds.width, bounds.height});
    output.cropRect = local;
    output.recordBounds = {local.x + bounds.x, local.y + bounds.y, local.width, local.height};
    sourceWidth = local.width;
    sourceHeight = local.height;
  }

  // A missing mode and a reported rate of 0 both count as 30 frames per second.
  output.displayRefreshRate =
      display.mode && display.mode->refreshRate != 0 ? display.mode->refreshRate : 30.0;
  // A mode that reports no width in points tells nothing about its scale: it is treated like a
  // missing mode rather than divided by.
  output.displayScaleFactor =
      display.mode && display.mode->width > 0 ? display.mode->pixelWidth / display.mode->width : 2;

  output.videoSize =
      VideoSize::make(sourceWidth, sourceHeight, output.displayScaleFactor, kMaxWidth, kMaxHeight);
  const double rate = output.displayRefreshRate;
  // Tested before the conversion, because casting a double that is not finite or does not fit an
  // int32 is undefined, and a rate below 1 would become a timescale of 0. The fraction is dropped:
  // 59.94 gives a duration of 1/59 s.
  const bool rateFits =
      std::isfinite(rate) && rate >= 1 && rate < double(std::numeric_limits<std::int32_t>::max());
  output.minFrameDuration = rateFits ? platform::media::MediaTime(1, std::int32_t(rate))
                                     : platform::media::MediaTime::invalid();

  // Reached, for instance, when the crop and the display hardly overlap. The message lists every
  // input of the calculation.
  if (output.videoSize.width < 1 || output.videoSize.height < 1) {
    throw StrovelError(StrovelError::ErrorType::invalidConfiguration,
                       "Computed videoSize is invalid. configuration.cropRect:" +
                           (cropRect ? cropRect->debugDescription() : std::string("nil")) +
                           ", globalDisplayBounds:" + bounds.description() +
                           ", intersectedCropRect:" + printed(output.cropRect) +
                           ", displayScaleFactor:" + std::to_string(output.displayScaleFactor) +
                           ", videoSize:" + output.videoSize.description());
  }
  // This is where a rate refused by rateFits ends up, through the invalid duration.
  if (!output.minFrameDuration.isNumeric()) {
    throw StrovelError(StrovelError::ErrorType::internalError,
                       "Computed minFrameDuration is invalid. displayRefreshRate:" + printed(rate));
  }
  // The H.264 encoder works on 4:2:0 pictures, whose sides are even: the last odd column or row
  // is left out of the encoded picture.
  const int encodedWidth = int(std::max<std::int64_t>(2, output.videoSize.width & ~1));
  // Clearing the lowest bit turns 1081 into 1080. A side of 1 would become 0, so 2 is the minimum.
  const int encodedHeight = int(std::max<std::int64_t>(2, output.videoSize.height & ~1));
  output.assetWriterSettings = AssetWriterSettings::video(
      "h264", encodedWidth, encodedHeight,
      compressionSettings.value_or(configuration::VideoCompressionSettings{}),
      output.displayRefreshRate);
  // Points per video pixel: 1440 points in 2880 pixels give 0.5. It uses videoSize, not the even
  // encoded width. The division needs the check above, which rules out a width of 0.
  output.recordingScale = sourceWidth / double(output.videoSize.width);
  return output;
}

std::string DisplayRecorderOutput::description() const {
  return "DisplayRecorderOutput(cropRect: " + printed(cropRect) +
         ", recordBounds: " + recordBounds.description() +
         ", displayScaleFactor: " + std::to_string(displayScaleFactor) +
         ", displayRefreshRate: " + printed(displayRefreshRate) + ", minFrameDuration: 1/" +
         std::to_string(minFrameDuration.timescale()) +
         ", recordingScale: " + printed(recordingScale) +
         ", videoSize: " + videoSize.description() + ")";
}

}  // namespace strovel
