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
bool stopHasBegun(const Conductor& conductor) {
  Conductor::State state = conductor.state();
  return state == Conductor::State::stopping || state == Conductor::State::stopped;
}
}  // namespace

StopApplication stopMainRunLoop() {
  return [] {
    auto& loop = platform::concurrency::RunLoop::main();
    loop.post([&loop] { loop.stop(); });
  };
}

void runStopTask(const std::shared_ptr<Conductor>& conductor, const platform::log::Logger& logger,
                 const StopApplication& stopApplication) {
  try {
    conductor->stop();
  } catch (...) {
    App::terminate(std::current_exception(), logger);
  }
  Conductor::State state = conductor->state();
  if (state == Conductor::State::stopped) {
    logger.notice("Nominal recording ended.", {}, kDriverSource);
    stopApplication();
  } else {
    logger.warning("Conductor is not in stopped state.",
                   {{"conductor.state", std::string(Conductor::caseName(state))}}, "strovel");
  }
}

void runPauseTask(const std::shared_ptr<Conductor>& conductor, const platform::log::Logger& logger,
                  const StopApplication& stopApplication) {
  // The state never leaves stopping or stopped, so reading it after a failure tells whether the
  // stop is what made the call fail.
  auto leaveToStop = [&](std::string_view step, std::exception_ptr error) {
    if (!stopHasBegun(*conductor)) return false;
    platform::log::Metadata metadata{
        {"conductor.state", std::string(Conductor::caseName(conductor->state()))}};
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

SignalSources installSignalHandler(std::shared_ptr<Conductor> conductor,
                                   platform::log::Logger logger, StopApplication stopApplication) {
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
      [logger] {
        logger.notice("Received SIGINT.", {}, kSignalSource);
        logger.error("SIGINT not supported, use SIGTERM to stop.", {}, kSignalSource);
      },
      [conductor, logger, stopApplication] {
        logger.notice("Received SIGTSTP.", {}, kSignalSource);
        startDetachedTask([conductor, logger,
                           stopApplication] { runPauseTask(conductor, logger, stopApplication); },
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
