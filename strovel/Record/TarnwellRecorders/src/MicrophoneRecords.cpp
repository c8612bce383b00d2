/*
 * Turns what the session writer reports into metadata entries, one record per session, then wraps
 * the records with the recorder's id and configuration. The file is recorded by name only, without
 * its directory.
 */
#include <strovel/TarnwellRecorders/MicrophoneRecords.h>

#include <optional>

namespace strovel {

metadata::MicrophoneSession microphoneSessionRecord(const SessionWriter::Output& output) {
  metadata::MicrophoneSession record;
  record.outputFilename = output.outputURL.filename().string();
  std::optional<double> length;
  // A duration that is absent or not numeric is passed on as no length, so it is never mistaken
  // for a session of zero seconds.
  if (output.duration && output.duration->isNumeric()) length = output.duration->seconds();
  record.timing = metadata::SessionTiming::make(output.startTime, length);
  return record;
}

Metadata::RecorderOutput microphoneRecorderOutput(
    const std::string& id, const configuration::Microphone& configuration,
    std::vector<metadata::MicrophoneSession> sessions) {
  metadata::Microphone microphone;
  microphone.id = id;
  microphone.configuration = configuration;
  microphone.sessions = std::move(sessions);
  return Metadata::RecorderOutput(std::move(microphone));
}

}  // namespace strovel
