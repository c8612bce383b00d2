#include <strovel/Conductor/Strovel.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <Tarnwell/TWLogger.h>
#include <platform/concurrency/RunLoop.h>
#include <platform/concurrency/Task.h>
#include <platform/devices/SimulatedDevices.h>
#include <platform/json/Encoder.h>
#include <platform/json/Writer.h>
#include <platform/power/ThermalState.h>
#include <strovel/Conductor/AbortRecorderHandler.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/Discover/DisplayDiscovery.h>
#include <strovel/Output/ProgramVersion.h>
#include <strovel/Utilities/App.h>
#include <strovel/Utilities/CaptureUtilities.h>
#include <strovel/Utilities/DiskSpaceInfo.h>
#include <strovel/Utilities/Globals.h>
#include <strovel/Utilities/ModelIdentifier.h>

namespace strovel {

namespace {

using Level = platform::log::LogLevel;
using tarnwell::TWLogger;
using tarnwell::TWLogLevel;

constexpr std::string_view kStrovelSource = "Strovel";

TWLogLevel kitLevel(Level level) {
  switch (level) {
    case Level::trace:
      return TWLogLevel::trace;
    case Level::debug:
      return TWLogLevel::debug;
    case Level::info:
    case Level::notice:
      return TWLogLevel::info;
    case Level::warning:
      return TWLogLevel::warning;
    case Level::error:
      return TWLogLevel::error;
    case Level::critical:
      return TWLogLevel::critical;
  }
  return TWLogLevel::info;
}

Level programLevel(TWLogLevel level) {
  switch (level) {
    case TWLogLevel::trace:
      return Level::trace;
    case TWLogLevel::debug:
      return Level::debug;
    case TWLogLevel::info:
      return Level::notice;
    case TWLogLevel::warning:
      return Level::warning;
    case TWLogLevel::error:
      return Level::error;
    case TWLogLevel::critical:
      return Level::critical;
  }
  return Level::notice;
}

std::string operatingSystem() {
  utsname name{};
  if (::uname(&name) != 0) return "UNKNOWN";
  return std::string(name.sysname) + " " + name.release + " " + name.version;
}

std::string modelIdentifier() {
  auto model = getModelIdentifier();
  return model && !model->empty() ? *model : "UNKNOWN";
}

std::string fileURL(const std::filesystem::path& path) {
  return "file://" + std::filesystem::absolute(path).lexically_normal().string();
}

// The thermal zones change slowly; a look every few seconds sees every change that matters.
constexpr auto kThermalStateInterval = std::chrono::seconds(2);

// "nominal", "fair", "serious", "critical" for the raw states 0 to 3, "unknown(<raw>)" else.
std::string thermalStateDescription(int raw) {
  switch (raw) {
    case 0:
      return "nominal";
    case 1:
      return "fair";
    case 2:
      return "serious";
    case 3:
      return "critical";
  }
  return "unknown(" + std::to_string(raw) + ")";
}

std::string thermalStateDescription(platform::power::ThermalState state) {
  return thermalStateDescription(static_cast<int>(state));
}

// Makes screen-capture devices appear; the simulated devices' "enableDALStatus" stands for the
// platform's answer. Throws EnableDALError.
void enableDALDevices() {
  enableDAL();
  const auto status = platform::devices::DeviceSources::system().enableDALStatus;
  if (status != 0) throw EnableDALError(status);
}

}  // namespace

std::shared_ptr<Strovel> Strovel::make(Configuration configuration, platform::log::Logger logger,
                                       NDJSONWriter& stdOutWriter, RecorderKinds& kinds,
                                       DriverPolicy policy) {
  std::shared_ptr<Strovel> driver(new Strovel(std::move(configuration), std::move(logger),
                                              stdOutWriter, kinds, std::move(policy)));
  driver->connectKitLogger();
  if (driver->policy_.logsDisplaysAndThermalState) {
    driver->logActiveDisplays();
    driver->logThermalState();
  }
  driver->start();
  return driver;
}

Strovel::Strovel(Configuration configuration, platform::log::Logger logger,
                 NDJSONWriter& stdOutWriter, RecorderKinds& kinds, DriverPolicy policy)
    : configuration_(std::move(configuration)),
      logger_(std::move(logger)),
      stdOutWriter_(stdOutWriter),
      kinds_(kinds),
      policy_(std::move(policy)) {
  if (configuration_.logLevel) {
    logger_.setLogLevel(static_cast<Level>(static_cast<int>(*configuration_.logLevel)));
  }
}

void Strovel::connectKitLogger() {
  logger_.notice("Strovel started.",
                 {{"version", std::string(programVersion())},
                  {"appStart", platform::json::formatDouble(Globals::processStart())},
                  {"systemLaunch", Globals::systemLaunchDescription()},
                  {"operatingSystem", operatingSystem()},
                  {"modelIdentifier", modelIdentifier()}},
                 kStrovelSource);
  TWLogLevel level = kitLevel(logger_.logLevel());
  logger_.notice("Connect Tarnwell logger to Strovel logger",
                 {{"twLogLevel", std::string(tarnwell::rawValue(level))}}, "strovel");
  TWLogger::shared().setLogLevel(level);
  std::weak_ptr<Strovel> weak = weak_from_this();
  TWLogger::shared().setLogHandler(
      TWLogger::HandlerMode::realtime, [weak](const TWLogger::LogMessage& message) {
        auto driver = weak.lock();
        if (!driver) return;
        Level level = programLevel(message.level);
        if (!driver->logger_.isEnabled(level)) return;
        platform::log::Metadata metadata;
        for (const auto& [key, value] : message.metadata) metadata.emplace(key, value);
        driver->logger_.log(level, message.message, metadata, "Tarnwell/" + message.category);
      });
}

void Strovel::logActiveDisplays() const {
  logger_.debug("Accessing active displays", {}, kStrovelSource);
  try {
    platform::json::Array displays;
    for (const auto& display : DisplayDiscovery::getActiveDisplays()) {
      displays.push_back(toJSONValue(display));
    }
    logger_.notice("Active displays: " + platform::json::write(platform::json::Value(displays)), {},
                   kStrovelSource);
  } catch (...) {
    logger_.warning("Error while accessing active displays",
                    {{"error", Globals::describe(std::current_exception())}}, kStrovelSource);
  }
}

void Strovel::logThermalState() const {
  // Watched for the rest of the process, as every recording's log tells the heat it ran in.
  auto* watch = new platform::power::ThermalStateWatch(
      platform::power::thermalZonesRoot(), kThermalStateInterval,
      [logger = logger_](platform::power::ThermalState state) {
        logger.warning("Thermal state changed.", {{"thermalState", thermalStateDescription(state)}},
                       kStrovelSource);
      });
  for (const auto& skipped : watch->skippedAtStart()) {
    logger_.warning("Thermal zone left out: a file of it cannot be read.",
                    {{"file", skipped.file.string()}, {"reason", skipped.reason}}, kStrovelSource);
  }
  logger_.notice("Thermal state at startup.",
                 {{"thermalState", thermalStateDescription(watch->initial())}}, kStrovelSource);
}

void Strovel::start() {
  logger_.debug("Validating configuration.", {}, kStrovelSource);
  configuration_.validate();
  std::string pretty;
  try {
    pretty = platform::json::toJSON(configuration_, {.output = {.prettyPrinted = true}});
  } catch (...) {
    pretty = "-- PRETTY PRINTING FAILED --";
  }
  logger_.notice("Configuration validated: " + pretty, {}, kStrovelSource);
}

std::vector<std::shared_ptr<Recorder>> Strovel::createRecorders(
    const Configuration& configuration, const std::filesystem::path& outputDirectory,
    const platform::log::Logger& logger, NDJSONWriter& stdOutWriter, const RecorderKinds& kinds) {
  return kinds.makeRecorders(configuration, outputDirectory, logger, stdOutWriter);
}

void Strovel::allowScreenCaptureDevices() {
  logger_.debug("Enabling DAL devices...", {}, kStrovelSource);
  if (policy_.allowScreenCaptureDevices) {
    if (!policy_.allowScreenCaptureDevices()) {
      throw StrovelError(StrovelError::ErrorType::internalError, "Failed to enable DAL devices.");
    }
  } else {
    try {
      enableDALDevices();
    } catch (const EnableDALError& e) {
      logger_.warning("Failed to enable DAL devices", {{"error", e.plainText()}}, kStrovelSource);
      return;
    } catch (...) {
      logger_.warning("Failed to enable DAL devices",
                      {{"error", Globals::describe(std::current_exception())}}, kStrovelSource);
      return;
    }
  }
  logger_.notice("Enabled DAL devices.", {}, kStrovelSource);
}

void Strovel::record() {
  const std::filesystem::path folder(configuration_.outputDirectory);
  const std::string folderURL = fileURL(folder);
  logger_.debug("Creating output directory.", {{"url", folderURL}}, kStrovelSource);
  // Only a name that is not there is new; any other answer than "no such file" (a name too
  // long, a parent that is no folder, no permission) is the reason the folder cannot be made.
  struct stat probe {};
  if (::lstat(folder.c_str(), &probe) == 0) {
    throw StrovelError(StrovelError::ErrorType::invalidConfiguration,
                       "Output directory already exists");
  }
  if (errno != ENOENT) {
    throw StrovelError(StrovelError::ErrorType::invalidConfiguration,
                       "outputDirectory is not usable: " +
                           std::error_code(errno, std::generic_category()).message());
  }
  std::filesystem::create_directories(folder);
  logger_.notice("Created output directory.", {{"url", folderURL}}, kStrovelSource);

  const std::filesystem::path logFile = folder / "strovel.log";
  const std::string logURL = fileURL(logFile);
  logger_.debug("Redirecting logs to file.", {{"url", logURL}}, kStrovelSource);
  int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    throw StrovelError(StrovelError::ErrorType::internalError,
                       "Unable to create file " + logFile.string());
  }
  try {
    Globals::logFileOutputStream()->redirectOutput(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  logger_.notice("Redirected logs to file.", {{"url", logURL}}, kStrovelSource);

  logger_.debug("Attaching uncaught exception handler.", {}, kStrovelSource);
  Globals::setHandleUncaughtExceptionHandler(createUncaughtExceptionHandler(logger_));
  logger_.notice("Attached uncaught exception handler.", {}, kStrovelSource);

  allowScreenCaptureDevices();

  const std::string channels = std::to_string(configuration_.channels.size());
  logger_.debug("Creating conductor with recorders.", {{"channels", channels}}, kStrovelSource);
  if (policy_.makeConductor) {
    conductor_ = policy_.makeConductor(configuration_, folder, logger_, stdOutWriter_);
    logger_.info("Created conductor with recorders.", {{"channels", channels}}, kStrovelSource);
  } else {
    auto recorders = createRecorders(configuration_, folder, logger_, stdOutWriter_, kinds_);
    conductor_ = Conductor::make(recorders, folder, logger_, stdOutWriter_);
    logger_.info("Created conductor with recorders.",
                 {{"channels", channels}, {"recorders", std::to_string(recorders.size())}},
                 kStrovelSource);
  }

  logger_.debug("Attaching recorder abortion handler.", {}, kStrovelSource);
  Globals::setHandleRecorderAbortedRecording(
      createAbortRecorderHandler(conductor_, logger_, stopMainRunLoop(), policy_));
  logger_.notice("Attached recorder abortion handler.", {}, kStrovelSource);

  signalSources_ = installSignalHandler(conductor_, logger_, stopMainRunLoop(), policy_);
  logger_.notice("Setup finished.", {}, kStrovelSource);

  platform::concurrency::startDetachedTask(
      [conductor = conductor_, logger = logger_, logsDiskSpace = policy_.logsDiskSpace] {
        try {
          conductor->setupRecorders();
          conductor->prepare();
        } catch (...) {
          App::terminate(std::current_exception(), logger);
        }
        if (logsDiskSpace) logDiskSpaceInfo(conductor->outputDirectory(), logger);
        // A stop that came while the recorders were getting ready is carried out now.
        if (conductor->takeDeferredStop()) runStopTask(conductor, logger, stopMainRunLoop());
      },
      "recording-start");
}

int Strovel::runUntilStopped(std::shared_ptr<Strovel> driver, const platform::log::Logger& logger) {
  auto stream = Globals::logFileOutputStream();
  if (stream->isBuffering()) {
    logger.warning("Redirecting logs to stdout, because logs are still not redirected to a file.",
                   {}, kStrovelSource);
    try {
      stream->redirectOutput(STDOUT_FILENO);
    } catch (...) {
    }
  }
  platform::concurrency::RunLoop::main().run();
  stream->flush();
  // The recording's handlers hold the driver until the process ends.
  (void)driver;
  return 0;
}

}  // namespace strovel
