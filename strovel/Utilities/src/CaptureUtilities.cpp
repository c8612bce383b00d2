#include <strovel/Utilities/CaptureUtilities.h>

#include <array>

namespace strovel {

bool isLidClosed(std::string_view deviceUniqueID) {
  // A lid can only cut off the built-in microphone, and only while the built-in camera is
  // suspended; no built-in camera reports that here.
  constexpr bool builtInCameraSuspended = false;
  return deviceUniqueID == "BuiltInMicrophoneDevice" && builtInCameraSuspended;
}

bool isLidClosed(std::string_view deviceUniqueID, bool isT2MacBook,
                 const std::vector<LidRuleCamera>& cameras) {
  if (deviceUniqueID != "BuiltInMicrophoneDevice" || !isT2MacBook) return false;
  for (const auto& camera : cameras) {
    const bool builtIn = camera.modelID == "FaceTime HD Camera" ||
                         (camera.modelID.find("FaceTime") != std::string::npos &&
                          camera.manufacturer == "Apple Inc.");
    if (builtIn) return camera.isSuspended;
  }
  return false;
}

std::string EnableDALError::plainText() const {
  return "EnableDALError(status: " + std::to_string(status_) + ")";
}

EnableDALError::EnableDALError(std::int32_t status)
    : status_(status), description_("EnableDALError: " + std::to_string(status)) {}

void enableDAL() {}

std::optional<std::string> fetchGPUUsage() { return std::nullopt; }

std::string gpuUsageSummary(const std::map<std::string, std::string>& performanceStatistics) {
  static constexpr std::array<std::string_view, 3> kKeys{
      "Device Utilization %", "Renderer Utilization %", "Tiler Utilization %"};
  std::string summary;
  for (std::string_view key : kKeys) {
    auto entry = performanceStatistics.find(std::string(key));
    if (entry == performanceStatistics.end()) continue;
    if (!summary.empty()) summary += ", ";
    summary += entry->first + ": " + entry->second;
  }
  return summary;
}

}  // namespace strovel
