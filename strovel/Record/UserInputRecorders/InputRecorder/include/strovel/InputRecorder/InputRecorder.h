// InputRecorder: the recorder of an input channel that taps the desktop's mouse and keyboard
// and hands every event to its sessions' files, one session per recording session.
#pragma once

#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <platform/concurrency/Task.h>
#include <platform/log/Logger.h>
#include <strovel/Conductor/Recorder.h>
#include <strovel/Configuration/Input.h>
#include <strovel/CursorRecorder/CursorTimeline.h>
#include <strovel/InputRecorder/InputRecorderSession.h>
#include <strovel/Session/EndedSessionCloser.h>
#include <strovel/Utilities/EventTap.h>
#include <strovel/Utilities/MetadataUpdater.h>

namespace strovel {

// Threads: the conductor's calls from its tasks; events on the recorder's one event task.
class InputRecorder final : public Recorder {
 public:
  // Throws the missing-permission StrovelError when key strokes are to be captured and the
  // process may not read them.
  InputRecorder(std::string id, configuration::Input configuration,
                std::shared_ptr<CursorTimeline> cursorTimeline,
                std::filesystem::path outputDirectory, const platform::log::Logger& logger,
                EventTapFactory tapFactory = {}, InputRecorderSession::Policy sessionPolicy = {});
  ~InputRecorder() override;

  const std::string& id() const override { return id_; }
  std::string_view typeName() const override { return "InputRecorder"; }
  void setup() override;
  void prepare(std::shared_ptr<Session> session, UpdateMetadata updateMetadata) override;
  void sessionEndedInvokeMetadataUpdate() override;
  Metadata::RecorderOutput cleanup() override;
  // cleanup() answering its failure beside the output: every session is finished, also after
  // another one failed, and the output lists each session whose files were all closed.
  struct CleanupResult {
    Metadata::RecorderOutput output;
    std::exception_ptr failure;
  };
  CleanupResult cleanupKeepingClosedFiles();

 private:
  void eventLoop();
  std::vector<std::shared_ptr<InputRecorderSession>> sessionsCopy() const;

  std::string id_;
  configuration::Input configuration_;
  std::shared_ptr<CursorTimeline> cursorTimeline_;
  std::filesystem::path outputDirectory_;
  platform::log::Logger logger_;
  EventTapFactory tapFactory_;
  InputRecorderSession::Policy sessionPolicy_;
  platform::concurrency::Task<void> eventMonitor_;
  mutable std::mutex sessionsMutex_;
  std::vector<std::shared_ptr<InputRecorderSession>> sessions_;  // guarded by sessionsMutex_
  // Finishes each session's files soon after the session ended.
  EndedSessionCloser closer_;
  std::shared_ptr<MetadataUpdater<metadata::InputSession>> metadataUpdater_;
};

}  // namespace strovel
