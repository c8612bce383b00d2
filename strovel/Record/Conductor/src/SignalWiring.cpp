#include <strovel/Conductor/SignalWiring.h>

#include <unistd.h>

#include <string>

#include <platform/concurrency/RunLoop.h>
#include <platform/concurrency/Task.h>
#include <strovel/Utilities/App.h>
#include <strovel/Utilities/Globals.h>

namespace strovel {

namespace {
constexpr std::string_view kSignalSource = "SignalHandler";
constexpr std::string_view kDriverSource = "Strovel";

// Once a stop has begun the stop decides how the recording ends: the pause task must neither
// prepare a session the stop would never start nor end the process under the stop.
bool stopHasBegun(const DrivenConductor& conductor) {
  ConductorState state = conductor.state();
  return state == ConductorState::stopping || state == ConductorState::stopped;
}
}  // namespace

StopApplication stopMainRunLoop() {
  return [] {
    auto& loop = platform::concurrency::RunLoop::main();
    loop.post([&loop] { loop.stop(); });
  };
}

void runStopTask(const std::shared_ptr<DrivenConductor>& conductor,
                 const platform::log::Logger& logger, const StopApplication& stopApplication) {
  try {
    conductor->stop();
  } catch (...) {
    App::terminate(std::current_exception(), logger);
  }
  ConductorState state = conductor->state();
  if (state == ConductorState::stopped) {
    logger.notice("Nominal recording ended.", {}, kDriverSource);
    stopApplication();
  } else {
    logger.warning("Conductor is not in stopped state.",
                   {{"conductor.state", std::string(caseName(state))}}, "strovel");
  }
}

void runPauseTask(const std::shared_ptr<DrivenConductor>& conductor,
                  const platform::log::Logger& logger, const StopApplication& stopApplication,
                  const DriverPolicy& policy) {
  // The state never leaves stopping or stopped, so reading it after a failure tells whether the
  // stop is what made the call fail.
  auto leaveToStop = [&](std::string_view step, std::exception_ptr error) {
    if (!stopHasBegun(*conductor)) return false;
    platform::log::Metadata metadata{
        {"conductor.state", std::string(caseName(conductor->state()))}};
    if (error) metadata.emplace("error", Globals::describe(error));
    logger.notice("Recording is stopping, not going on with " + std::string(step) + ".", metadata,
                  kSignalSource);
    return true;
  };
  try {
    conductor->pause();
  } catch (...) {
    auto error = std::current_exception();
    if (leaveToStop("the pause", error)) return;
    logger.error("Error during conductor pause", {{"error", Globals::describe(error)}},
                 kSignalSource);
    App::terminate(error, logger);
  }
  if (leaveToStop("the next session", nullptr)) return;
  if (policy.pauseWithoutSessionOnlyLogs &&
      conductor->state() == ConductorState::preparedToRecord && conductor->hasRecordedSession()) {
    // A second pause in a row: the next session is prepared already. Preparing again would be
    // refused and end the program with every session's file unfinished.
    logger.warning("No session is running, the next one is prepared already.",
                   {{"conductor.state", std::string(caseName(conductor->state()))}}, kSignalSource);
    return;
  }
  try {
    conductor->prepare();
  } catch (...) {
    auto error = std::current_exception();
    if (leaveToStop("the next session", error)) return;
    logger.error("Error during conductor prepare", {{"error", Globals::describe(error)}},
                 kSignalSource);
    App::terminate(error, logger);
  }
  if (conductor->takeDeferredStop()) runStopTask(conductor, logger, stopApplication);
}

SignalSources installSignalHandler(std::shared_ptr<DrivenConductor> conductor,
                                   platform::log::Logger logger, StopApplication stopApplication,
                                   const DriverPolicy& policy) {
  using platform::concurrency::startDetachedTask;
  const std::string pid = std::to_string(::getpid());
  auto recordTask = [conductor] {
    startDetachedTask([conductor] { conductor->record(); }, "signal-record");
  };
  SignalSources sources = installSignalHandlers(
      [&] {
        logger.debug("Installing signal handlers on process " + pid + ".", {}, kDriverSource);
      },
      [conductor, logger, stopApplication] {
        logger.notice("Received SIGTERM.", {}, kSignalSource);
        startDetachedTask([conductor, logger,
                           stopApplication] { runStopTask(conductor, logger, stopApplication); },
                          "signal-stop");
      },
      [conductor, logger, stopApplication, sigintStops = policy.sigintStops] {
        logger.notice("Received SIGINT.", {}, kSignalSource);
        if (!sigintStops) {
          logger.error("SIGINT not supported, use SIGTERM to stop.", {}, kSignalSource);
          return;
        }
        // The stop task ends the application once the stop has run (a stop that finds the
        // recording getting ready is carried out, and ends it, when that is done).
        startDetachedTask([conductor, logger,
                           stopApplication] { runStopTask(conductor, logger, stopApplication); },
                          "signal-stop");
      },
      [conductor, logger, stopApplication, policy] {
        logger.notice("Received SIGTSTP.", {}, kSignalSource);
        startDetachedTask([conductor, logger, stopApplication,
                           policy] { runPauseTask(conductor, logger, stopApplication, policy); },
                          "signal-pause");
      },
      [logger, recordTask] {
        logger.notice("Received SIGCONT.", {}, kSignalSource);
        recordTask();
      },
      [logger, recordTask] {
        // SIGUSR1: Linux has no information signal; the application sends this one instead.
        logger.notice("Received SIGINFO.", {}, kSignalSource);
        recordTask();
      });
  logger.notice("Installed signal handlers on process " + pid + ".", {}, kDriverSource);
  return sources;
}

}  // namespace strovel
