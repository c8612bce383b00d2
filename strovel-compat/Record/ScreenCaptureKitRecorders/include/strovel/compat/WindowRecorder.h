// WindowRecorder: the older build's recorder of a window channel: strovel's window recorder, with a
// changes file per session with the older policy, driven through the older build's three steps.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <platform/log/Logger.h>
#include <strovel/ScreenCaptureKitRecorders/WindowRecorder.h>
#include <strovel/Utilities/NDJSONWriter.h>
#include <strovel/compat/OlderScreenRecorder.h>

namespace strovel::compat {

class WindowRecorder final
    : public OlderScreenRecorder<strovel::WindowRecorder, metadata::WindowSession> {
 public:
  // Throws what strovel::WindowRecorder::make throws.
  static std::shared_ptr<WindowRecorder> make(std::string id, configuration::Window configuration,
                                              std::filesystem::path outputDirectory,
                                              const platform::log::Logger& logger,
                                              WindowCaptureBackend backend = {});

 private:
  using OlderScreenRecorder::OlderScreenRecorder;
};

}  // namespace strovel::compat
