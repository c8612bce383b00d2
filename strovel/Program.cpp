#include <strovel/Program.h>

#include <malloc.h>

#include <exception>
#include <memory>
#include <utility>

#include <platform/log/LogLevel.h>
#include <strovel/CommandLine.h>
#include <strovel/Conductor/Strovel.h>
#include <strovel/Configuration/Configuration.h>
#include <strovel/Utilities/App.h>
#include <strovel/Utilities/Globals.h>
#include <strovel/Utilities/NDJSONWriter.h>

namespace {

using platform::log::LogLevel;
using strovel::App;
namespace Globals = strovel::Globals;

// glibc's own starting value; setting it keeps it there.
constexpr int kMmapThreshold = 128 * 1024;
// One heap for the allocations of all threads (each thread's small blocks still come from a
// cache of its own).
constexpr int kMallocArenas = 1;

int runRecord(LogLevel level, const strovel::DriverPolicy& policy) {
  // Every session makes its encoder (buffers of megabytes, a dozen worker threads) and frees it
  // again at its end. glibc raises its threshold for mapping an allocation of its own once such
  // a block is freed and then keeps them in the heap, and gives new threads heaps of their own:
  // both leave the freed memory scattered over heaps that grow by megabytes with every
  // session. With the threshold fixed the large blocks are mapped for each use and handed back
  // when freed, and one heap shared by all threads keeps the rest from spreading.
  ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  ::mallopt(M_ARENA_MAX, kMallocArenas);
  Globals::installUncaughtExceptionHook();
  auto logger = App::makeCommandLogger(level);
  std::shared_ptr<strovel::Strovel> driver;
  try {
    auto configuration = App::readFromStdin<strovel::Configuration>("record");
    driver =
        strovel::Strovel::make(std::move(configuration), logger, strovel::NDJSONWriter::stdOut(),
                               strovel::RecorderKinds::shared(), policy);
    driver->record();
  } catch (...) {
    logger.error("Error during initialization", {}, "Record");
    App::terminate(std::current_exception(), logger);
  }
  return strovel::Strovel::runUntilStopped(std::move(driver), logger);
}

}  // namespace

namespace strovel {

int runProgram(int argc, char** argv, const ProgramOptions& options) {
  return runCommandLine(argc, argv,
                        {.name = options.name,
                         .discoveryPolicy = options.discoveryPolicy,
                         .record = [&options](char**, platform::log::LogLevel level) {
                           return runRecord(level, options.driverPolicy);
                         }});
}

}  // namespace strovel
