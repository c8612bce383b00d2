/*
 * Finds the folder of the model files from the running program's own path and proves it by loading
 * the kernel library in it. The checks go in a fixed order: file present, device available,
 * library loads.
 */
#include "vocalith_service/FilesFolder.h"

#include <filesystem>
#include <system_error>

#include <vocalith/SpeechModelError.h>

#include "vocalith_service/KernelLibrary.h"

namespace vocalith_service {

namespace fs = std::filesystem;

std::optional<ComputeDevice> processorDevice() { return ComputeDevice{"cpu"}; }

std::string programFolder() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) throw std::system_error(error, "/proc/self/exe");
  return self.parent_path().string();
}

std::string filesFolder(const std::string& programFolder, const DeviceProvider& device) {
  const fs::path p(programFolder);
  std::optional<fs::path> found;
  for (const fs::path& candidate : {p, p.parent_path() / "arm64"}) {
    std::error_code error;
    // The link itself is examined, not its target, and the error code keeps a missing folder from
    // throwing, so the search moves on.
    if (fs::exists(fs::symlink_status(candidate / "mlx.metallib", error))) {
      found = candidate;
      break;
    }
  }
  if (!found) throw vocalith::SpeechModelError::filesNotFound(programFolder);
  // An empty provider is tested first, because calling it would throw std::bad_function_call.
  if (!device || !device()) throw vocalith::SpeechModelError::noGPU();
  KernelLibrary::load((*found / "mlx.metallib").string());
  return found->string();
}

}  // namespace vocalith_service
