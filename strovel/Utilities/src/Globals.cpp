#include <strovel/Utilities/Globals.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include <strovel/Configuration/StrovelError.h>
#include <strovel/Output/ClockBases.h>

namespace strovel::Globals {
namespace {

std::mutex& handlersMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

UncaughtExceptionHandler& uncaughtHandler() {
  static auto* handler = new UncaughtExceptionHandler([](std::exception_ptr exception) {
    fatalError("No handler for uncaught exceptions; got exception: " + describe(exception));
  });
  return *handler;
}

RecorderAbortHandler& abortHandler() {
  static auto* handler = new RecorderAbortHandler([](std::exception_ptr error, RecorderAbortMode) {
    fatalError("No handler for aborted recordings; got error: " + describe(error));
  });
  return *handler;
}

[[noreturn]] void onTerminate() {
  if (auto exception = std::current_exception()) handleUncaughtException(exception);
  std::abort();
}

}  // namespace

double processStart() { return ClockBases::process().processStart; }

double systemLaunch() { return ClockBases::process().systemLaunch; }

std::string systemLaunchDescription() {
  std::time_t seconds = static_cast<std::time_t>(std::floor(systemLaunch()));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
  return text;
}

const std::shared_ptr<BufferringFileHandleOutputStream>& logFileOutputStream() {
  static auto* stream = new std::shared_ptr<BufferringFileHandleOutputStream>(
      std::make_shared<BufferringFileHandleOutputStream>());
  return *stream;
}

void setHandleUncaughtExceptionHandler(UncaughtExceptionHandler handler) {
  std::lock_guard lock(handlersMutex());
  uncaughtHandler() = std::move(handler);
}

void handleUncaughtException(std::exception_ptr exception) {
  UncaughtExceptionHandler handler;
  {
    std::lock_guard lock(handlersMutex());
    handler = uncaughtHandler();
  }
  handler(exception);
}

void setHandleRecorderAbortedRecording(RecorderAbortHandler handler) {
  std::lock_guard lock(handlersMutex());
  abortHandler() = std::move(handler);
}

void handleRecorderAbortedRecording(std::exception_ptr error, RecorderAbortMode mode) {
  RecorderAbortHandler handler;
  {
    std::lock_guard lock(handlersMutex());
    handler = abortHandler();
  }
  handler(error, mode);
}

void installUncaughtExceptionHook() { std::set_terminate(onTerminate); }

std::string describe(const std::exception_ptr& error) {
  if (!error) return "no error";
  try {
    std::rethrow_exception(error);
  } catch (const StrovelError& e) {
    return e.description();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

void fatalError(const std::string& message) {
  std::string line = "Fatal error: " + message + "\n";
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
  std::abort();
}

}  // namespace strovel::Globals
