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
  try {
    conductor->pause();
  } catch (...) {
    auto error = std::current_exception();
    logger.error("Error during conductor pause", {{"error", Globals::describe(error)}},
                 kSignalSource);
    App::terminate(error, logger);
  }
  try {
    conductor->prepare();
  } catch (...) {
    auto error = std::current_exception();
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
