/*
 * Connects a microphone to a capture helper that records its sessions, and at clean-up turns the
 * finished files into records. makeMicrophoneRecorder checks access, finds the device, chooses the
 * gap filler and stretch for the kind, and packs the steps as closures into an EngineRecorder. The
 * clean-up closure hands the helper's outputs to microphoneSessionRecords, which measures each
 * file and stretches those that are too far from their session's length.
 */
#include <strovel/compat/MicrophoneRecorder.h>

#include <Tarnwell/AudioGapFiller.h>
#include <Tarnwell/AudioStretch.h>
#include <strovel/DeviceRecorders/CaptureHelper.h>
#include <strovel/DeviceRecorders/LegacyMicrophoneRecorder.h>
#include <strovel/Session/MediaTimeText.h>
#include <strovel/TarnwellRecorders/MicrophoneSetup.h>
#include <strovel/Utilities/Globals.h>
#include <strovel/Utilities/Logging/WithMetadata.h>
#include <strovel/Utilities/MediaUtilities.h>
#include <strovel/compat/EngineRecorder.h>
#include <cerrno>
#include <cmath>

namespace strovel::compat {

namespace {

using platform::media::MediaTime;

// The largest difference, in either direction, that is left alone; only more than this leads to a
// stretch. The notice logged for files within the limit spells out the number, so change both
// together.
constexpr double kStretchThresholdSeconds = 0.05;
}  // namespace

// Only a file that cannot be read back is dropped and sets the failure, so there may be fewer
// records than outputs. A failed stretch costs neither: the session is recorded from its own file.
std::pair<std::vector<Metadata::MicrophoneSession>, std::exception_ptr> microphoneSessionRecords(
    const std::vector<SessionWriter::Output>& outputs, const std::string& id,
    const StretchAudio& stretch, const platform::log::Logger& logger,
    const std::string& loggerSource) {
  std::vector<Metadata::MicrophoneSession> records;
  std::exception_ptr failure;
  // The index counts outputs, including those left out: if output 0 cannot be read, output 1 still
  // reserves its copy under index 1, not 0.
  for (std::size_t index = 0; index < outputs.size(); ++index) {
    const SessionWriter::Output& output = outputs[index];
    const std::string url = output.outputURL.string();
    logger.debug("Checking if file is undamaged.", {{"url", url}}, loggerSource);
    MediaTime fileDuration;
    try {
      fileDuration = checkIfFileIsUndamaged(output.outputURL);
    } catch (...) {
      const auto error = std::current_exception();
      logger.error("Session file cannot be read back, leaving it out.",
                   {{"url", url}, {"error", Globals::describe(error)}}, loggerSource);
      if (!failure) failure = error;
      continue;
    }
    logger.debug("Loaded duration from file.",
                 {{"url", url}, {"duration", secondsText(fileDuration)}}, loggerSource);
    // The older writer always reports the session's length.
    const MediaTime sessionDuration = output.duration.value_or(fileDuration);
    // Negative when the file is too short. For a 10 s session, a file of 9.90 s gives -0.10 and is
    // stretched to 10 s, while one of 10.03 s gives 0.03 and is kept. An output without a duration
    // gives 0 through the fallback above.
    const double delta = (fileDuration - sessionDuration).seconds();
    // These two start as the original file and are replaced together, only after the copy was read
    // back, so a record never pairs one file's name with the other's length.
    std::filesystem::path reported = output.outputURL;
    MediaTime reportedDuration = fileDuration;
    if (std::abs(delta) > kStretchThresholdSeconds) {
      logger.warning("File duration does not match session duration, stretching audio file.",
                     {{"sessionDuration", secondsText(sessionDuration)},
                      {"originalFileDuration", secondsText(fileDuration)},
                      {"originalFileURL", url},
                      {"durationDelta", secondsText(delta)}},
                     loggerSource);
      // Declared outside the try block so that the handler can see it: an empty path there means
      // that reserving the name failed and there is nothing to remove.
      std::filesystem::path copy;
      try {
        copy = reserveStretchedFile(output.outputURL.parent_path(), id, index);
        stretch(output.outputURL, sessionDuration, copy);
        // The copy is measured, not assumed to match the target. A copy that cannot be read throws
        // here, which leads back to the original file.
        const MediaTime stretchedDuration = checkIfFileIsUndamaged(copy);
        logger.notice("Stretched audio file to session duration.",
                      {{"sessionDuration", secondsText(sessionDuration)},
                       {"originalFileDuration", secondsText(fileDuration)},
                       {"stretchedFileDuration", secondsText(stretchedDuration)},
                       {"originalFileURL", url},
                       {"stretchedFileURL", copy.string()},
                       {"durationDelta", secondsText(delta)}},
                      loggerSource);
        reported = copy;
        reportedDuration = stretchedDuration;
      } catch (...) {
        logger.error(
            "Failed to stretch audio file.",
            {{"originalFileURL", url}, {"error", Globals::describe(std::current_exception())}},
            loggerSource);
        // The copy is this recorder's own file and nothing names it: an unfinished one goes.
        std::error_code ignored;
        // The error_code overload does not throw on a failed removal, so the session still gets
        // its record.
        if (!copy.empty()) std::filesystem::remove(copy, ignored);
      }
    } else {
      logger.notice("File duration is within 0.05 seconds of session duration.",
                    {{"url", url},
                     {"duration", secondsText(fileDuration)},
                     {"durationDelta", secondsText(delta)}},
                    loggerSource);
    }
    Metadata::MicrophoneSession record;
    record.outputFilename = reported.filename().string();
    // A stretched copy keeps the writer's start time; only its length, and so its end, differ from
    // the original's.
    record.timing = fileSessionTiming(output.startTime, reportedDuration.seconds());
    records.push_back(std::move(record));
  }
  return {std::move(records), failure};
}

std::shared_ptr<Recorder> makeMicrophoneRecorder(MicrophoneKind kind, std::string id,
                                                 configuration::Microphone configuration,
                                                 std::filesystem::path outputDirectory,
                                                 const platform::log::Logger& logger,
                                                 MicrophoneCaptureBackend backend) {
  backend = backend.completed();
  const std::string source =
      std::string(kind == MicrophoneKind::kit ? "TarnwellMicrophoneRecorder: "
                                              : "LegacyMicrophoneRecorder: ") +
      id;
  auto copy = logger;
  if (configuration.logLevel) {
    copy.setLogLevel(static_cast<platform::log::LogLevel>(*configuration.logLevel));
  }
  const platform::log::Logger recorderLog = withMetadata(copy, {{"id", id}});
  // Refers into `configuration`, which must not be moved from while this is in use; the clean-up
  // closure takes a copy instead.
  const std::string& deviceId = configuration.deviceId;

  // Access is checked first, so a refusal ends the call before a device is looked up or an input
  // is made.
  checkMicrophoneAccess(backend);
  const FoundMicrophone microphone =
      findMicrophone(backend, deviceId, recorderLog, source, /*direct=*/true);
  auto input = backend.makeInput(microphone.device);
  const AssetWriterSettings settings =
      microphoneWriterSettings(microphone, deviceId, recorderLog, source);

  // Shared by the capture engine and the EngineRecorder, so a failure reported on one side is seen
  // by the other.
  auto abort = std::make_shared<RecorderAbort>(recorderLog, source);
  // The legacy kind keeps this default; the kit kind replaces it below.
  std::function<std::vector<platform::media::SampleBuffer>(const platform::media::SampleBuffer&)>
      gapFiller = &CaptureHelper::passAlone;
  StretchAudio stretch;
  if (kind == MicrophoneKind::kit) {
    recorderLog.debug("Creating AudioGapFiller", {}, source);
    // Held by shared_ptr because copies of the std::function must all use the same filler, whose
    // state has to carry over from one buffer to the next.
    auto filler = std::make_shared<tarnwell::AudioGapFiller>();
    gapFiller = [filler](const platform::media::SampleBuffer& sample) {
      return filler->process(sample);
    };
    stretch = [](const std::filesystem::path& in, const MediaTime& target,
                 const std::filesystem::path& out) { tarnwell::stretchAudioFile(in, target, out); };
  } else {
    stretch = [recorderLog](const std::filesystem::path& in, const MediaTime& target,
                            const std::filesystem::path& out) {
      LegacyMicrophoneRecorder::stretch(in, target, out, recorderLog);
    };
  }
  recorderLog.debug("Creating CaptureHelper", {}, source);
  auto helper = CaptureHelper::make(id, std::move(input), true, false, settings,
                                    std::move(outputDirectory), false, false, false,
                                    UserMessage::noFramesMicrophoneTryDifferentMicrophone, nullptr,
                                    nullptr, recorderLog, olderEngine(abort, std::move(gapFiller)));

  // Each closure holds the helper by shared_ptr, which keeps it alive after this function returns,
  // for as long as the recorder holds its parts.
  EngineRecorder::Parts parts;
  parts.id = id;
  parts.setup = [helper] { helper->setup(); };
  parts.prepare = [helper](std::shared_ptr<Session> session) {
    helper->prepare(std::move(session), false, nullptr);
  };
  parts.cleanup = [helper, id, configuration, recorderLog, source, stretch] {
    CaptureHelper::CleanupResult completed = helper->cleanupKeepingCompleted();
    recorderLog.debug("Returning Metadata from cleanup.", {}, source);
    auto records = microphoneSessionRecords(completed.outputs, id, stretch, recorderLog, source);
    // A writer that failed to complete takes precedence over a file that could not be read back:
    // when both happen, the records are returned with the writer's error, and the other one is
    // only in the log.
    if (completed.failure) records.second = completed.failure;
    recorderLog.info("Returning Metadata from cleanup.", {}, source);
    return engineEntry<Metadata::Microphone>(id, configuration, std::move(records));
  };
  return std::make_shared<EngineRecorder>(std::move(parts), std::move(abort));
}

}  // namespace strovel::compat
