// The simulation's capture inputs: its cameras as scripted cameras, its external devices'
// pictures and tones as scripted inputs.
#include <algorithm>

#include <platform/capture/ScriptedCamera.h>
#include <platform/capture/ScriptedCaptureInput.h>
#include <platform/devices/SimulatedDevices.h>

namespace platform::devices {

// The first camera with this exact uniqueID wins, and an unknown one gives null.
std::shared_ptr<capture::CameraDevice> SimulatedDevices::openCamera(
    const std::string& uniqueID) const {
  for (const auto& camera : cameras_) {
    if (camera.uniqueID != uniqueID) continue;
    std::vector<capture::CameraFormat> formats;
    for (const auto& f : camera.formats) {
      formats.push_back(capture::ScriptedCamera::format(f.width, f.height, f.fps));
    }
    // The list holds at least one format, because decode refuses an empty one.
    return std::make_shared<capture::ScriptedCamera>(camera.node, std::move(formats));
  }
  return nullptr;
}

// The picture script begins at the moment of the call: a device opened later gets fewer segments,
// since turns already past only set its first orientation.
std::optional<SimulatedDevices::DeviceInputs> SimulatedDevices::openExternalDevice(
    const std::string& uniqueID) const {
  constexpr double kLongestSegment = 86400;
  for (const auto& device : externalDevices_) {
    if (device.uniqueID != uniqueID) continue;
    const DeviceVideo& v = device.video;
    // One segment per orientation, from now on; the turns already past set the first one.
    const double now = secondsSinceStart();
    int quarterTurns = 0;
    capture::CaptureScript video;
    video.mediaType = media::MediaType::video;
    // Appends a segment in the orientation quarterTurns holds now, so it has to run before a turn
    // changes that.
    auto segment = [&](double seconds) {
      capture::ScriptedSegment s;
      s.seconds = std::clamp(seconds, 0.0, kLongestSegment);
      s.fps = v.fps;
      // A quarter turn either way swaps the sides: 640 by 480 upright becomes 480 by 640.
      s.width = quarterTurns == 0 ? v.width : v.height;
      s.height = quarterTurns == 0 ? v.height : v.width;
      if (quarterTurns != 0) {
        s.turn =
            quarterTurns > 0 ? media::QuarterTurn::clockwise : media::QuarterTurn::counterClockwise;
      }
      video.segments.push_back(s);
    };
    double from = now;
    // The turns are in time order. With now = 10, a clockwise turn at 4 and a counterclockwise one
    // at 15, the first only sets quarterTurns to 1, the second closes a 5 second clockwise segment
    // and returns to 0, and the upright picture follows.
    for (const auto& turn : v.turns) {
      if (turn.at > now) {
        segment(turn.at - from);
        from = turn.at;
      }
      quarterTurns += turn.clockwise ? 1 : -1;
    }
    // The last orientation has no turn to end it, so it gets the longest segment.
    segment(kLongestSegment);

    capture::CaptureScript audio;
    audio.mediaType = media::MediaType::audio;
    capture::ScriptedSegment tone;
    tone.seconds = kLongestSegment;
    tone.frequency = device.audio.frequency;
    tone.rate = 48000;
    tone.channels = 2;
    tone.buffer = 0.02;
    audio.segments = {tone};
    return DeviceInputs{std::make_shared<capture::ScriptedCaptureInput>(std::move(video)),
                        std::make_shared<capture::ScriptedCaptureInput>(std::move(audio))};
  }
  return std::nullopt;
}

}  // namespace platform::devices
