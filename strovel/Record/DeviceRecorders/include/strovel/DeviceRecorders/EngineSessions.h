// EngineSessions: the session bookkeeping of a recorder with one capture engine: each session's
// output becomes the recorder's session record, reported through its metadata updater, and the
// engine's outputs at clean-up become its final output.
#pragma once

#include <memory>
#include <vector>

#include <strovel/Conductor/Recorder.h>
#include <strovel/DeviceRecorders/CaptureHelper.h>
#include <strovel/Session/SessionWriter.h>
#include <strovel/Utilities/MetadataUpdater.h>

namespace strovel {

// Self makes its records with `record` and its output with `output`; both may be private
// members named from inside Self. The engine's callbacks hold Self weakly.
//
//   void MyRecorder::prepare(std::shared_ptr<Session> s, UpdateMetadata update) {
//     prepareEngineSessions(*helper_, std::move(s), weak_from_this(), metadataUpdater_,
//                           &MyRecorder::sessionRecord, &MyRecorder::recorderOutput, update);
//   }
template <class Self, class Record>
void prepareEngineSessions(CaptureHelper& helper, std::shared_ptr<Session> session,
                           std::weak_ptr<Self> weak, MetadataUpdater<Record>& updater,
                           Record (Self::*record)(const SessionWriter::Output&) const,
                           Metadata::RecorderOutput (Self::*output)(std::vector<Record>) const,
                           UpdateMetadata updateMetadata) {
  updater.setUpdateMetadataHandler([weak, output, updateMetadata](const std::vector<Record>& all) {
    if (auto self = weak.lock()) updateMetadata(((*self).*output)(all));
  });
  helper.prepare(std::move(session), true,
                 [weak, &updater, record](std::int64_t index, const SessionWriter::Output& o) {
                   // The updater lives as long as the recorder, which holds the engine.
                   if (auto self = weak.lock()) {
                     updater.updateSession(((*self).*record)(o), static_cast<int>(index));
                   }
                 });
}

// Cleans the engine up and returns the records of all its sessions as Self's output.
template <class Self, class Record>
Metadata::RecorderOutput cleanupEngineSessions(
    CaptureHelper& helper, const Self& self,
    Record (Self::*record)(const SessionWriter::Output&) const,
    Metadata::RecorderOutput (Self::*output)(std::vector<Record>) const,
    const platform::log::Logger& logger, const std::string& loggerSource) {
  const auto outputs = helper.cleanup();
  logger.debug("Returning Metadata from cleanup", {}, loggerSource);
  std::vector<Record> records;
  for (const auto& o : outputs) records.push_back((self.*record)(o));
  return (self.*output)(std::move(records));
}

// The recorder's entry of kind Entry (metadata::Webcam, ...): its id, its configuration and
// its session records.
template <class Entry, class Configuration, class Record>
Metadata::RecorderOutput recorderEntry(const std::string& id, const Configuration& configuration,
                                       std::vector<Record> sessions) {
  Entry entry;
  entry.id = id;
  entry.configuration = configuration;
  entry.sessions = std::move(sessions);
  return Metadata::RecorderOutput(std::move(entry));
}

}  // namespace strovel
