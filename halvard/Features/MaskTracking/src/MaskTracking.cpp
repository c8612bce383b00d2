/*
 * Offers content change detection to JavaScript as one blocking method. A call's arguments are
 * decoded first; then the video is opened and one detector takes the masks in order on the
 * blocking work's thread. Cancellation is looked at between masks and also inside each mask's
 * sampling.
 */
#include "halvard/mask_tracking/MaskTracking.h"

#include <utility>

#include <halvard/media/VideoFile.h>
#include <native_bridge/AbortSignal.h>
#include <native_bridge/BlockingWork.h>
#include <native_bridge/NativeBridgeLog.h>

#include "halvard/mask_tracking/MaskContentChangeDetector.h"

namespace halvard::mask_tracking {

using native_bridge::JSType;

MaskContentChanges MaskTracking::detectContentChanges(const std::string& videoPath,
                                                      const std::vector<TrackedMask>& masks) {
  const auto video = media::VideoFile::open(videoPath);
  // The work's thread runs outside the call's task: it takes the call's log connection along,
  // so that skipped frames are reported to the calling client.
  auto connection = native_bridge::NativeBridgeLog::connection().get();
  // The lambdas hold the arguments and locals by reference, which relies on runBlockingWork not
  // returning before the work has ended.
  return native_bridge::runBlockingWork([&](const native_bridge::CancellationProbe& probe) {
    return native_bridge::NativeBridgeLog::connection().withValue(connection, [&] {
      MaskContentChanges result;
      if (masks.empty()) return result;
      // One detector serves every mask, so frames it keeps for one mask can be used again for a
      // later mask over the same times.
      MaskContentChangeDetector detector(video, videoPath);
      for (const TrackedMask& mask : masks) {
        probe.check();
        auto spans = detector.contentChanges(mask, [&] { return probe.isCancelled(); });
        // Spans are appended mask after mask, neither sorted nor merged across masks, so those of
        // overlapping masks may overlap here.
        result.contentChanges.insert(result.contentChanges.end(), spans.begin(), spans.end());
      }
      // A cancelled detector stops sampling and returns the spans found so far; this last check
      // keeps such a partial list from passing as the full result.
      probe.check();
      result.matchesStartContent = result.contentChanges.empty();
      return result;
    });
  });
}

const native_bridge::GroupDescriptor& MaskTracking::exposedGroup() {
  static const native_bridge::GroupDescriptor group{
      "maskTracking",
      "Whether what a mask covers stays the same while the mask is shown.",
      native_bridge::GroupIsolation::kShared,
      {native_bridge::MethodDescriptor{
          .name = "detectContentChanges",
          .kind = native_bridge::MethodKind::kMethod,
          .documentation =
              "When the picture under each mask differs from the mask's first frame, sampled "
              "every 100 ms\n(a structural similarity of the region and its brightness "
              "histogram, smoothed over three\nsamples). Plain movies and HLS playlists; times "
              "and bounds in the video's own time and pixels.",
          .parameters = {{"videoPath", JSType::string(), false},
                         {"masks", JSType::array(TrackedMask::jsType()), false},
                         {"signal", JSType::optional(JSType::abortSignal()), true}},
          .result = MaskContentChanges::jsType(),
          .isThrowing = true,
          .prepare = [](native_bridge::ArgumentsContainer& args) {
            // Arguments are taken in the order of the parameters list above, so the two orders
            // have to change together.
            auto videoPath = args.next<std::string>();
            auto masks = args.next<std::vector<TrackedMask>>();
            // Decoding the signal registers it with the call; an abort cancels the task.
            auto signal = args.nextIfPresent<native_bridge::AbortSignal>();
            return native_bridge::PreparedCall::blockingMethod(
                [videoPath = std::move(videoPath), masks = std::move(masks),
                 signal = std::move(signal)](const native_bridge::ResultEncoder& out) {
                  return out.encode(detectContentChanges(videoPath, masks));
                });
          }}}};
  return group;
}

}  // namespace halvard::mask_tracking
