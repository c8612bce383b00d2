// DisplayRecorder: the older build's recorder of a display channel: strovel's display recorder with
// the older policy, driven through the older build's three steps.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <platform/log/Logger.h>
#include <strovel/ScreenCaptureKitRecorders/DisplayRecorder.h>
#include <strovel/Utilities/NDJSONWriter.h>
#include <strovel/compat/OlderScreenRecorder.h>

namespace strovel::compat {

class DisplayRecorder final
    : public OlderScreenRecorder<strovel::DisplayRecorder, metadata::DisplaySession> {
 public:
  // Throws what strovel::DisplayRecorder::make throws.
  static std::shared_ptr<DisplayRecorder> make(std::string id, configuration::Display configuration,
                                               std::filesystem::path outputDirectory,
                                               NDJSONWriter& stdOutWriter,
                                               const platform::log::Logger& logger,
                                               DisplayCaptureBackend backend = {});

 private:
  using OlderScreenRecorder::OlderScreenRecorder;
};

}  // namespace strovel::compat
