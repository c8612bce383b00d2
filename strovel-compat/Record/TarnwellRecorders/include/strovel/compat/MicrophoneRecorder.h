// MicrophoneRecorder: the older build's two microphone recorders, one implementation: a
// microphone through the older capture engine into one M4A file per session, each file read
// back at clean-up and stretched to its session's length when it is off by more than 0.05 s.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <platform/log/Logger.h>
#include <platform/media/MediaTime.h>
#include <strovel/Configuration/Microphone.h>
#include <strovel/Session/SessionWriter.h>
#include <strovel/TarnwellRecorders/MicrophoneCaptureBackend.h>
#include <strovel/compat/Recorder.h>

namespace strovel::compat {

// The two kinds differ only in their gap filler and their stretch.
enum class MicrophoneKind {
  // "TarnwellMicrophoneRecorder": the capture kit's gap filler (silence for every stall) and
  // the kit's stretch, which only lengthens.
  kit,
  // "LegacyMicrophoneRecorder": every buffer on its own, and a stretch that keeps the pitch and
  // shortens as well.
  legacy,
};

// Writes a copy of the input lasting the target into the output (made empty beforehand).
using StretchAudio =
    std::function<void(const std::filesystem::path& input, const platform::media::MediaTime& target,
                       const std::filesystem::path& output)>;

// Throws StrovelError (missingPermission microphoneAccess; internalError when no output
// settings can be proposed), DeviceError::cantFindDevice, the input's error, or the engine's.
// The device is looked up by its unique ID only; a lookup that blocks 3.0 s ends the process
// with "Timeout accessing microphone AVCaptureDevice: <deviceId>".
std::shared_ptr<Recorder> makeMicrophoneRecorder(MicrophoneKind kind, std::string id,
                                                 configuration::Microphone configuration,
                                                 std::filesystem::path outputDirectory,
                                                 const platform::log::Logger& logger,
                                                 MicrophoneCaptureBackend backend = {});

// The clean-up's records, in session order: each file read back; one whose length differs
// from its session's by more than 0.05 s is stretched into "<id>-stretched.m4a" (a later one
// into "<id>-stretched-<k>.m4a", k the session's index; never over an existing file), and its
// record names the copy with the copy's length; a failed stretch is logged and the session's
// own file is recorded. A file that cannot be read back is left out; the first such failure is
// returned beside the records.
std::pair<std::vector<Metadata::MicrophoneSession>, std::exception_ptr> microphoneSessionRecords(
    const std::vector<SessionWriter::Output>& outputs, const std::string& id,
    const StretchAudio& stretch, const platform::log::Logger& logger,
    const std::string& loggerSource);

}  // namespace strovel::compat
