// makeOlderSessionWriter: the older build's session writer: strovel's SessionWriter writing one
// session of one input into one plain file, with no report while it records.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <platform/log/Logger.h>
#include <strovel/Session/AssetWriterSettings.h>
#include <strovel/Session/Session.h>
#include <strovel/Session/SessionMetadataWriter.h>
#include <strovel/Session/SessionWriter.h>
#include <strovel/compat/RecorderAbort.h>

namespace strovel::compat {

// "<id>.mp4" for video, "<id>.m4a" for audio, in `outputDirectory`; never segmented, and no
// metadata callback: the output is known only when completeRecording() returns, and then
// always carries its duration (the session's end minus the first written sample). Throws what
// SessionWriter's constructor throws. The writer's failure is reported through `abort` (once
// for all of the recorder's writers), or to Globals::handleRecorderAbortedRecording without one.
//
//   auto writer = makeOlderSessionWriter("webcam-0", session, false, true, settings, folder,
//                                        nullptr, logger, recorderAbort);
//   writer->processSampleBuffer(sample, time);
//   SessionWriter::Output output = writer->completeRecording();  // after the session ended
std::shared_ptr<SessionWriter> makeOlderSessionWriter(
    std::string id, std::shared_ptr<const Session> session, bool enableUnboundedBackpressureBuffer,
    bool logMultipleSamplesWarning, AssetWriterSettings assetWriterSettings,
    std::filesystem::path outputDirectory, std::shared_ptr<SessionMetadataWriter> metadataWriter,
    platform::log::Logger logger, std::shared_ptr<RecorderAbort> abort = nullptr);

}  // namespace strovel::compat
