// DeviceRecorders: the older build's camera and legacy display recorders: strovel's, made in
// their older variant, behind the three older steps.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <platform/log/Logger.h>
#include <strovel/Configuration/ExternalDevice.h>
#include <strovel/Configuration/LegacyDisplay.h>
#include <strovel/Configuration/Webcam.h>
#include <strovel/DeviceRecorders/CameraCaptureBackend.h>
#include <strovel/compat/Recorder.h>

namespace strovel::compat {

// The camera opened by its unique ID (3.0 s watchdog), the preset's H.264 settings with
// `averageBitRate`; records "webcam" entries with the camera's frame rate and size. Throws
// what strovel's WebcamRecorder throws.
std::shared_ptr<Recorder> makeWebcamRecorder(std::string id, configuration::Webcam configuration,
                                             std::filesystem::path outputDirectory,
                                             const platform::log::Logger& logger,
                                             CameraCaptureBackend backend = {});

// The display (or its crop, cut to the display) through the screen input; records
// "legacyDisplay" entries with the display's rate, bounds and scale. Throws what strovel's
// LegacyDisplayRecorder throws.
std::shared_ptr<Recorder> makeLegacyDisplayRecorder(std::string id,
                                                    configuration::LegacyDisplay configuration,
                                                    std::filesystem::path outputDirectory,
                                                    const platform::log::Logger& logger);

// The attached phone's screen: tried by unique ID seven times, a second apart (retryOnError),
// then recorded by one engine that turns frames back to the first frame's size, with an
// orientation-changes file per session; records one "externalDevice" list of sessions with the
// first frame's size and orientation. Throws StrovelError missingPermission cameraAccess.
std::shared_ptr<Recorder> makeExternalDeviceRecorder(std::string id,
                                                     configuration::ExternalDevice configuration,
                                                     std::filesystem::path outputDirectory,
                                                     const platform::log::Logger& logger,
                                                     double retryDelaySeconds = 1.0);

// Registers "webcam", "legacyDisplay", "externalDevice", "microphone" and "legacyMicrophone"
// with the older build's RecorderKinds::shared().
void registerCompatDeviceRecorderKinds();

}  // namespace strovel::compat
