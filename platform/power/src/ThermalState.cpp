/*
 * Judges how hot the machine is by comparing each sysfs zone's temperature with that zone's trip
 * points; the gravest result among the zones is the state. readThermalZones walks the zones and
 * zoneState judges one, with Unreadable thrown to drop a zone while its file stays noted in the
 * reading. ThermalStateWatch repeats the reading on its own thread and reports a state that
 * differs from the one before.
 */
#include <platform/power/ThermalState.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <platform/concurrency/ThreadName.h>
#include <platform/files/FileError.h>
#include <platform/files/ReadFile.h>

namespace platform::power {
namespace {

constexpr std::string_view kZonePrefix = "thermal_zone";
constexpr std::string_view kTripPrefix = "trip_point_";
constexpr std::string_view kTripTypeSuffix = "_type";
// sysfs values are one short line; anything longer is not one of them.
constexpr std::size_t kMaxValueBytes = 64;

bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A file of the zone that is there and cannot be read: the zone counts for nothing.
struct Unreadable {};

// One line of a sysfs file without its line end; none when there is no such file. Throws
// Unreadable, with the file noted in `skipped`, for anything but a regular file of at most
// kMaxValueBytes that reads.
std::optional<std::string> readValue(const std::filesystem::path& file,
                                     std::vector<SkippedThermalFile>& skipped) {
  std::string text;
  try {
    text = platform::files::readSmallFile(file, kMaxValueBytes);
  } catch (const platform::files::FileError& e) {
    // Absence is ordinary, as with a zone that has no mode file; any other failure drops the whole
    // zone.
    if (e.kind() == platform::files::FileError::Kind::system && e.code() == ENOENT) {
      return std::nullopt;
    }
    skipped.push_back({file, e.what()});
    throw Unreadable();
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Millidegrees Celsius; none for anything but a whole number.
std::optional<long long> readMilliCelsius(const std::filesystem::path& file,
                                          std::vector<SkippedThermalFile>& skipped) {
  auto text = readValue(file, skipped);
  if (!text || text->empty()) return std::nullopt;
  long long value = 0;
  const char* end = text->data() + text->size();
  auto [next, error] = std::from_chars(text->data(), end, value);
  // The whole text must be consumed: "80000x" parses as 80000 but stops at the x, so it gives
  // none. A minus sign is accepted, and zoneState deals with negative trips.
  if (error != std::errc() || next != end) return std::nullopt;
  return value;
}

std::optional<ThermalState> stateAtTrip(std::string_view type) {
  if (type == "critical" || type == "hot") return ThermalState::critical;
  if (type == "passive") return ThermalState::serious;
  if (type == "active") return ThermalState::fair;
  return std::nullopt;
}

// Throws Unreadable.
ThermalState zoneState(const std::filesystem::path& zone,
                       std::vector<SkippedThermalFile>& skipped) {
  // A missing mode file gives an empty optional, which differs from "disabled", so such a zone is
  // still judged.
  if (readValue(zone / "mode", skipped) == "disabled") return ThermalState::nominal;
  auto temperature = readMilliCelsius(zone / "temp", skipped);
  if (!temperature) return ThermalState::nominal;
  ThermalState state = ThermalState::nominal;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(zone, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kTripPrefix) || !name.ends_with(kTripTypeSuffix)) continue;
    // For "trip_point_0_type" the length is 17 - 11 - 5 = 1, leaving "0". In "trip_point_type"
    // prefix and suffix overlap, the length wraps around and the rest, "type", fails the digit
    // test.
    const std::string_view index = std::string_view(name).substr(
        kTripPrefix.size(), name.size() - kTripPrefix.size() - kTripTypeSuffix.size());
    if (!allDigits(index)) continue;
    auto type = readValue(entry.path(), skipped);
    auto tripState = type ? stateAtTrip(*type) : std::nullopt;
    if (!tripState) continue;
    auto trip =
        readMilliCelsius(zone / (std::string(kTripPrefix) + std::string(index) + "_temp"), skipped);
    // A trip at or below zero counts as not set, and a temperature equal to the trip has reached
    // it. At 85000, trips active 50000 and passive 80000 are both reached and give serious.
    if (!trip || *trip <= 0 || *temperature < *trip) continue;
    // Directory order is unspecified, so the gravest trip is kept rather than the last. This needs
    // ThermalState's enumerators ordered from mildest to gravest.
    state = std::max(state, *tripState);
  }
  return state;
}

}  // namespace

ThermalReading readThermalZones(const std::filesystem::path& root) {
  ThermalReading reading;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kZonePrefix) ||
        !allDigits(std::string_view(name).substr(kZonePrefix.size()))) {
      continue;
    }
    try {
      // A throw leaves the state gathered so far untouched, while the entry already added to
      // skipped remains.
      reading.state = std::max(reading.state, zoneState(entry.path(), reading.skipped));
    } catch (const Unreadable&) {
      // As if the zone were not there.
    }
  }
  return reading;
}

ThermalState readThermalState(const std::filesystem::path& root) {
  return readThermalZones(root).state;
}

std::filesystem::path thermalZonesRoot() {
  if (const char* root = std::getenv("TESSERINE_THERMAL_ROOT"); root && *root) return root;
  return "/sys/class/thermal";
}

// Members are initialised in declaration order, so the class must declare thread_ after all that
// run() uses. The first state is not passed to onChange; it is kept in initial_, which run()
// compares against.
ThermalStateWatch::ThermalStateWatch(std::filesystem::path root, std::chrono::milliseconds interval,
                                     std::function<void(ThermalState)> onChange)
    : root_(std::move(root)),
      interval_(interval),
      onChange_(std::move(onChange)),
      initial_(readThermalZones(root_)),
      thread_([this] { run(); }) {}

// Waits for a reading or an onChange call in progress, so the watch must not be destroyed from
// within onChange.
ThermalStateWatch::~ThermalStateWatch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void ThermalStateWatch::run() {
  platform::concurrency::setCurrentThreadName("ThermalState");
  ThermalState last = initial_.state;
  std::unique_lock lock(mutex_);
  // wait_for returns false when the interval passes without a stop, which is the cue for another
  // reading. The lock is released meanwhile, so the destructor can set stopping_ during a slow
  // reading.
  while (!wake_.wait_for(lock, interval_, [this] { return stopping_; })) {
    lock.unlock();
    ThermalState now = readThermalState(root_);
    if (now != last) {
      // Set before the call, so a handler that throws is not told the same state again.
      last = now;
      try {
        onChange_(now);
      } catch (...) {
        // What the caller does with a change cannot end the watch.
      }
    }
    lock.lock();
  }
}

}  // namespace platform::power
