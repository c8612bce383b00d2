/*
 * Records a microphone into audio files and makes the length of each file match its session.
 * make() finds the device and builds the CaptureHelper; prepare() connects the helper's session
 * callback to metadataUpdater_, which reports the sessions so far. cleanup() takes the engine
 * apart, measures each file and, when the length is too far off, writes a stretched copy beside
 * the original and reports that copy instead. A failed stretch is logged and the original file is
 * reported, while a damaged or unmeasured recording ends the clean-up with an exception.
 */
#include <strovel/DeviceRecorders/LegacyMicrophoneRecorder.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <system_error>

#include <platform/media/PlatformError.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/Session/MediaTimeText.h>
#include <strovel/TarnwellRecorders/MicrophoneRecords.h>
#include <strovel/TarnwellRecorders/MicrophoneSetup.h>
#include <strovel/Utilities/Logging/WithMetadata.h>
#include <strovel/Utilities/MediaUtilities.h>

#include "AudioFileStretch.h"

namespace strovel {

namespace {

using platform::media::MediaTime;

// Names tried after the first, before giving up.
constexpr int kMaxStretchedNameTries = 1000;

}  // namespace

std::shared_ptr<LegacyMicrophoneRecorder> LegacyMicrophoneRecorder::make(
    std::string id, configuration::Microphone configuration, std::filesystem::path outputDirectory,
    const platform::log::Logger& logger, MicrophoneCaptureBackend backend) {
  // Completed first, since the access check, the device search and makeInput() below each use a
  // part of the backend that the caller may have left out.
  backend = backend.completed();
  std::shared_ptr<LegacyMicrophoneRecorder> recorder(
      new LegacyMicrophoneRecorder(std::move(id), std::move(configuration), logger));
  auto& r = *recorder;
  const std::string& deviceId = r.configuration_.deviceId;

  checkMicrophoneAccess(backend);
  const FoundMicrophone microphone = findMicrophone(backend, deviceId, r.logger_, r.loggerSource_);
  auto input = backend.makeInput(microphone.device);
  AssetWriterSettings writerSettings =
      microphoneWriterSettings(microphone, deviceId, r.logger_, r.loggerSource_);

  // Samples the writer cannot take yet are queued, never dropped.
  r.assetWriterSettings_ = writerSettings;
  r.helper_ = CaptureHelper::make(r.id_, std::move(input), true, false, writerSettings,
                                  std::move(outputDirectory), false, false, false,
                                  UserMessage::noFramesMicrophoneTryDifferentMicrophone, nullptr,
                                  nullptr, r.logger_);
  return recorder;
}

// The lambda works on the members id_ and configuration_ because the parameters have been moved
// from, so the class must declare these two before logger_ and loggerSource_.
LegacyMicrophoneRecorder::LegacyMicrophoneRecorder(std::string id,
                                                   configuration::Microphone configuration,
                                                   const platform::log::Logger& logger)
    : id_(std::move(id)),
      configuration_(std::move(configuration)),
      logger_([&] {
        auto copy = withMetadata(logger, {{"id", id_}});
        if (configuration_.logLevel) {
          copy.setLogLevel(static_cast<platform::log::LogLevel>(*configuration_.logLevel));
        }
        return copy;
      }()),
      loggerSource_("LegacyMicrophoneRecorder: " + id_) {}

void LegacyMicrophoneRecorder::setup() { helper_->setup(); }

void LegacyMicrophoneRecorder::prepare(std::shared_ptr<Session> session,
                                       UpdateMetadata updateMetadata) {
  std::weak_ptr<LegacyMicrophoneRecorder> weak = weak_from_this();
  // Set before helper_->prepare(), so that no session can be reported while the updater still
  // lacks its handler. The lambda holds a weak pointer: the updater is a member of the recorder,
  // and a strong one would form a cycle that keeps the recorder alive for good.
  metadataUpdater_.setUpdateMetadataHandler(
      [weak, updateMetadata](const std::vector<metadata::MicrophoneSession>& sessions) {
        if (auto self = weak.lock()) updateMetadata(self->recorderOutput(sessions));
      });
  // For each reported session the callback builds a record and files it under the session's index
  // in metadataUpdater_. Once the recorder is gone the lock fails and the report is dropped.
  helper_->prepare(std::move(session), false,
                   [weak](std::int64_t index, const SessionWriter::Output& output) {
                     if (auto self = weak.lock()) {
                       self->metadataUpdater_.updateSession(self->sessionRecord(output),
                                                            static_cast<int>(index));
                     }
                   });
}

void LegacyMicrophoneRecorder::sessionEndedInvokeMetadataUpdate() {
  helper_->completeSessionsAndInvokeUpdateMetadata();
}

Metadata::RecorderOutput LegacyMicrophoneRecorder::cleanup() {
  // The engine goes with the clean-up, its threads joined: the program keeps its recorders
  // until it ends.
  const std::shared_ptr<CaptureHelper> engine = std::move(helper_);
  if (!engine) {
    throw StrovelError(StrovelError::ErrorType::internalError, "The recorder was cleaned up.");
  }
  const std::vector<SessionWriter::Output> outputs = engine->cleanup();
  logger_.debug("Returning Metadata from cleanup.", {}, loggerSource_);
  auto sessions = checkSessionFiles(outputs);
  logger_.info("Returning Metadata from cleanup.", {}, loggerSource_);
  return recorderOutput(std::move(sessions));
}

// Returns one record per output, in the same order. The original recordings are left in place even
// when a stretched copy takes their place in the metadata.
std::vector<metadata::MicrophoneSession> LegacyMicrophoneRecorder::checkSessionFiles(
    const std::vector<SessionWriter::Output>& outputs) {
  std::vector<metadata::MicrophoneSession> sessions;
  for (std::size_t index = 0; index < outputs.size(); ++index) {
    const SessionWriter::Output& output = outputs[index];
    const std::string url = output.outputURL.string();
    // Without a numeric session duration there is nothing to compare the file with, so one such
    // session ends the check for all of them.
    if (!output.duration || !output.duration->isNumeric()) {
      logger_.error("Session duration is missing from session during cleanup.", {{"url", url}},
                    loggerSource_);
      throw StrovelError(StrovelError::ErrorType::internalError, "Session duration is missing.");
    }
    const MediaTime sessionDuration = *output.duration;
    logger_.debug("Checking if file is undamaged.", {{"url", url}}, loggerSource_);
    // Outside the try block below on purpose of the fallback: that one needs an intact original,
    // so an exception raised here goes on to the caller.
    const MediaTime fileDuration = checkIfFileIsUndamaged(output.outputURL);
    logger_.debug("Loaded duration from file.",
                  {{"url", url}, {"duration", secondsText(fileDuration)}}, loggerSource_);
    // File length minus session length: a 9.9 s file for a 10 s session gives -0.1 and is too
    // short, a 10.1 s file gives +0.1 and is too long. The threshold test takes the absolute
    // value, so it treats the two alike.
    const double delta = (fileDuration - sessionDuration).seconds();

    std::filesystem::path reported = output.outputURL;
    MediaTime reportedDuration = fileDuration;
    if (std::abs(delta) > kStretchThresholdSeconds) {
      logger_.warning("File duration does not match session duration, stretching audio file.",
                      {{"sessionDuration", secondsText(sessionDuration)},
                       {"originalFileDuration", secondsText(fileDuration)},
                       {"originalFileURL", url},
                       {"durationDelta", secondsText(delta)}},
                      loggerSource_);
      // Declared outside the try so that the handler can see it. It is still empty when reserving
      // the name failed, and then there is no file to remove.
      std::filesystem::path copy;
      try {
        copy = reserveStretchedFile(output.outputURL.parent_path(), id_, index);
        stretchAudioFile(output.outputURL, sessionDuration, copy, logger_);
        const MediaTime stretchedDuration = checkIfFileIsUndamaged(copy);
        logger_.notice("Stretched audio file to session duration.",
                       {{"sessionDuration", secondsText(sessionDuration)},
                        {"originalFileDuration", secondsText(fileDuration)},
                        {"stretchedFileDuration", secondsText(stretchedDuration)},
                        {"originalFileURL", url},
                        {"stretchedFileURL", copy.string()},
                        {"durationDelta", secondsText(delta)}},
                       loggerSource_);
        // Switched over only after the copy was written and read back without an error. Until then
        // the two variables describe the original, which is what the record gets after a failure.
        reported = copy;
        reportedDuration = stretchedDuration;
      } catch (const std::exception& error) {
        logger_.error("Failed to stretch audio file.",
                      {{"originalFileURL", url}, {"error", std::string(error.what())}},
                      loggerSource_);
        // The copy is this recorder's own file and nothing names it: an unfinished one goes.
        std::error_code ignored;
        if (!copy.empty()) std::filesystem::remove(copy, ignored);
      }
    } else {
      logger_.notice("File duration is within 0.05 seconds of session duration.",
                     {{"url", url},
                      {"duration", secondsText(fileDuration)},
                      {"durationDelta", secondsText(delta)}},
                     loggerSource_);
    }
    metadata::MicrophoneSession record;
    record.outputFilename = reported.filename().string();
    // The record carries the length of the file it names, measured from that file, and not the
    // session's own duration.
    record.timing = metadata::SessionTiming::make(output.startTime, reportedDuration.seconds());
    sessions.push_back(std::move(record));
  }
  return sessions;
}

void LegacyMicrophoneRecorder::stretch(const std::filesystem::path& inputURL,
                                       const platform::media::MediaTime& target,
                                       const std::filesystem::path& outputURL,
                                       const platform::log::Logger& logger) {
  stretchAudioFile(inputURL, target, outputURL, logger);
}

// Claims a name by creating an empty file under it, which the caller then overwrites and has to
// remove on failure. For id "mic" and index 2 the names tried are mic-stretched.m4a, then
// mic-stretched-2.m4a up to mic-stretched-1001.m4a.
std::filesystem::path reserveStretchedFile(const std::filesystem::path& folder,
                                           const std::string& id, std::size_t index) {
  auto tryName = [&](const std::string& name) -> bool {
    const std::filesystem::path path = folder / name;
    // O_CREAT with O_EXCL makes the existence check and the creation a single step, so two callers
    // cannot both get the same name and a file already there is never overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    // Only a taken name is worth another try. Other errors, such as a missing folder or no write
    // permission, would hit the next name as well, so they are thrown at once.
    if (errno != EEXIST) throw platform::media::PlatformError::posix(errno, path.string());
    return false;
  };
  const std::string first = id + "-stretched.m4a";
  if (tryName(first)) return folder / first;
  for (std::size_t k = index; k < index + kMaxStretchedNameTries; ++k) {
    const std::string name = id + "-stretched-" + std::to_string(k) + ".m4a";
    if (tryName(name)) return folder / name;
  }
  throw platform::media::PlatformError::posix(EEXIST, (folder / first).string());
}

metadata::MicrophoneSession LegacyMicrophoneRecorder::sessionRecord(
    const SessionWriter::Output& output) const {
  return microphoneSessionRecord(output);
}

Metadata::RecorderOutput LegacyMicrophoneRecorder::recorderOutput(
    std::vector<metadata::MicrophoneSession> sessions) const {
  return microphoneRecorderOutput(id_, configuration_, std::move(sessions));
}

}  // namespace strovel
