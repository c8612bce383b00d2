#pragma once
// FilesFolder: where the model files are: the program's own folder, or "arm64" beside it, the
// first that holds the kernel library; proved by loading the kernel library on the device.

#include <functional>
#include <optional>
#include <string>

namespace vocalith_service {

// The device the networks compute on.
struct ComputeDevice {
  std::string name;
};
using DeviceProvider = std::function<std::optional<ComputeDevice>()>;

// The processor cores: always there.
std::optional<ComputeDevice> processorDevice();

// The folder of the program's own file (/proc/self/exe, links resolved), never argv[0].
std::string programFolder();

// Throws SpeechModelError::filesNotFound(nextTo: programFolder) when neither candidate holds
// "mlx.metallib", SpeechModelError::noGPU when `device` answers none, and KernelLibraryError when
// the found file does not load (the "arm64" folder is then not tried).
std::string filesFolder(const std::string& programFolder, const DeviceProvider& device);

}  // namespace vocalith_service
