/*
 * Turns a JSON simulation file into device sessions and event sources that act as if devices came,
 * went and changed at scripted times. Parsing decodes and checks the whole file up front and sorts
 * the scripted steps, so the code that plays them can rely on their ranges and order. The sessions
 * work on copies of the parsed lists and measure time from kProcessStart, while their
 * subscriptions call back from Timeline threads. DeviceLists::system chooses once per process
 * between this simulation and the machine's own devices.
 */
#include <platform/devices/SimulatedDevices.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>

#include <platform/concurrency/ThreadName.h>
#include <platform/devices/DeviceLists.h>
#include <platform/files/FileError.h>
#include <platform/files/OpenFile.h>
#include <platform/files/ReadFile.h>
#include <platform/json/Decoder.h>

namespace platform::devices {

namespace fs = std::filesystem;
namespace files = platform::files;
namespace json = platform::json;
using capture::CaptureDevice;
using capture::CaptureMediaType;

namespace {

// Taken when the library is loaded, which is at process start.
const auto kProcessStart = std::chrono::steady_clock::now();

// The limit of one day also keeps timeAt's conversion to clock ticks far from overflow.
constexpr double kLongestTime = 86400;

// Places a scripted second on the steady clock, so a change of the wall clock moves no event.
std::chrono::steady_clock::time_point timeAt(double seconds) {
  return kProcessStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(seconds));
}

// The error carries the coding path, which tells where in the file the bad value stands. parse
// catches it and rethrows it as SimulationFileError.
[[noreturn]] void refuse(const json::KeyedDecodingContainer& c, const std::string& what) {
  throw json::Error::dataCorrupted({c.codingPath(), what});
}

std::string text(const json::KeyedDecodingContainer& c, const char* key, bool allowEmpty) {
  auto value = c.decode<std::string>(key);
  if (!allowEmpty && value.empty()) refuse(c, std::string("\"") + key + "\" is empty");
  // JSON can write a NUL as an escape, and std::string keeps it; the search covers the full
  // length, so one in the middle is found too.
  if (value.find('\0') != std::string::npos) {
    refuse(c, std::string("\"") + key + "\" holds a NUL character");
  }
  return value;
}

double time(const json::KeyedDecodingContainer& c) {
  const double at = c.decode<double>("at");
  // NaN passes both comparisons, since each is false for it, so the finiteness test is needed as
  // well.
  if (!std::isfinite(at) || at < 0 || at > kLongestTime) {
    refuse(c, "\"at\" is outside 0 to 86400 seconds");
  }
  return at;
}

// Runs `fire(i)` at each of the sorted `times` on a thread of its own, until stopped.
class Timeline {
 public:
  // The thread owns the times, name and callback through its closure and never touches the
  // Timeline object, so it may start before the constructor ends. Destroying the Timeline requests
  // a stop and joins, so a callback in progress finishes first.
  Timeline(std::vector<double> times, std::string name, std::function<void(std::size_t)> fire)
      : thread_([times = std::move(times), name = std::move(name),
                 fire = std::move(fire)](std::stop_token stop) {
          concurrency::setCurrentThreadName(name);
          std::mutex mutex;
          std::condition_variable_any cv;
          for (std::size_t i = 0; i < times.size(); ++i) {
            std::unique_lock lock(mutex);
            // Nobody notifies cv: the wait ends at the deadline or on a stop request. The
            // predicate keeps the result false in both cases, so the stop check that follows tells
            // them apart. A deadline already past ends the wait at once, which is how late
            // subscribers catch up.
            if (cv.wait_until(lock, stop, timeAt(times[i]), [] { return false; })) return;
            if (stop.stop_requested()) return;
            // The callback runs without the lock, which is there only because the condition
            // variable needs one.
            lock.unlock();
            fire(i);
          }
        }) {}

 private:
  std::jthread thread_;
};

// The simulated cameras are there from start to end: the list follows the file's order and does
// not depend on the clock.
class SimulatedCameraSession : public capture::CaptureDeviceSession {
 public:
  explicit SimulatedCameraSession(std::vector<SimulatedDevices::Camera> cameras)
      : cameras_(std::move(cameras)) {}
  std::vector<CaptureDevice> devices() override {
    std::vector<CaptureDevice> list;
    for (const auto& c : cameras_) {
      list.push_back(
          {c.uniqueID, c.name, "Simulated Camera", {CaptureMediaType::video}, false, c.node});
    }
    return list;
  }
  std::optional<std::string> defaultDeviceID() override {
    // The first camera in the file is the default; without cameras there is none.
    if (cameras_.empty()) return std::nullopt;
    return cameras_.front().uniqueID;
  }
  // The list cannot change, so the callback is dropped and the observation is empty.
  concurrency::Observation observeChanges(std::function<void()>) override { return {}; }

