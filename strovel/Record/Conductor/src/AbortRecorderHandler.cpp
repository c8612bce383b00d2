#include <strovel/Conductor/AbortRecorderHandler.h>

#include <cxxabi.h>

#include <cstdlib>
#include <string>
#include <typeinfo>

#include <platform/concurrency/Task.h>
#include <strovel/Utilities/App.h>
#include <strovel/Utilities/DiskSpaceInfo.h>

namespace strovel {

namespace {

constexpr std::string_view kAbortRecorderHandlerSource = "Strovel";

std::string typeName(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  return name;
}

}  // namespace

StrovelError recorderErrorRecord(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const StrovelError& e) {
    return e;
  } catch (...) {
    return StrovelError(StrovelError::ErrorType::internalError, Globals::describe(error));
  }
}

Globals::RecorderAbortHandler createAbortRecorderHandler(std::shared_ptr<DrivenConductor> conductor,
                                                         platform::log::Logger logger,
                                                         StopApplication stopApplication,
                                                         const DriverPolicy& policy) {
  const bool logsDiskSpace = policy.logsDiskSpace;
  return [conductor, logger, stopApplication, logsDiskSpace](std::exception_ptr error,
                                                             RecorderAbortMode mode) {
    logger.critical("Recorder reported fatal error, attempting to abort.",
                    {{"error", Globals::describe(error)}, {"abortMode", caseName(mode)}},
                    kAbortRecorderHandlerSource);
    platform::concurrency::startDetachedTask(
        [conductor, logger, stopApplication, logsDiskSpace, error, mode] {
          DrivenConductor::AbortOutcome outcome = conductor->abortRecording();
          if (outcome.alreadyStopping) return;
          if (logsDiskSpace) logDiskSpaceInfo(conductor->outputDirectory(), logger);
          if (mode == RecorderAbortMode::stopped) {
            try {
              conductor->broadcastRecordingStopped(recorderErrorRecord(error));
            } catch (...) {
              logger.warning("Failed to broadcast recording stopped due to another error.",
                             {{"error", Globals::describe(std::current_exception())}},
                             kAbortRecorderHandlerSource);
            }
            if (outcome.stopFailure) {
              // The recording did not end cleanly ("metadata.json" may be missing): the
              // application must not take the exit for a completed recording.
              logger.notice("Recording stopped by one of recorders, its stop failed.", {},
                            kAbortRecorderHandlerSource);
              App::terminate(outcome.stopFailure, logger);
            }
            logger.notice("Recording stopped by one of recorders, clean shutdown completed.", {},
                          kAbortRecorderHandlerSource);
            stopApplication();
          } else {
            logger.notice("Completed premature shutdown, terminating application.", {},
                          kAbortRecorderHandlerSource);
            App::terminate(error, logger);
          }
        },
        "recorder-abort");
  };
}

Globals::UncaughtExceptionHandler createUncaughtExceptionHandler(platform::log::Logger logger) {
  return [logger](std::exception_ptr exception) {
    std::string name = "unknown", reason;
    try {
      std::rethrow_exception(exception);
    } catch (const std::exception& e) {
      name = typeName(typeid(e));
      reason = e.what();
    } catch (...) {
    }
    logger.critical(
        "Uncaught NSException: " + name + " - " + (reason.empty() ? "No reason" : reason), {},
        kAbortRecorderHandlerSource);
  };
}

}  // namespace strovel
