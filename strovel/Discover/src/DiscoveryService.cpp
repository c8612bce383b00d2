#include <strovel/Discover/DiscoveryService.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include <platform/concurrency/CancellationError.h>
#include <platform/concurrency/CurrentTask.h>
#include <strovel/Discover/DisplayDiscovery.h>

namespace strovel {
namespace {

constexpr std::string_view kSource = "DiscoveryService";

void writeToStandardOutput(const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "write standard output");
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

DiscoveryService::DiscoveryService(platform::log::Logger logger,
                                   std::function<void(const std::string&)> writeLine)
    : logger_(std::move(logger)), writeLine_(std::move(writeLine)) {
  if (!writeLine_) writeLine_ = writeToStandardOutput;
}

DiscoveryUpdate DiscoveryService::createUpdate() const {
  DiscoveryUpdate update;
  try {
    for (const auto& display : DisplayDiscovery::getActiveDisplays()) {
      update.displays.push_back(toJSONValue(display));
    }
  } catch (const std::exception& e) {
    logger_.warning("Could not read the active displays", {{"error", e.what()}}, kSource);
  }
  return update;
}

void DiscoveryService::run(bool once) {
  platform::log::Metadata metadata{{"once", once ? "true" : "false"}};
  logger_.debug("Start running", metadata, kSource);
  if (once) {
    platform::json::EncodeOptions options;
    options.output.prettyPrinted = true;
    options.output.sortedKeys = true;
    writeLine_(platform::json::toJSON(createUpdate(), options) + "\n");
  } else {
    try {
      writeLine_(platform::json::toJSON(createUpdate()) + "\n");
    } catch (...) {
      logger_.warning("Error in JSON conversion for DiscoveryOutput", {}, kSource);
    }
    // Nothing here changes: wait until the task is cancelled.
    try {
      while (true) platform::concurrency::sleepFor(std::chrono::hours(1));
    } catch (const platform::concurrency::CancellationError&) {
    }
  }
  logger_.notice("Finished running", metadata, kSource);
}

}  // namespace strovel
