/*
 * Holds the steps that come before a microphone can be captured: check the permission, find the
 * device with its current format, and derive the writer settings from that format. The result of
 * the second step feeds the third, so the settings follow the format read at lookup time and not a
 * later one. Each step throws when it cannot deliver, which leaves the caller without a half-made
 * setup.
 */
#include <strovel/TarnwellRecorders/MicrophoneSetup.h>

#include <strovel/Configuration/StrovelError.h>
#include <strovel/DeviceRecorders/CaptureDeviceLookup.h>
#include <strovel/DeviceRecorders/DeviceError.h>
#include <strovel/TarnwellRecorders/OutputSettingsAssistant.h>

namespace strovel {

void checkMicrophoneAccess(const MicrophoneCaptureBackend& backend) {
  if (backend.accessGranted()) return;
  throw StrovelError(StrovelError::ErrorType::missingPermission,
                     "To record audio microphone access is required.",
                     StrovelError::Permission::microphoneAccess)
      .withErrorTitle("missingPermission: microphoneAccess");
}

// Both lookups end in the same check, and a device that is not found throws cantFindDevice with
// the requested id. The direct one goes through directDevice(), which is given its own timeout
// message.
FoundMicrophone findMicrophone(const MicrophoneCaptureBackend& backend, const std::string& deviceId,
                               const platform::log::Logger& logger, std::string_view loggerSource,
                               bool direct) {
  std::optional<platform::capture::CaptureDevice> device;
  if (direct) {
    logger.debug("Finding AVCaptureDevice " + deviceId, {}, loggerSource);
    device = directDevice(backend.devices, deviceId,
                          "Timeout accessing microphone AVCaptureDevice: ", logger);
  } else {
    logger.debug("Finding AVCaptureDevice", {{"deviceId", deviceId}}, loggerSource);
    device = strovel::device(backend.devices, deviceId, logger, loggerSource);
  }
  if (!device) throw DeviceError::cantFindDevice(deviceId);
  // A device whose format cannot be read is still returned, with format empty and logged as not
  // connected. It is microphoneWriterSettings() that then refuses it.
  FoundMicrophone found{*device, backend.activeFormat(*device)};
  logger.notice("Created AVCaptureDevice for microphone.",
                {{"deviceId", deviceId},
                 {"modelId", device->modelID},
                 {"localizedName", device->localizedName},
                 {"isConnected", std::string(found.format ? "true" : "false")},
                 {"isSuspended", std::string(device->isSuspended ? "true" : "false")},
                 {"isInUseByAnotherApplication", std::string("false")}},
                loggerSource);
  return found;
}

AssetWriterSettings microphoneWriterSettings(const FoundMicrophone& microphone,
                                             const std::string& deviceId,
                                             const platform::log::Logger& logger,
                                             std::string_view loggerSource) {
  logger.debug("Using AVOutputSettingsAssistant to create audio outputSettings", {}, loggerSource);
  auto assistant = OutputSettingsAssistant::make(OutputSettingsAssistant::kPreset1920x1080);
  if (!assistant) {
    logger.error("Can't create AVOutputSettingsAssistant with .preset1920x1080", {}, loggerSource);
    throw StrovelError(StrovelError::ErrorType::internalError,
                       "Can't setup AVOutputSettingsAssistant");
  }
  // Without a format the assistant keeps its initial zeros and proposes nothing, so an unreadable
  // device ends in the internalError below. A source at 192000 Hz ends there too, being above the
  // assistant's limit of 96000 Hz.
  if (microphone.format) {
    assistant->setSourceAudioFormat(microphone.format->sampleRate, microphone.format->channelCount);
  }
  auto settings = assistant->audioSettings();
  if (!settings) {
    logger.error("AVOutputSettingsAssistant has no audioSettings", {}, loggerSource);
    throw StrovelError(StrovelError::ErrorType::internalError,
                       "AVOutputSettingsAssistant has no audioSettings");
  }
  logger.debug("AVOutputSettingsAssistant produced audio outputSettings",
               {{"outputSettings", settings->debugDescription()}}, loggerSource);
  // The limit is applied after the proposal has been logged. A source with 6 channels therefore
  // shows 6 in the debug line and in the warning, while the returned settings say 2; mono and
  // stereo pass unchanged.
  if (settings->channelCount > 2) {
    // This one carries the logger's own source.
    logger.warning(
        "More than 2 audio channels is not supported, limitting output settings to 2 channels.",
        {{"channels", std::to_string(settings->channelCount)},
         {"deviceId", deviceId},
         {"modelId", microphone.device.modelID},
         {"localizedName", microphone.device.localizedName}});
    settings->channelCount = 2;
  }
  AssetWriterSettings writerSettings;
  writerSettings.mediaType = platform::media::MediaType::audio;
  writerSettings.outputSettings = *settings;
  return writerSettings;
}

}  // namespace strovel
