// FocusRecorder: the recorder of a focus channel: follows the focused element of the frontmost
// application through the focus tracker and writes "focus-<n>.json" per recording session.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <Tarnwell/FocusTracker.h>
#include <platform/concurrency/Task.h>
#include <platform/log/Logger.h>
#include <strovel/Conductor/Recorder.h>
#include <strovel/Configuration/Focus.h>
#include <strovel/FocusRecorder/FocusRecorderSession.h>
#include <strovel/Session/EndedSessionCloser.h>
#include <strovel/Utilities/MetadataUpdater.h>

namespace strovel {

// Where the recorder gets its updates; the default is tarnwell::FocusTracker::shared().
struct FocusSource {
  std::function<std::unique_ptr<tarnwell::FocusTracker::Subscription>()> track;
  std::function<std::optional<tarnwell::FocusTracker::FocusUpdate>()> currentFocus;

  static FocusSource of(tarnwell::FocusTracker& tracker);
};

// Threads: the conductor's calls from its tasks; updates on the recorder's one focus task.
class FocusRecorder final : public Recorder {
 public:
  // Throws the missing-permission StrovelError when the process may not read other
  // applications' accessibility trees.
  FocusRecorder(std::string id, configuration::Focus configuration,
                std::filesystem::path outputDirectory, const platform::log::Logger& logger,
                std::optional<FocusSource> source = std::nullopt);
  ~FocusRecorder() override;

  const std::string& id() const override { return id_; }
  std::string_view typeName() const override { return "FocusRecorder"; }
  void setup() override;
  void prepare(std::shared_ptr<Session> session, UpdateMetadata updateMetadata) override;
  void sessionEndedInvokeMetadataUpdate() override;
  Metadata::RecorderOutput cleanup() override;

 private:
  void focusLoop(std::shared_ptr<tarnwell::FocusTracker::Subscription> subscription);
  std::vector<std::shared_ptr<FocusRecorderSession>> sessionsCopy() const;
  void stopTask();

  std::string id_;
  configuration::Focus configuration_;
  std::filesystem::path outputDirectory_;
  platform::log::Logger logger_;
  FocusSource source_;
  platform::concurrency::Task<void> tracker_;
  mutable std::mutex sessionsMutex_;
  std::vector<std::shared_ptr<FocusRecorderSession>> sessions_;  // guarded by sessionsMutex_
  // Finishes each session's file soon after the session ended.
  EndedSessionCloser closer_;
  std::shared_ptr<MetadataUpdater<metadata::FocusSession>> metadataUpdater_;
};

}  // namespace strovel