 private:
  std::vector<SimulatedDevices::Camera> cameras_;
};

// Lists each external device according to its timeline. The state is worked out from the clock on
// every devices() call and not stored, so a caller sees the right list whether or not it observes
// changes.
class SimulatedExternalSession : public capture::CaptureDeviceSession {
 public:
  explicit SimulatedExternalSession(std::vector<SimulatedDevices::ExternalDevice> devices)
      : devices_(std::move(devices)) {}

  std::vector<CaptureDevice> devices() override {
    const double now = SimulatedDevices::secondsSinceStart();
    std::vector<CaptureDevice> list;
    for (const auto& d : devices_) {
      // The last step at or before now decides, which needs the timeline sorted. With steps listed
      // at 0 and unlisted at 10, the device shows at 9.9 and is gone at 10. Of two steps at the
      // same time, the later one in the file wins.
      const SimulatedDevices::TimelineStep* current = nullptr;
      for (const auto& step : d.timeline) {
        if (step.at <= now) current = &step;
      }
      // Before its first step a device has no state and is not listed.
      if (!current || !current->listed) continue;
      list.push_back({d.uniqueID,
                      d.name,
                      "Simulated Device",
                      {CaptureMediaType::muxed},
                      current->suspended,
                      {}});
    }
    return list;
  }
  std::optional<std::string> defaultDeviceID() override { return std::nullopt; }

  // Steps already past when the observer subscribes still fire, at once, so it may be called for
  // changes it has already seen in devices().
  concurrency::Observation observeChanges(std::function<void()> onChange) override {
    std::vector<double> times;
    for (const auto& d : devices_) {
      for (const auto& step : d.timeline) times.push_back(step.at);
    }
    std::sort(times.begin(), times.end());
    // Devices that change at the same moment cause one call: steps at 0, 5 and 5 become 0 and 5.
    // The callback names no device, so nothing is lost.
    times.erase(std::unique(times.begin(), times.end()), times.end());
    auto timeline =
        std::make_shared<Timeline>(std::move(times), "simulated-muxed",
                                   [onChange = std::move(onChange)](std::size_t) { onChange(); });
    // The closure's reference keeps the Timeline thread running after this function returns;
    // letting the last one go stops and joins it.
    return concurrency::Observation([timeline]() mutable { timeline.reset(); });
  }

 private:
  std::vector<SimulatedDevices::ExternalDevice> devices_;
};

// Plays the scripted notifications, with a separate Timeline for each subscriber.
class SimulatedMobileEvents : public MobileDeviceEvents {
 public:
  explicit SimulatedMobileEvents(std::vector<SimulatedDevices::MobileEvent> events)
      : events_(std::move(events)) {}
  // Each subscriber gets every event at its time, or at once when that time has passed.
  concurrency::Observation subscribe(
      std::function<void(const MobileDeviceNotification&)> handler) override {
    // Times and events must keep the same order, since the callback finds its event by index.
    // Equal times therefore stay in the list, and their events go out one after the other. parse
    // has already sorted the events, as Timeline needs.
    std::vector<double> times;
    for (const auto& e : events_) times.push_back(e.at);
    auto timeline =
        std::make_shared<Timeline>(std::move(times), "simulated-mobile",
                                   [events = events_, handler = std::move(handler)](std::size_t i) {
                                     handler(events[i].notification);
                                   });
    return concurrency::Observation([timeline]() mutable { timeline.reset(); });
  }

 private:
  std::vector<SimulatedDevices::MobileEvent> events_;
};

}  // namespace

}  // namespace platform::devices

