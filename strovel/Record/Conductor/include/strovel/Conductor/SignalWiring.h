// SignalWiring: turns the application's control signals into calls on the conductor.
#pragma once

#include <functional>
#include <memory>

#include <platform/log/Logger.h>
#include <strovel/Conductor/DrivenConductor.h>
#include <strovel/Conductor/DriverPolicy.h>
#include <strovel/Utilities/SignalSources.h>

namespace strovel {

// Ends the process cleanly: stops the main run loop, so that `strovel record` exits with 0.
// Any thread.
using StopApplication = std::function<void()>;
StopApplication stopMainRunLoop();

// SIGTERM stops, SIGTSTP pauses and prepares the next session, SIGCONT and SIGUSR1 (for the
// information signal) start or resume, SIGINT is refused (or stops like SIGTERM where the
// policy says so). Each handler runs on the run loop, logs, and queues a task that calls the
// conductor; the tasks run one after another in the order their signals came. A conductor
// call that fails there ends the process through App::terminate(). Once a stop has been
// asked for, a later pause or resume is logged and dropped. Keep the result for as long as
// the handlers are to act.
SignalSources installSignalHandler(std::shared_ptr<DrivenConductor> conductor,
                                   platform::log::Logger logger,
                                   StopApplication stopApplication = stopMainRunLoop(),
                                   const DriverPolicy& policy = {});

// The stop task: stop(); when that ends the recording, "Nominal recording ended." and the
// application is stopped; a failure ends the process through App::terminate().
void runStopTask(const std::shared_ptr<DrivenConductor>& conductor,
                 const platform::log::Logger& logger, const StopApplication& stopApplication);

// The pause task: pause(), then, when that paused a running session, prepare(); each failure
// ends the process. A pause that finds nothing recording is ignored. A stop that came while
// the new session was being prepared is carried out then.
void runPauseTask(const std::shared_ptr<DrivenConductor>& conductor,
                  const platform::log::Logger& logger, const StopApplication& stopApplication);

}  // namespace strovel
