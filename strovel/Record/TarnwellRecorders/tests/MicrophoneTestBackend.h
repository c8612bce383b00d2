// MicrophoneTestBackend: the injected platform parts of the microphone recorders' unit tests: one
// listed microphone "mic-1" of a chosen channel count, capturing a script.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <platform/capture/ScriptedCaptureInput.h>
#include <strovel/Configuration/Microphone.h>
#include <strovel/TarnwellRecorders/MicrophoneCaptureBackend.h>

namespace strovel {

namespace capture = platform::capture;

// A fixed device list with one entry, which is also the default device. Any other id is therefore
// unknown to a recorder built over it.
class OneMicrophone : public capture::CaptureDeviceSession {
 public:
  std::vector<capture::CaptureDevice> devices() override {
    return {{"mic-1",
             "Desk Microphone",
             "module-alsa-card.c",
             {capture::CaptureMediaType::audio},
             false,
             {}}};
  }
  std::optional<std::string> defaultDeviceID() override { return "mic-1"; }
  // The callback is dropped and an empty observation returned, since this list never changes.
  platform::concurrency::Observation observeChanges(std::function<void()>) override { return {}; }
};

inline capture::CaptureScript audioScript(std::vector<capture::ScriptedSegment> segments) {
  capture::CaptureScript script;
  script.mediaType = platform::media::MediaType::audio;
  script.segments = std::move(segments);
  return script;
}

// The channel count goes only into the reported active format, not into the script. backend(6)
// thus announces six channels while its input still plays whatever script was passed, by default
// one without segments.
inline MicrophoneCaptureBackend backend(int channels,
                                        capture::CaptureScript script = audioScript({})) {
  MicrophoneCaptureBackend b;
  b.accessGranted = [] { return true; };
  b.devices = std::make_shared<OneMicrophone>();
  // The script is captured by value, so the factory stays usable after this function returns, and
  // each call builds a new input from it.
  b.makeInput = [script](const capture::CaptureDevice&) {
    return std::make_shared<capture::ScriptedCaptureInput>(script);
  };
  b.activeFormat = [channels](const capture::CaptureDevice&) {
    return MicrophoneFormat{48000, channels};
  };
  b.observeActiveFormat = [](const capture::CaptureDevice&, auto) {
    return platform::concurrency::Observation();
  };
  // The null observer stands for a device without one, the case in which the silence lines carry
  // no "hal".
  b.makeObserver = [](const std::string&, const platform::log::Logger&, const std::string&) {
    return std::shared_ptr<AudioHALDeviceObserver>();
  };
  return b;
}

// Sets the id alone and does not check it against the backend, which lets a test ask for a missing
// device.
inline configuration::Microphone microphone(std::string deviceId) {
  configuration::Microphone m;
  m.deviceId = std::move(deviceId);
  return m;
}

}  // namespace strovel