// The file's records, decoded and checked.
namespace platform::devices {

namespace {

int pictureSide(const json::KeyedDecodingContainer& c, const char* key) {
  const auto value = c.decode<std::int64_t>(key);
  // Checked as 64 bits before the cast to int, so a huge number is refused instead of wrapping
  // into the range. 1080 passes, 1081 does not. Both sides obey the same rule, so a picture turned
  // sideways still meets it.
  if (value < 16 || value > 4096 || value % 2) {
    refuse(c, std::string("\"") + key + "\" is not an even number of pixels from 16 to 4096");
  }
  return static_cast<int>(value);
}

double frameRate(const json::KeyedDecodingContainer& c) {
  const double fps = c.decode<double>("fps");
  if (!std::isfinite(fps) || fps < 1 || fps > 240) refuse(c, "\"fps\" is outside 1 to 240");
  return fps;
}

}  // namespace

void decode(const json::Decoder& decoder, SimulatedDevices::Format& format) {
  auto c = decoder.container();
  format.width = pictureSide(c, "width");
  format.height = pictureSide(c, "height");
  format.fps = frameRate(c);
}

void decode(const json::Decoder& decoder, SimulatedDevices::Camera& camera) {
  auto c = decoder.container();
  camera.uniqueID = text(c, "uniqueID", false);
  camera.name = text(c, "name", true);
  camera.node = text(c, "node", false);
  // A file without "formats" gets one format with the struct's default values, while an empty list
  // is refused: a camera always has something to offer.
  camera.formats = c.decodeIfPresent<std::vector<SimulatedDevices::Format>>("formats").value_or(
      std::vector<SimulatedDevices::Format>{{}});
  if (camera.formats.empty()) refuse(c, "\"formats\" is empty");
}

void decode(const json::Decoder& decoder, SimulatedDevices::Turn& turn) {
  auto c = decoder.container();
  turn.at = time(c);
  const auto direction = c.decode<std::string>("direction");
  // The spelling is matched exactly, so after this check anything that is not "clockwise" is the
  // other direction.
  if (direction != "clockwise" && direction != "counterClockwise") {
    refuse(c, "\"direction\" is neither \"clockwise\" nor \"counterClockwise\"");
  }
  turn.clockwise = direction == "clockwise";
}

void decode(const json::Decoder& decoder, SimulatedDevices::DeviceVideo& video) {
  auto c = decoder.container();
  video.width = pictureSide(c, "width");
  video.height = pictureSide(c, "height");
  video.fps = frameRate(c);
  video.turns = c.decodeIfPresent<std::vector<SimulatedDevices::Turn>>("turns").value_or(
      std::vector<SimulatedDevices::Turn>{});
  // The check below and openExternalDevice both walk the turns in time order. The stable sort
  // keeps the file's order for turns at the same time.
  std::stable_sort(video.turns.begin(), video.turns.end(),
                   [](const auto& a, const auto& b) { return a.at < b.at; });
  // The running sum is tested after each turn, not just at the end. Clockwise then twice
  // counterclockwise gives 1, 0, -1 and is accepted; two clockwise turns give 2 and are refused.
  // openExternalDevice relies on this when it looks only at the sign.
  int quarterTurns = 0;
  for (const auto& turn : video.turns) {
    quarterTurns += turn.clockwise ? 1 : -1;
    if (quarterTurns < -1 || quarterTurns > 1) {
      refuse(c, "\"turns\" turn the picture further than a quarter turn from upright");
    }
  }
}

void decode(const json::Decoder& decoder, SimulatedDevices::DeviceAudio& audio) {
  auto c = decoder.container();
  audio.frequency = c.decode<double>("frequency");
  if (!std::isfinite(audio.frequency) || audio.frequency < 20 || audio.frequency > 20000) {
    refuse(c, "\"frequency\" is outside 20 to 20000 Hz");
  }
}

void decode(const json::Decoder& decoder, SimulatedDevices::TimelineStep& step) {
  auto c = decoder.container();
  step.at = time(c);
  step.listed = c.decode<bool>("listed");
  step.suspended = c.decodeIfPresent<bool>("suspended").value_or(false);
}

void decode(const json::Decoder& decoder, SimulatedDevices::ExternalDevice& device) {
  auto c = decoder.container();
  device.uniqueID = text(c, "uniqueID", false);
  device.name = text(c, "name", true);
  device.timeline = c.decode<std::vector<SimulatedDevices::TimelineStep>>("timeline");
  // devices() takes the last step that has come, so the order must be by time, with file order
  // deciding ties.
  std::stable_sort(device.timeline.begin(), device.timeline.end(),
                   [](const auto& a, const auto& b) { return a.at < b.at; });
  // A device without "video" or "audio" gets the defaults of those structs, so it can still be
  // opened.
  device.video = c.decodeIfPresent<SimulatedDevices::DeviceVideo>("video").value_or(
      SimulatedDevices::DeviceVideo{});
  device.audio = c.decodeIfPresent<SimulatedDevices::DeviceAudio>("audio").value_or(
      SimulatedDevices::DeviceAudio{});
}

void decode(const json::Decoder& decoder, SimulatedDevices::MobileEvent& event) {
  auto c = decoder.container();
  event.at = time(c);
  event.notification.code = c.decode<std::int32_t>("code");
  event.notification.uniqueID = text(c, "uniqueID", false);
  event.notification.paired = c.decodeIfPresent<bool>("paired").value_or(false);
  auto properties = c.decodeIfPresent<std::map<std::string, std::string>>("properties")
                        .value_or(std::map<std::string, std::string>{});
  // The accepted keys are the ones the USB reader asks a real device for, so a misspelled key is
  // refused by name instead of being ignored.
  for (const auto& [key, value] : properties) {
    bool known = false;
    for (const char* k : kMobileDevicePropertyKeys) known = known || key == k;
    if (!known) refuse(c, "\"properties\" has the unknown key \"" + key + "\"");
    if (value.find('\0') != std::string::npos) refuse(c, "a property holds a NUL character");
  }
  event.notification.properties = std::move(properties);
}

// Reads at most kMaxFileBytes, and only from a regular file. A failure to read becomes the same
// exception type as a failure to parse, with the path in the message.
std::shared_ptr<SimulatedDevices> SimulatedDevices::load(const fs::path& file) {
  std::string text;
  try {
    text = files::readAll(files::openRegularFile(file), kMaxFileBytes);
  } catch (const files::FileError& e) {
    throw SimulationFileError("the simulated device file " + file.string() +
                              " cannot be read: " + e.what());
  }
  return parse(text, file);
}

// Reads nothing from disk: `file` serves only to name the source in messages. Every top-level key
// is optional, so "{}" gives a simulation with no devices. If any record is refused, the
// half-filled object is dropped and the caller gets none of it.
std::shared_ptr<SimulatedDevices> SimulatedDevices::parse(std::string_view text,
                                                          const fs::path& file) {
  const std::string name = "the simulated device file " + file.string();
  auto devices = std::make_shared<SimulatedDevices>();
  try {
    const json::Value root = json::parse(text);
    json::Decoder decoder(root);
    auto c = decoder.container();
    devices->enableDALStatus_ = c.decodeIfPresent<std::int32_t>("enableDALStatus").value_or(0);
    devices->cameras_ =
        c.decodeIfPresent<std::vector<Camera>>("cameras").value_or(std::vector<Camera>{});
    devices->externalDevices_ = c.decodeIfPresent<std::vector<ExternalDevice>>("externalDevices")
                                    .value_or(std::vector<ExternalDevice>{});
    devices->mobileEvents_ = c.decodeIfPresent<std::vector<MobileEvent>>("mobileEvents")
                                 .value_or(std::vector<MobileEvent>{});
  } catch (const json::Error& e) {
    throw SimulationFileError(name + " is refused: " + e.what());
  }
  // SimulatedMobileEvents hands these times to Timeline, which needs them sorted; events at the
  // same time keep the file's order.
  std::stable_sort(devices->mobileEvents_.begin(), devices->mobileEvents_.end(),
                   [](const auto& a, const auto& b) { return a.at < b.at; });
  return devices;
}

// Unset and empty both mean no simulation and give null. A variable that names a bad file throws,
// so the caller does not quietly end up with real devices.
std::shared_ptr<SimulatedDevices> SimulatedDevices::fromEnvironment() {
  const char* path = std::getenv(kSimulatedDevicesVariable);
  if (!path || !*path) return nullptr;
  return load(path);
}

std::shared_ptr<capture::CaptureDeviceSession> SimulatedDevices::cameras() const {
  return std::make_shared<SimulatedCameraSession>(cameras_);
}

std::shared_ptr<capture::CaptureDeviceSession> SimulatedDevices::externalDevices() const {
  return std::make_shared<SimulatedExternalSession>(externalDevices_);
}

std::shared_ptr<MobileDeviceEvents> SimulatedDevices::mobileEvents() const {
  return std::make_shared<SimulatedMobileEvents>(mobileEvents_);
}

double SimulatedDevices::secondsSinceStart() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - kProcessStart).count();
}

// The choice is made on the first call and kept. If loading the simulation throws, the static
// stays uninitialized, the caller gets the exception and the next call tries again.
const DeviceLists& DeviceLists::system() {
  static const DeviceLists lists = [] {
    DeviceLists l;
    if (auto simulated = SimulatedDevices::fromEnvironment()) {
      l.cameras = simulated->cameras();
      l.externalDevices = simulated->externalDevices();
      l.mobileEvents = simulated->mobileEvents();
      l.enableDALStatus = simulated->enableDALStatus();
      // Moved last, because the lines before still read through the pointer.
      l.simulation = std::move(simulated);
    } else {
      l.cameras = capture::makeV4L2CameraSession();
      l.externalDevices = capture::makeEmptyCaptureDeviceSession();
      l.mobileEvents = makeUSBMobileDeviceEvents();
    }
    return l;
  }();
  return lists;
}

}  // namespace platform::devices
