// CaptureUtilities: questions and switches about the capture hardware that discovery and the
// recorders ask. This system has no lid sensor, no screen-capture device switch and no GPU
// statistics to read; each operation answers as a machine without them.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace strovel {

// Whether the built-in microphone `deviceUniqueID` is cut off by a closed lid. Only the device
// "BuiltInMicrophoneDevice" of a laptop whose built-in camera reports itself suspended can be;
// no such camera is known here, so the answer is always false.
bool isLidClosed(std::string_view deviceUniqueID);

// A camera as the lid rule sees it.
struct LidRuleCamera {
  std::string modelID;
  std::string manufacturer;
  bool isSuspended = false;
};

// The lid rule: true only for "BuiltInMicrophoneDevice" on a T2 MacBook whose built-in camera is
// suspended. The built-in camera is the first of `cameras` whose model ID is "FaceTime HD
// Camera", or contains "FaceTime" while its manufacturer is "Apple Inc."; without one, false.
bool isLidClosed(std::string_view deviceUniqueID, bool isT2MacBook,
                 const std::vector<LidRuleCamera>& cameras);

// The failure of enableDAL(): the platform status.
class EnableDALError : public std::exception {
 public:
  explicit EnableDALError(std::int32_t status);
  std::int32_t status() const { return status_; }
  // "EnableDALError: " and the status in decimal.
  const std::string& errorDescription() const { return description_; }
  // The plain text form: "EnableDALError(status: -50)".
  std::string plainText() const;
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  std::int32_t status_;
  std::string description_;
};

// Makes screen-capture devices (an attached phone or tablet) appear as capture devices. Nothing
// needs switching here: the call does nothing and never fails.
void enableDAL();

// The GPU's utilisation for the log, or none when the statistics cannot be read. No statistics
// source exists here, so the answer is none.
std::optional<std::string> fetchGPUUsage();

// The summary fetchGPUUsage() gives for performance statistics (key to printed value): the
// entries "Device Utilization %", "Renderer Utilization %" and "Tiler Utilization %" that are
// present, in that (ascending key) order, each as "<key>: <value>", joined with ", ". Empty
// text when none of the three is present.
std::string gpuUsageSummary(const std::map<std::string, std::string>& performanceStatistics);

}  // namespace strovel
