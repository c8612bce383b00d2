// Globals: the recorder's process-wide values: its start, the system's launch, the one log
// stream, and the two process-wide handlers.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include <strovel/Utilities/Logging/BufferringFileHandleOutputStream.h>
#include <strovel/Utilities/RecorderAbortMode.h>

namespace strovel::Globals {

// Each value is made once, on first use, whatever thread uses it first; none is ever destroyed.

// The uptime (CLOCK_MONOTONIC, seconds since boot) at the process's start.
double processStart();
// The wall-clock instant, in seconds since 1970, at which the uptime clock read zero.
double systemLaunch();
// systemLaunch() as a date text: "2024-03-05 13:07:09 +0000" (UTC).
std::string systemLaunchDescription();

// The text stream every log line goes to: it holds lines in memory until a log file is set.
const std::shared_ptr<BufferringFileHandleOutputStream>& logFileOutputStream();

// Called for every exception that would otherwise end the process unhandled (once
// installUncaughtExceptionHook() is in place). The default stops the process with the fatal
// error "No handler for uncaught exceptions; got exception: " and the exception's description.
using UncaughtExceptionHandler = std::function<void(std::exception_ptr)>;
void setHandleUncaughtExceptionHandler(UncaughtExceptionHandler handler);
void handleUncaughtException(std::exception_ptr exception);

// Called by a recorder that cannot go on. The default stops the process with the fatal error
// "No handler for aborted recordings; got error: " and the error's description.
using RecorderAbortHandler = std::function<void(std::exception_ptr, RecorderAbortMode)>;
void setHandleRecorderAbortedRecording(RecorderAbortHandler handler);
void handleRecorderAbortedRecording(std::exception_ptr error, RecorderAbortMode mode);

// Installs the process's terminate hook: an exception that escapes (a thread's function, a
// noexcept boundary) goes to the handler current at that moment, so a later replacement takes
// effect.
void installUncaughtExceptionHook();

// The text of an error for messages: a StrovelError's description, a std::exception's what(),
// "unknown error" for anything else.
std::string describe(const std::exception_ptr& error);

// Writes "Fatal error: <message>" to standard error and aborts.
[[noreturn]] void fatalError(const std::string& message);

}  // namespace strovel::Globals
