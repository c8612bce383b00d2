/*
 * Prints what can be recorded, either once or again after changes. Feeding tasks wait on the
 * change streams, store what they receive in one shared State under its mutex and set a dirty
 * flag. A poll task calls createUpdate(), which rereads the dirty lists and builds a whole
 * document, and run() encodes it and hands it to writeLine. The single-shot path skips the poll
 * and calls createUpdate() itself. The constructor loads the device lists and keeps a refused
 * simulation file's error, which run() throws later.
 */
#include <strovel/Discover/DiscoveryService.h>

#include <unistd.h>

#include <Tarnwell/DeviceIsRunningSomewhereMonitor.h>
#include <Tarnwell/ExternalDeviceDiscovery.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <system_error>

#include <platform/concurrency/CancellationError.h>
#include <platform/concurrency/CurrentTask.h>
#include <platform/concurrency/RunLoop.h>
#include <platform/concurrency/Task.h>
#include <platform/devices/DeviceLists.h>
#include <platform/devices/SimulatedDevices.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/Discover/DeviceDiscovery.h>
#include <strovel/Discover/DisplayDiscovery.h>
#include <strovel/Utilities/CaptureUtilities.h>

namespace strovel {

namespace concurrency = platform::concurrency;
using namespace std::chrono_literals;
using RunningStates = tarnwell::DeviceIsRunningSomewhereMonitor::Dictionary;

namespace {

constexpr std::string_view kDiscoveryServiceSource = "DiscoveryService";
constexpr auto kPollInterval = 16ms;
// How long the once form waits for the external list at most: the warm-up and a margin.
constexpr auto kExternalListWait = tarnwell::ExternalDeviceDiscovery::kWarmup + 1s;

// write() may take only part of the text: of 100 bytes it may accept 60, and the loop then sends
// the remaining 40. A call interrupted by a signal is repeated; other errors are thrown with their
// errno.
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

struct DiscoveryService::State {
  platform::log::Logger logger;
  std::function<void(const std::string&)> writeLine;
  DiscoveryPolicy policy;
  std::optional<std::string> sourcesError;  // a refused simulation file
  std::chrono::steady_clock::time_point startedAt = std::chrono::steady_clock::now();
  std::vector<concurrency::Task<void>> feedingTasks;
  bool followsExternalDevices = false;  // whether the external device list is followed
  bool followsChanges = false;          // whether the device, display and running-state changes are
                                        // followed

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<DeviceDiscovery::MuxedDevice> muxed;        // guarded by mutex
  std::vector<DeviceDiscovery::VideoDevice> videos;       // guarded by mutex
  std::vector<DeviceDiscovery::AudioDevice> audios;       // guarded by mutex
  std::vector<DisplayDiscovery::Display> displays;        // guarded by mutex
  RunningStates deviceRunningStates;                      // guarded by mutex
  bool isDisplaysDirty = true;                            // guarded by mutex
  bool isDevicesDirty = true;                             // guarded by mutex
  std::optional<std::string> dalError;                    // guarded by mutex
  std::vector<DiscoveredExternalDevice> externalDevices;  // guarded by mutex
  bool haveExternalList = false;                          // guarded by mutex

  State(platform::log::Logger l, std::function<void(const std::string&)> w, DiscoveryPolicy p)
      : logger(std::move(l)), writeLine(std::move(w)), policy(std::move(p)) {}

  ~State() {
    // Ends the feeding streams. The tasks keep weak pointers for this: a shared pointer inside a
    // task stored here would keep the State alive, and this destructor would not run.
    for (auto& task : feedingTasks) task.cancel();
  }

  // Starts the external devices' feeding task unless it runs. REQUIRES: the service's thread.
  void followExternalDevices(std::weak_ptr<State> weak);

