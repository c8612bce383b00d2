/*
 * Exposes the delay measurement to JavaScript and runs it as cancellable blocking work. A call
 * decodes its arguments, reads the microphone, then the camera, and passes both series to the lag
 * estimate, whose figures decide whether a delay is reported. One cancellation probe is shared by
 * both reads, and progress goes through a single optional callback.
 */
#include "halvard/camera_sync/CameraSync.h"

#include <native_bridge/AbortSignal.h>
#include <native_bridge/BlockingWork.h>

#include "halvard/camera_sync/CameraDelayMeter.h"

namespace halvard::camera_sync {

using native_bridge::JSCallback;
using native_bridge::JSType;

CameraDelayMeasurement CameraSync::measureCameraDelay(
    const std::string& webcamPath, const std::string& microphonePath,
    const std::optional<JSCallback<double>>& onProgress) {
  return native_bridge::runBlockingWork([&](const native_bridge::CancellationProbe& probe) {
    const CameraDelayMeter meter{webcamPath, microphonePath};
    auto isCancelled = [&probe] { return probe.isCancelled(); };
    // Wrapping the optional callback lets the code below report without testing for it, and gives
    // readMouth a function that is always set.
    auto progress = [&onProgress](double value) {
      if (onProgress) (*onProgress)(value);
    };
    // Loudness comes first because readMouth scales its progress to start from kLoudnessProgress;
    // swapping the two would make the reported values run backwards.
    const LipSyncLag::Loudness loudness = meter.readLoudness(isCancelled);
    progress(CameraDelayMeter::kLoudnessProgress);
    const auto mouth = meter.readMouth(isCancelled, progress);
    // Needed although readMouth throws on cancellation: that read checks only after decoding a
    // frame, and a cancelled loudness read returns a shortened series without an error. Without
    // this check a cancelled call could return a measurement made from partial data.
    probe.check();
    return CameraDelayMeasurement::from(LipSyncLag::estimate(mouth, loudness));
  });
}

const native_bridge::GroupDescriptor& CameraSync::exposedGroup() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const native_bridge::GroupDescriptor group{
      "cameraSync",
      "How late a recording's camera picture is against its microphone. A USB camera's frames "
      "are stamped when they reach\nthe Mac, after the camera has processed and sent them (a "
      "Sony A7C II streaming over USB: ~110 ms), which nothing\nin the recording records; the "
      "editor shifts the camera by this so the mouth moves with the voice. Each call in a\n"
      "process of its own (Vision over a minute of video).",
      native_bridge::GroupIsolation::kDedicatedProcess,
      {native_bridge::MethodDescriptor{
          .name = "measureCameraDelay",
          .kind = native_bridge::MethodKind::kMethod,
          .documentation =
              "Measures the camera's delay from up to a minute of the recording (stretches "
              "spread over it): the lag at which\nthe mouth (Vision's face landmarks) best "
              "follows the speech. `delayMs` is nil when the recording does not show it\n"
              "clearly (no face, no speech, a mouth hidden): the camera then stays where it is.",
          .parameters = {{"webcamPath", JSType::string(), false},
                         {"microphonePath", JSType::string(), false},
                         {"onProgress",
                          JSType::optional(native_bridge::jsTypeOf<JSCallback<double>>()), true},
                         {"signal", JSType::optional(JSType::abortSignal()), true}},
          .result = CameraDelayMeasurement::jsType(),
          .isThrowing = true,
          .prepare = [](native_bridge::ArgumentsContainer& args) {
            // Arguments are taken by position, so these calls must follow the order of the
            // parameter list above.
            auto webcam = args.next<std::string>();
            auto microphone = args.next<std::string>();
            auto onProgress = args.nextIfPresent<JSCallback<double>>();
            // Decoding the signal registers it with the call; an abort cancels the task.
            auto signal = args.nextIfPresent<native_bridge::AbortSignal>();
            // Decoding the recording: blocking work (its runBlockingWork runs in the call's place).
            return native_bridge::PreparedCall::blockingMethod(
                [=, signal = std::move(signal)](const native_bridge::ResultEncoder& out) {
                  return out.encode(measureCameraDelay(webcam, microphone, onProgress));
                });
          }}}};
  return group;
}

}  // namespace halvard::camera_sync
