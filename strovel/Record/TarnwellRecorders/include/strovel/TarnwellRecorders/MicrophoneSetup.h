// MicrophoneSetup: the steps both microphone recorders take at creation: the permission, the
// device with its format, and the writer settings of its sessions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <platform/capture/CaptureDevices.h>
#include <platform/log/Logger.h>
#include <strovel/Session/AssetWriterSettings.h>
#include <strovel/TarnwellRecorders/MicrophoneCaptureBackend.h>

namespace strovel {

struct FoundMicrophone {
  platform::capture::CaptureDevice device;
  std::optional<MicrophoneFormat> format;  // none when it cannot be read
};

// Throws the missingPermission StrovelError (microphoneAccess) when the backend refuses audio
// capture. Logs nothing.
void checkMicrophoneAccess(const MicrophoneCaptureBackend& backend);

// The device of `deviceId` in the backend's list, logged as found with its facts; with
// `direct` (the older build) looked up only by its unique ID, under the watchdog whose error
// names the microphone. Throws DeviceError::cantFindDevice.
FoundMicrophone findMicrophone(const MicrophoneCaptureBackend& backend, const std::string& deviceId,
                               const platform::log::Logger& logger, std::string_view loggerSource,
                               bool direct = false);

// AAC at the device's rate and channel count, as the output-settings assistant proposes, with
// at most two channels (more are cut to two with a warning). Throws an internalError
// StrovelError when no settings can be proposed.
AssetWriterSettings microphoneWriterSettings(const FoundMicrophone& microphone,
                                             const std::string& deviceId,
                                             const platform::log::Logger& logger,
                                             std::string_view loggerSource);

}  // namespace strovel
