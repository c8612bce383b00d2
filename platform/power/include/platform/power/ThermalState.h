// ThermalState: how hot the machine runs, from the kernel's thermal zones, and a watch that tells
// when that changes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::power {

// Raw values 0 to 3, from cool to the point where the machine must cool down.
enum class ThermalState : int { nominal = 0, fair = 1, serious = 2, critical = 3 };

// A file of a thermal zone that is there but was not read, and why ("it is a FIFO, not a
// regular file").
struct SkippedThermalFile {
  std::filesystem::path file;
  std::string reason;
};

struct ThermalReading {
  ThermalState state = ThermalState::nominal;
  std::vector<SkippedThermalFile> skipped;  // in the order they were met
};

// The hottest state of the thermal zones under `root` ("thermal_zone<N>" folders, each with
// "temp" and "trip_point_<i>_type"/"trip_point_<i>_temp" in millidegrees Celsius). A zone is
// critical once its temperature has reached a "critical" or "hot" trip point, serious at a
// "passive" trip point (the kernel throttles the processors), fair at an "active" one (the kernel
// runs a fan), and nominal below all of them. Zones whose mode is "disabled", zones without a
// temperature that is a number, and trip points at 0 or below (not set) count for nothing;
// without any zone the state is nominal.
//
// Every value is read as platform::files::readSmallFile() reads, so that no file can hold the
// reader: a zone with a file that is there and is not a regular file of at most 64 bytes that
// reads (a FIFO, a device, a read error) counts as absent, and the file is told in `skipped`.
ThermalReading readThermalZones(const std::filesystem::path& root);
// readThermalZones(root).state.
ThermalState readThermalState(const std::filesystem::path& root);

// "/sys/class/thermal", or $TESSERINE_THERMAL_ROOT when it is set and not empty (tests point it
// at a tree of their own).
std::filesystem::path thermalZonesRoot();

// Reads the zones under `root` at construction, then again every `interval` on a thread of its
// own ("ThermalState"), and calls `onChange` there with each state that differs from the one
// read before. The destructor stops the thread; it returns once a call under way has finished.
//
//   ThermalStateWatch watch(thermalZonesRoot(), std::chrono::seconds(2), [&](ThermalState s) {
//     log("Thermal state changed.", s);
//   });
//   for (auto& skipped : watch.skippedAtStart()) log("Skipped.", skipped.file, skipped.reason);
//   log("Thermal state at startup.", watch.initial());
class ThermalStateWatch {
 public:
  ThermalStateWatch(std::filesystem::path root, std::chrono::milliseconds interval,
                    std::function<void(ThermalState)> onChange);
  ~ThermalStateWatch();
  ThermalStateWatch(const ThermalStateWatch&) = delete;
  ThermalStateWatch& operator=(const ThermalStateWatch&) = delete;

  // The state read at construction, and the files that reading skipped (later readings skip
  // theirs without telling).
  ThermalState initial() const { return initial_.state; }
  const std::vector<SkippedThermalFile>& skippedAtStart() const { return initial_.skipped; }

 private:
  void run();

  const std::filesystem::path root_;
  const std::chrono::milliseconds interval_;
  const std::function<void(ThermalState)> onChange_;
  const ThermalReading initial_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace platform::power
