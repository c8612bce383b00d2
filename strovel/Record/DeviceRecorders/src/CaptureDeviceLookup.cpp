/*
 * Finds a capture device by its unique ID without waiting on the direct lookup for an unlimited
 * time. device() searches the session's list first and returns a match at once, leaving a
 * background task to try the direct lookup for the log; without a match it waits for the direct
 * lookup itself. directDevice() skips the list. A timeout goes to the caller's action or, by
 * default, ends the application, whereas a lookup that finds nothing just gives an empty result.
 */
#include <strovel/DeviceRecorders/CaptureDeviceLookup.h>

#include <platform/concurrency/Task.h>
#include <strovel/Utilities/App.h>
#include <strovel/Utilities/Timeout.h>

namespace strovel {

using platform::capture::CaptureDevice;

std::optional<CaptureDevice> device(
    const std::shared_ptr<platform::capture::CaptureDeviceSession>& session,
    const std::string& deviceId, const platform::log::Logger& logger, std::string_view loggerSource,
    LookupTimeoutAction onTimeout) {
  // An empty action is replaced here, so the timeout handler can call it without a check.
  if (!onTimeout) {
    onTimeout = [](const StrovelError& error, const platform::log::Logger& l) {
      App::terminate(error, l);
    };
  }
  // The background task can outlive this call and the text behind the view, so it gets a string of
  // its own.
  const std::string source(loggerSource);
  logger.debug("Lookup AVCaptureDevice in discovery session.", {{"deviceId", deviceId}}, source);
  const auto listed = session->devices();
  for (const auto& candidate : listed) {
    if (candidate.uniqueID != deviceId) continue;
    logger.debug(
        "Using AVCaptureDevice from discovery session. Trying to access AVCaptureDevice with "
        "uniqueID.",
        {{"deviceId", deviceId}}, source);
    // The probe only logs: the caller has its device already.
    platform::concurrency::startUnstructuredTask(
        [session, deviceId, logger, source, candidate] {
          // Blocks the probe's task, not the caller. A timeout here is only a warning and does not
          // reach onTimeout, unlike the lookup further down.
          withTimeout(
              kDirectLookupTimeout, [&] { return session->deviceWithUniqueID(deviceId); },
              [logger, source, deviceId] {
                logger.warning(
                    "AVCaptureDevice was found in discovery session. But timeout accessing "
                    "AVCaptureDevice with uniqueID.",
                    {{"deviceId", deviceId}}, source);
              });
          logger.notice(
              "AVCaptureDevice(uniqueID:) has returned when device was also found in discovery "
              "session.",
              {{"deviceId", deviceId}, {"captureDevice", candidate.description()}}, source);
        },
        "device-probe");
    return candidate;
  }
  // Logs what the session did list, so that the wanted ID can be compared with the devices
  // present.
  platform::log::MetadataValue::List descriptions;
  for (const auto& d : listed) descriptions.emplace_back(d.description());
  logger.notice(
      "Could not find device for ID in discovery session. Creating AVCaptureDevice with "
      "uniqueID.",
      {{"deviceId", deviceId}, {"devices", std::move(descriptions)}}, source);
  // Here the caller has no device yet, so a timeout is reported as an internalError through
  // onTimeout. An empty answer in time is no error: it is logged as "nil" and returned.
  auto found = withTimeout(
      kDirectLookupTimeout, [&] { return session->deviceWithUniqueID(deviceId); },
      [logger, deviceId, onTimeout] {
        const std::string message = "Timeout accessing webcam AVCaptureDevice: " + deviceId;
        onTimeout(StrovelError(StrovelError::ErrorType::internalError, message), logger);
      });
  logger.notice("AVCaptureDevice(uniqueID:) has returned.",
                {{"deviceId", deviceId},
                 {"captureDevice", found ? found->description() : std::string("nil")}},
                source);
  return found;
}

std::optional<CaptureDevice> directDevice(
    const std::shared_ptr<platform::capture::CaptureDeviceSession>& session,
    const std::string& deviceId, std::string_view timeoutMessage,
    const platform::log::Logger& logger, LookupTimeoutAction onTimeout) {
  if (!onTimeout) {
    onTimeout = [](const StrovelError& error, const platform::log::Logger& l) {
      App::terminate(error, l);
    };
  }
  // The ID follows the given text directly, so the text must bring its own separator: "Timeout: "
  // and "cam0" give "Timeout: cam0". The handler captures this string by value and does not depend
  // on the caller's view.
  const std::string message = std::string(timeoutMessage) + deviceId;
  return withTimeout(
      kDirectLookupTimeout, [&] { return session->deviceWithUniqueID(deviceId); },
      [logger, message, onTimeout] {
        onTimeout(StrovelError(StrovelError::ErrorType::internalError, message), logger);
      });
}

}  // namespace strovel
