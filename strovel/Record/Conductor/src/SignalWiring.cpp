#include <strovel/Conductor/SignalWiring.h>

#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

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

// The signals' tasks, run one after another in the order the signals came, on the shared task
// pool: a resume sent right after a pause starts the session that pause prepares, instead of
// meeting the preparation half-way and being dropped, and a stop waits for the pause before it.
// A stop the application has asked for ends the recording: the signals after it are only
// logged.
class SignalTasks : public std::enable_shared_from_this<SignalTasks> {
 public:
  void add(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (running_) return;
    running_ = true;
    platform::concurrency::startDetachedTask([self = shared_from_this()] { self->runAll(); },
                                             "signal-tasks");
  }

  // True for the first stop, and for every later one.
  void markStopRequested() { stopRequested_.store(true); }
  bool stopRequested() const { return stopRequested_.load(); }

 private:
  void runAll() {
    while (true) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) {
          running_ = false;
          return;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  bool running_ = false;                     // guarded by mutex_
  std::atomic<bool> stopRequested_ = false;
};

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
                  const platform::log::Logger& logger, const StopApplication& stopApplication) {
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
  const ConductorState state = conductor->state();
  if (state != ConductorState::paused) {
    // Nothing was recording (the next session is prepared already, or still being prepared):
    // the pause is ignored. Preparing from here would be refused and end the program with every
    // session's file unfinished.
    logger.notice("No session was running, the pause is ignored.",
                  {{"conductor.state", std::string(caseName(state))}}, kSignalSource);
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
  const std::string pid = std::to_string(::getpid());
  auto tasks = std::make_shared<SignalTasks>();
  // A pause or resume after the application's stop would work on recorders the stop is taking
  // apart; it is logged and dropped.
  auto ignoredAfterStop = [tasks, logger](std::string_view signal) {
    if (!tasks->stopRequested()) return false;
    logger.notice("Recording is stopping, " + std::string(signal) + " is ignored.", {},
                  kSignalSource);
    return true;
  };
  auto stopTask = [conductor, logger, stopApplication, tasks] {
    tasks->markStopRequested();
    tasks->add(
        [conductor, logger, stopApplication] { runStopTask(conductor, logger, stopApplication); });
  };
  auto recordTask = [conductor, tasks, ignoredAfterStop](std::string_view signal) {
    if (ignoredAfterStop(signal)) return;
    tasks->add([conductor] { conductor->record(); });
  };
  SignalSources sources = installSignalHandlers(
      [&] {
        logger.debug("Installing signal handlers on process " + pid + ".", {}, kDriverSource);
      },
      [logger, stopTask] {
        logger.notice("Received SIGTERM.", {}, kSignalSource);
        stopTask();
      },
      [logger, stopTask, sigintStops = policy.sigintStops] {
        logger.notice("Received SIGINT.", {}, kSignalSource);
        if (!sigintStops) {
          logger.error("SIGINT not supported, use SIGTERM to stop.", {}, kSignalSource);
          return;
        }
        // The stop task ends the application once the stop has run (a stop that finds the
        // recording getting ready is carried out, and ends it, when that is done).
        stopTask();
      },
      [conductor, logger, stopApplication, tasks, ignoredAfterStop] {
        logger.notice("Received SIGTSTP.", {}, kSignalSource);
        if (ignoredAfterStop("SIGTSTP")) return;
        tasks->add([conductor, logger, stopApplication] {
          runPauseTask(conductor, logger, stopApplication);
        });
      },
      [logger, recordTask] {
        logger.notice("Received SIGCONT.", {}, kSignalSource);
        recordTask("SIGCONT");
      },
      [logger, recordTask] {
        // SIGUSR1: Linux has no information signal; the application sends this one instead.
        logger.notice("Received SIGINFO.", {}, kSignalSource);
        recordTask("SIGINFO");
      });
  logger.notice("Installed signal handlers on process " + pid + ".", {}, kDriverSource);
  return sources;
}

}  // namespace strovel
