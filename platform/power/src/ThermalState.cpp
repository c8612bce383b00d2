#include <platform/power/ThermalState.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <platform/concurrency/ThreadName.h>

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

// One line of a sysfs file without its line end; none when it cannot be read.
std::optional<std::string> readValue(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string text(kMaxValueBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxValueBytes) return std::nullopt;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Millidegrees Celsius; none for anything but a whole number.
std::optional<long long> readMilliCelsius(const std::filesystem::path& file) {
  auto text = readValue(file);
  if (!text || text->empty()) return std::nullopt;
  long long value = 0;
  const char* end = text->data() + text->size();
  auto [next, error] = std::from_chars(text->data(), end, value);
  if (error != std::errc() || next != end) return std::nullopt;
  return value;
}

std::optional<ThermalState> stateAtTrip(std::string_view type) {
  if (type == "critical" || type == "hot") return ThermalState::critical;
  if (type == "passive") return ThermalState::serious;
  if (type == "active") return ThermalState::fair;
  return std::nullopt;
}

ThermalState zoneState(const std::filesystem::path& zone) {
  if (readValue(zone / "mode") == "disabled") return ThermalState::nominal;
  auto temperature = readMilliCelsius(zone / "temp");
  if (!temperature) return ThermalState::nominal;
  ThermalState state = ThermalState::nominal;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(zone, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kTripPrefix) || !name.ends_with(kTripTypeSuffix)) continue;
    const std::string_view index = std::string_view(name).substr(
        kTripPrefix.size(), name.size() - kTripPrefix.size() - kTripTypeSuffix.size());
    if (!allDigits(index)) continue;
    auto type = readValue(entry.path());
    auto tripState = type ? stateAtTrip(*type) : std::nullopt;
    if (!tripState) continue;
    auto trip = readMilliCelsius(zone / (std::string(kTripPrefix) + std::string(index) + "_temp"));
    if (!trip || *trip <= 0 || *temperature < *trip) continue;
    state = std::max(state, *tripState);
  }
  return state;
}

}  // namespace

ThermalState readThermalState(const std::filesystem::path& root) {
  ThermalState state = ThermalState::nominal;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kZonePrefix) ||
        !allDigits(std::string_view(name).substr(kZonePrefix.size()))) {
      continue;
    }
    state = std::max(state, zoneState(entry.path()));
  }
  return state;
}

std::filesystem::path thermalZonesRoot() {
  if (const char* root = std::getenv("TESSERINE_THERMAL_ROOT"); root && *root) return root;
  return "/sys/class/thermal";
}

ThermalStateWatch::ThermalStateWatch(std::filesystem::path root, std::chrono::milliseconds interval,
                                     std::function<void(ThermalState)> onChange)
    : root_(std::move(root)),
      interval_(interval),
      onChange_(std::move(onChange)),
      initial_(readThermalState(root_)),
      thread_([this] { run(); }) {}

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
  ThermalState last = initial_;
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, interval_, [this] { return stopping_; })) {
    lock.unlock();
    ThermalState now = readThermalState(root_);
    if (now != last) {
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
