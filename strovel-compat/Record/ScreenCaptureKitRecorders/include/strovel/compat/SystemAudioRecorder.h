// SystemAudioRecorder: the older build's recorder of a systemAudio channel: strovel's system-audio
// recorder with the older policy, driven through the older build's three steps.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <platform/log/Logger.h>
#include <strovel/ScreenCaptureKitRecorders/SystemAudioRecorder.h>
#include <strovel/Utilities/NDJSONWriter.h>
#include <strovel/compat/OlderScreenRecorder.h>

namespace strovel::compat {

class SystemAudioRecorder final
    : public OlderScreenRecorder<strovel::SystemAudioRecorder, metadata::SystemAudioSession> {
 public:
  // Throws what strovel::SystemAudioRecorder::make throws.
  static std::shared_ptr<SystemAudioRecorder> make(std::string id,
                                                   configuration::SystemAudio configuration,
                                                   std::filesystem::path outputDirectory,
                                                   NDJSONWriter& stdOutWriter,
                                                   const platform::log::Logger& logger,
                                                   SystemAudioCaptureBackend backend = {});

 private:
  using OlderScreenRecorder::OlderScreenRecorder;
};

}  // namespace strovel::compat
