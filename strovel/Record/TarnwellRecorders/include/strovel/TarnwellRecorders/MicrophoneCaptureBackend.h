// MicrophoneCaptureBackend: what the microphone recorders take from the platform: the audio
// permission, the device list, the capture input, the device's format and its observer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <platform/capture/CaptureDevices.h>
#include <platform/capture/CaptureInput.h>
#include <platform/concurrency/Observation.h>
#include <platform/log/Logger.h>
#include <strovel/DeviceRecorders/AudioHALDeviceObserver.h>

namespace strovel {

// The sample format a microphone captures in.
struct MicrophoneFormat {
  int sampleRate = 0;
  int channelCount = 0;
  // "PCM float32, 48000 Hz, 2 channels", for logs.
  std::string description() const;
  bool operator==(const MicrophoneFormat&) const = default;
};

// Every member may be left empty: the recorder fills it from system(). Tests replace parts.
struct MicrophoneCaptureBackend {
  // The audio capture permission (always granted on Linux).
  std::function<bool()> accessGranted;
  std::shared_ptr<platform::capture::CaptureDeviceSession> devices;
  // Throws what the platform throws when the input cannot be made.
  std::function<std::shared_ptr<platform::capture::CaptureInput>(
      const platform::capture::CaptureDevice&)>
      makeInput;
  // None when the device's format cannot be read.
  std::function<std::optional<MicrophoneFormat>(const platform::capture::CaptureDevice&)>
      activeFormat;
  // `onChange` gets the new format each time the device's format changes.
  std::function<platform::concurrency::Observation(const platform::capture::CaptureDevice&,
                                                   std::function<void(const MicrophoneFormat&)>)>
      observeActiveFormat;
  // May give none.
  std::function<std::shared_ptr<AudioHALDeviceObserver>(
      const std::string& uniqueID, const platform::log::Logger& logger, const std::string& source)>
      makeObserver;

  // The PulseAudio server of $PULSE_SERVER (or the user's): its sources, record streams and
  // source state. Without a server every lookup finds nothing.
  static MicrophoneCaptureBackend system();
  // This backend with its empty members taken from system().
  MicrophoneCaptureBackend completed() const;
};

}  // namespace strovel
