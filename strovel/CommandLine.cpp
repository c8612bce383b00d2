#include <strovel/CommandLine.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <platform/concurrency/RunLoop.h>
#include <platform/concurrency/Task.h>
#include <platform/files/StandardDescriptors.h>
#include <platform/json/Writer.h>
#include <platform/log/LogLevel.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/Discover/DiscoveryService.h>
#include <strovel/Output/ProgramVersion.h>
#include <strovel/Utilities/App.h>
#include <strovel/Utilities/Globals.h>
#include <strovel/Utilities/SignalSources.h>

namespace {

using platform::log::LogLevel;
using strovel::App;
using strovel::StrovelError;
namespace Globals = strovel::Globals;

constexpr int kUsageExitCode = 64;  // EX_USAGE

std::vector<std::string> levelNames() {
  std::vector<std::string> names;
  for (LogLevel level : platform::log::kAllLogLevels) {
    names.emplace_back(platform::log::logLevelName(level));
  }
  return names;
}

// `path` made absolute against the current directory, as a file URL.
std::string fileURL(const std::string& path) {
  std::string absolute = std::filesystem::absolute(path).lexically_normal().string();
  std::string url = "file://";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : absolute) {
    if (std::isalnum(c) || std::string_view("/-._~!$&'()*+,;=:@").find(static_cast<char>(c)) !=
                               std::string_view::npos) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

int runDiscover(LogLevel level, const std::string& logFilePath, bool once,
                const strovel::DiscoveryPolicy& policy) {
  static constexpr std::string_view kSource = "Discover";
  strovel::DiscoveryService::prepare();
  Globals::installUncaughtExceptionHook();
  auto logger = App::makeCommandLogger(level);
  logger.debug("Starting Discover command.",
               {{"version", std::string(strovel::programVersion())},
                {"appStart", platform::json::formatDouble(Globals::processStart())},
                {"systemLaunch", Globals::systemLaunchDescription()}},
               kSource);
  std::string url = fileURL(logFilePath);
  logger.debug("Redirecting logs to file.", {{"url", url}}, kSource);
  // Opened without waiting: a FIFO at the path that nobody reads fails here at once instead of
  // holding the command forever. Writes then block as usual.
  int fd = ::open(logFilePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (fd < 0) {
    throw StrovelError(StrovelError::ErrorType::internalError,
                       "Unable to create file " + logFilePath);
  }
  try {
    Globals::logFileOutputStream()->redirectOutput(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  logger.notice("Redirected logs to file.", {{"url", url}}, kSource);

  auto& loop = platform::concurrency::RunLoop::main();
  auto task = platform::concurrency::startUnstructuredTask(
      [service = strovel::DiscoveryService(logger, {}, policy), once, logger, &loop]() mutable {
        try {
          service.run(once);
          loop.post([&loop] { loop.stop(); });
        } catch (...) {
          logger.error("Error during running", {}, kSource);
          App::terminate(std::current_exception(), logger);
        }
      },
      "discover");
  loop.run();
  task.cancel();
  logger.notice("Finished Discover command.", {}, kSource);
  Globals::logFileOutputStream()->flush();
  // The device and display watchers run until the process ends: end it without waiting for
  // their libraries' exit handlers (libusbmuxd joins its reconnecting thread).
  std::_Exit(0);
}

[[noreturn]] void runCrash() {
  Globals::installUncaughtExceptionHook();
  std::random_device device;
  std::uniform_int_distribution<int> onlyZero(0, 0);
  volatile int divisor = onlyZero(device);
  volatile int dividend = 1;  // unknown to the compiler, so the division stays a division
  volatile int quotient = dividend / divisor;  // the processor traps here (SIGFPE)
  (void)quotient;
  std::abort();
}

// `strovel record` takes its control signals through a signalfd once the recording has set
// itself up; until then each must stay pending instead of taking its default action, or a stop
// sent soon after the start would end the process with nothing written. This runs as soon as
// the program and its libraries are loaded, before any of their initialisers (the dynamic
// loader's pre-initialisation step, which only an executable has) and so before any thread
// exists, and blocks the signals for the record command; the other commands keep the default
// actions. Only the loading itself comes before it. The system call is made directly: nothing
// of the C library or a sanitizer's runtime may be assumed ready yet.
void blockControlSignalsForRecord(int argc, char** argv, char** /*envp*/) {
  for (int i = 1; i < argc && argv[i]; ++i) {
    if (argv[i][0] == '-') continue;
    if (std::strcmp(argv[i], "record") != 0) return;
    unsigned long mask = 0;  // the kernel's signal set: bit n - 1 for signal n
    for (int signal : strovel::kControlSignals) mask |= 1UL << (signal - 1);
    ::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &mask, nullptr, sizeof mask);
    return;
  }
}

}  // namespace

// In the pre-initialisation array of every program that links runCommandLine().
__attribute__((section(".preinit_array"), used)) void (*const strovelPreinitBlockControlSignals)(
    int, char**, char**) = blockControlSignalsForRecord;

namespace strovel {

int runCommandLine(int argc, char** argv, const CommandLineOptions& options) {
  platform::files::openStandardDescriptors();
  // A reader that closed its end of standard output must not end the process mid-write: the
  // write fails with EPIPE instead, and the writer's caller logs it and goes on.
  strovel::ignoreBrokenPipe();
  CLI::App app{"Record multiple channels in perfect sync", std::string(options.name)};
  app.set_version_flag("--version", std::string(strovel::programVersion()));
  app.require_subcommand(0, 1);

  const auto names = levelNames();
  auto* record = app.add_subcommand(
      "record", "Records requested channels, pass configuration JSON via stdin.");
  std::string recordLevel = "notice";
  record
      ->add_option("--log-level", recordLevel,
                   "The default log level, specific channels can have higher log levels")
      ->check(CLI::IsMember(names))
      ->capture_default_str();

  auto* discover = app.add_subcommand(
      "discover",
      "Discover devices and displays, new JSON output gets printed whenever system "
      "configuration changes.");
  std::string logFilePath;
  std::string discoverLevel = "debug";
  bool once = false;
  discover->add_option("--log-file-path", logFilePath, "Path to file to log to")->required();
  discover->add_option("--log-level", discoverLevel, "The log level")
      ->check(CLI::IsMember(names))
      ->capture_default_str();
  discover->add_flag("--once", once, "Run once, then quit. Don't monitor");

  auto* crash = app.add_subcommand("crash", "Crashes the process process when called.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      return app.exit(e, std::cout, std::cerr);
    }
    const CLI::App* failing = &app;
    for (const CLI::App* sub : {record, discover, crash}) {
      if (sub->parsed()) failing = sub;
    }
    std::cerr << "Error: " << e.what() << "\n" << failing->help();
    return kUsageExitCode;
  }

  try {
    if (record->parsed()) {
      // Before any thread starts, so that every thread inherits the blocked control signals
      // and none takes their default action once the recording installs its handlers.
      strovel::blockControlSignals();
      return options.record(argv, *platform::log::logLevelNamed(recordLevel));
    }
    if (discover->parsed()) {
      return runDiscover(*platform::log::logLevelNamed(discoverLevel), logFilePath, once,
                         options.discoveryPolicy);
    }
    if (crash->parsed()) runCrash();
  } catch (...) {
    std::cerr << "Error: " << Globals::describe(std::current_exception()) << "\n";
    return 1;
  }
  std::cout << app.help();
  return 0;
}

}  // namespace strovel