  // Refreshes what is dirty; none when nothing is. REQUIRES: mutex held.
  std::optional<DiscoveryUpdate> createUpdate() {
    // The caller keeps the mutex from here until the flags are cleared. A feeding task that has
    // news meanwhile must wait and sets its flag afterwards, so the next call picks the change up
    // instead of losing it.
    const bool displaysDirty = isDisplaysDirty;
    const bool devicesDirty = isDevicesDirty;
    if (displaysDirty) {
      logger.info("Update to displays, updating...", {}, kDiscoveryServiceSource);
      try {
        displays = DisplayDiscovery::getActiveDisplays();
      } catch (const std::exception& e) {
        logger.error(std::string("Error getting active displays: ") + e.what(), {},
                     kDiscoveryServiceSource);
      }
    }
    if (devicesDirty) {
      logger.info("Update to devices, updating...", {}, kDiscoveryServiceSource);
      muxed = DeviceDiscovery::getMuxedDevices();
      videos = DeviceDiscovery::getVideoDevices();
      audios = DeviceDiscovery::getAudioDevices();
      if (policy.followsRunningStates) {
        for (auto& camera : videos) {
          // The states are keyed by device ID, and a camera without an entry counts as not
          // running. getVideoDevices() returns isActive as false, so it has to be filled in after
          // each reread.
          auto state = deviceRunningStates.find(camera.deviceID);
          camera.isActive =
              state != deviceRunningStates.end() && state->second.deviceIsRunningSomewhere;
        }
      }
    }
    if (!displaysDirty && !devicesDirty) return std::nullopt;
    logger.info("Sending updated DiscoveryUpdate", {}, kDiscoveryServiceSource);
    isDisplaysDirty = false;
    isDevicesDirty = false;
    // Lists that were not dirty come from their last read, and the external devices from the last
    // list their feeding task stored.
    return DiscoveryUpdate{dalError, externalDevices, videos, audios, displays};
  }
};

namespace {

// Iterates `makeStream()`'s elements, handing each to `apply` (under the service's lock) while
// the service exists, until the task is cancelled or the stream ends.
template <class MakeStream, class Apply>
concurrency::Task<void> startFeeding(std::weak_ptr<DiscoveryService::State> weak,
                                     MakeStream makeStream, Apply apply, const char* name) {
  // makeStream runs inside the task, so the stream and its observations live and end with the
  // task. A CancellationError counts as a normal end.
  return concurrency::startUnstructuredTask(
      [weak, makeStream, apply] {
        try {
          auto stream = makeStream();
          while (auto element = stream.next()) {
            auto state = weak.lock();
            if (!state) continue;
            {
              std::lock_guard lock(state->mutex);
              apply(*state, *element);
            }
            state->changed.notify_all();
          }
        } catch (const concurrency::CancellationError&) {
        }
      },
      name);
}

// Whether a phone or its capture device is attached now.
bool externalDeviceAttached() {
  if (!DeviceDiscovery::muxedDiscoverySession()->devices().empty()) return true;
  // Shared with the posted block, because that may run after the wait below has given up and this
  // function has returned.
  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future();
  concurrency::RunLoop::main().post([answer] {
    bool any = false;
    for (const auto& [id, device] : tarnwell::AppleMobileDeviceObserver::shared().devices()) {
      any = any || device.isConnected;
    }
    answer->set_value(any);
  });
  // Needs the main run loop to be turning on another thread: if no answer comes within a second,
  // the result is false. get() is reached only once the answer is ready, so it does not block.
  return future.wait_for(1s) == std::future_status::ready && future.get();
}

}  // namespace

DiscoveryService::DiscoveryService(platform::log::Logger logger,
                                   std::function<void(const std::string&)> writeLine,
                                   DiscoveryPolicy policy)
    : state_(std::make_shared<State>(std::move(logger), std::move(writeLine), std::move(policy))) {
  if (!state_->writeLine) state_->writeLine = writeToStandardOutput;
  auto& log = state_->logger;
  try {
    // The first use of the lists can refuse the simulation file. The error is kept for run() to
    // throw, and the DAL step is skipped.
    platform::devices::DeviceLists::system();
  } catch (const platform::devices::SimulationFileError& e) {
    state_->sourcesError = e.what();
    return;
  }
  if (state_->policy.enableDALDevices) {
    state_->policy.enableDALDevices(log);
  } else {
    log.debug("Enabling DAL devices...", {}, kDiscoveryServiceSource);
    try {
      enableDAL();
      const auto status = platform::devices::DeviceLists::system().enableDALStatus;
      if (status != 0) throw EnableDALError(status);
      log.notice("Enabled DAL devices.", {}, kDiscoveryServiceSource);
    } catch (const EnableDALError& e) {
      // Written without the mutex, since no feeding task exists yet. createUpdate() copies it into
      // each document.
      state_->dalError = e.plainText();
      log.warning("Failed to enable DAL devices", {{"error", e.plainText()}},
                  kDiscoveryServiceSource);
    }
  }
}

void DiscoveryService::State::followExternalDevices(std::weak_ptr<State> weak) {
  // run(true) and updates() can both ask for this on one service; the flag keeps it to a single
  // task.
  if (followsExternalDevices) return;
  followsExternalDevices = true;
  feedingTasks.push_back(startFeeding(
      std::move(weak), [] { return tarnwell::TarnwellDiscovery::externalDevices(); },
      [](State& s, const tarnwell::ExternalDeviceDiscovery::List& list) {
        s.externalDevices = discoveredExternalDevices(list);
        s.haveExternalList = true;
        // The external devices have no dirty flag of their own; marking the devices dirty is what
        // gets the new list sent.
        s.isDevicesDirty = true;
      },
      "discover-external"));
}

void DiscoveryService::prepare() { DeviceDiscovery::audioDiscoverySession(); }

// Only the pointer moves; the State stays where it is, so running tasks keep valid weak pointers.
// A moved-from service has no State and may only be assigned to or destroyed.
DiscoveryService::DiscoveryService(DiscoveryService&&) noexcept = default;
DiscoveryService& DiscoveryService::operator=(DiscoveryService&&) noexcept = default;
DiscoveryService::~DiscoveryService() = default;

concurrency::ObservedStream<DiscoveryUpdate> DiscoveryService::updates() {
  concurrency::ObservedStream<DiscoveryUpdate> stream;
  std::weak_ptr<State> weak = state_;
  // Later streams share these feeding tasks and add just a poll. The flag is separate from
  // followsExternalDevices because an earlier run(true) may have begun only the external list.
  if (!state_->followsChanges && !state_->sourcesError) {
    // Both lists start dirty, so the first poll reads them whatever these report meanwhile.
    state_->followsChanges = true;
    state_->followExternalDevices(weak);
    state_->feedingTasks.push_back(startFeeding(
        weak, [] { return DeviceDiscovery::deviceUpdates(); },
        [](State& s, const DeviceDiscovery::Change&) { s.isDevicesDirty = true; },
        "discover-devices"));
    state_->feedingTasks.push_back(startFeeding(
        weak, [] { return DisplayDiscovery::reconfigurations(); },
        [](State& s, const DisplayDiscovery::Reconfiguration&) { s.isDisplaysDirty = true; },
        "discover-displays"));
    if (state_->policy.followsRunningStates) {
      state_->feedingTasks.push_back(startFeeding(
          weak, [] { return tarnwell::DeviceIsRunningSomewhereMonitor::shared().updates(); },
          [](State& s, const RunningStates& states) {
            s.deviceRunningStates = states;
            s.isDevicesDirty = true;
          },
          "discover-states"));
    }
  }
  auto poll = concurrency::startUnstructuredTask(
      [weak, sink = stream.sink()] {
        try {
          while (!concurrency::isCurrentTaskCancelled()) {
            std::optional<DiscoveryUpdate> update;
            // The mutex and the State are let go before sending and sleeping, so between polls the
            // service can be destroyed and the feeding tasks can store news. Several signals
            // within one 16 ms pause give one document.
            if (auto state = weak.lock()) {
              std::lock_guard lock(state->mutex);
              update = state->createUpdate();
            }
            if (update) sink.send(std::move(*update));
            concurrency::sleepFor(kPollInterval);
          }
        } catch (const concurrency::CancellationError&) {
        }
      },
      "discover-poll");
  // Dropping the stream cancels its poll; the feeding tasks go on until the State is destroyed.
  stream.keep(concurrency::Observation([poll] { poll.cancel(); }));
  return stream;
}

void DiscoveryService::run(bool once) {
  State& s = *state_;
  platform::log::Metadata metadata{{"once", once ? "true" : "false"}};
  s.logger.debug("Start running", metadata, kDiscoveryServiceSource);
  if (s.sourcesError) {
    throw StrovelError(StrovelError::ErrorType::invalidConfiguration, *s.sourcesError);
  }
  if (once) {
    // The running states are read now, once; the external list comes only after the warm-up,
    // and is only worth the wait when something is attached.
    std::optional<DiscoveryUpdate> update;
    if (s.policy.followsRunningStates) {
      auto states = tarnwell::DeviceIsRunningSomewhereMonitor::currentStates(
          *DeviceDiscovery::videoDiscoverySession());
      std::lock_guard lock(s.mutex);
      s.deviceRunningStates = std::move(states);
    }
    // Without a muxed device or anything that would report a phone nothing can be attached:
    // then the kit's discovery (and its watch for a phone's daemon) is not even started.
    const bool mayBeAttached =
        !DeviceDiscovery::muxedDiscoverySession()->devices().empty() ||
        platform::devices::DeviceLists::system().mobileEvents->mayReportDevices();
    if (mayBeAttached) s.followExternalDevices(state_);
    if (mayBeAttached && externalDeviceAttached()) {
      std::unique_lock lock(s.mutex);
      // The predicate also covers a list that arrived before the wait. The deadline counts from
      // the service's construction: entered 400 ms after it, the wait has 400 ms less left. On
      // timeout the document goes out with the external devices known so far.
      s.changed.wait_until(lock, s.startedAt + kExternalListWait,
                           [&] { return s.haveExternalList; });
    }
    {
      std::lock_guard lock(s.mutex);
      // Forces a reread, which also guarantees that createUpdate() returns a document; it is
      // dereferenced below unchecked.
      s.isDevicesDirty = true;
      update = s.createUpdate();
    }
    platform::json::EncodeOptions options;
    options.output.prettyPrinted = true;
    options.output.sortedKeys = true;
    s.writeLine(platform::json::toJSON(*update, options) + "\n");
  } else {
    auto stream = updates();
    try {
      while (auto update = stream.next()) {
        std::string line;
        // Covers the encoding only: a document that fails is logged and skipped, while an error
        // from writeLine leaves run().
        try {
          line = platform::json::toJSON(*update) + "\n";
        } catch (...) {
          s.logger.warning("Error in JSON conversion for DiscoveryOutput", {},
                           kDiscoveryServiceSource);
          continue;
        }
        s.writeLine(line);
      }
    } catch (const concurrency::CancellationError&) {
    }
  }
  s.logger.notice("Finished running", metadata, kDiscoveryServiceSource);
}

}  // namespace strovel
