// CaptureDeviceLookup: a recorder's one way from a configured unique ID to its capture device,
// with a watchdog on the direct lookup that can block.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <platform/capture/CaptureDevices.h>
#include <platform/log/Logger.h>
#include <strovel/Configuration/StrovelError.h>

namespace strovel {

// What the lookup does when a direct lookup blocks past its watchdog: App::terminate by default
// (the error record on standard error, exit code 1).
using LookupTimeoutAction =
    std::function<void(const StrovelError& error, const platform::log::Logger& logger)>;

inline constexpr double kDirectLookupTimeout = 3.0;  // seconds

// The first device that `session` lists with `deviceId` (exact text), returned at once while a
// background probe of the direct lookup only logs; else the direct lookup's result under a 3 s
// watchdog whose expiry ends the process with the internal error "Timeout accessing webcam
// AVCaptureDevice: <id>". Every message goes to `logger` with the source `loggerSource`.
// Never throws; none when neither way finds the device.
std::optional<platform::capture::CaptureDevice> device(
    const std::shared_ptr<platform::capture::CaptureDeviceSession>& session,
    const std::string& deviceId, const platform::log::Logger& logger, std::string_view loggerSource,
    LookupTimeoutAction onTimeout = {});

// The older build's lookup: the direct lookup only, under the same 3 s watchdog, whose expiry
// ends the process with the internal error `timeoutMessage` followed by the device ID. Never
// throws; none when the device is not found.
std::optional<platform::capture::CaptureDevice> directDevice(
    const std::shared_ptr<platform::capture::CaptureDeviceSession>& session,
    const std::string& deviceId, std::string_view timeoutMessage,
    const platform::log::Logger& logger, LookupTimeoutAction onTimeout = {});

}  // namespace strovel
