// AbortRecorderHandler: what happens when a recorder gives up the recording, and when an
// exception escapes.
#pragma once

#include <memory>

#include <platform/log/Logger.h>
#include <strovel/Conductor/DrivenConductor.h>
#include <strovel/Conductor/DriverPolicy.h>
#include <strovel/Conductor/SignalWiring.h>
#include <strovel/Utilities/Globals.h>

namespace strovel {

// The handler for Globals::setHandleRecorderAbortedRecording(). Each call logs and returns at
// once; a task then aborts the conductor (which stops it as far as its state allows). The
// first call to get there ends the recording: mode `stopped` announces the error on standard
// output ("recordingStoppedWithError") and stops the application (exit 0); mode `failed` ends
// the process through App::terminate() (the error record on standard error, exit 1). Calls
// that find the conductor stopping or stopped do nothing more. A stop that failed in the abort,
// where the conductor passes that on, ends the process with that failure (exit 1) after the
// announcement of mode `stopped`.
Globals::RecorderAbortHandler createAbortRecorderHandler(
    std::shared_ptr<DrivenConductor> conductor, platform::log::Logger logger,
    StopApplication stopApplication = stopMainRunLoop(), const DriverPolicy& policy = {});

// The handler for Globals::setHandleUncaughtExceptionHandler(): logs the exception at critical.
Globals::UncaughtExceptionHandler createUncaughtExceptionHandler(platform::log::Logger logger);

// The error as the application's error record: a StrovelError as it is, anything else as an
// internalError with the error's description.
StrovelError recorderErrorRecord(const std::exception_ptr& error);

}  // namespace strovel
