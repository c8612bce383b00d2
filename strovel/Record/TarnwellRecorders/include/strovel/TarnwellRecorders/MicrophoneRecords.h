// MicrophoneRecords: the "metadata.json" entries both microphone recorders make: a session's
// record from its writer's output, and the recorder's entry.
#pragma once

#include <string>
#include <vector>

#include <strovel/Configuration/Microphone.h>
#include <strovel/Output/Metadata.h>
#include <strovel/Session/SessionWriter.h>

namespace strovel {

// The output's file and times; no end and no length while the output has no duration.
metadata::MicrophoneSession microphoneSessionRecord(const SessionWriter::Output& output);

// The "microphone" entry of a recorder.
Metadata::RecorderOutput microphoneRecorderOutput(
    const std::string& id, const configuration::Microphone& configuration,
    std::vector<metadata::MicrophoneSession> sessions);

}  // namespace strovel
