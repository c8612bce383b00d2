/*
 * Builds the reads of one process or one window on the batch reads, so both follow the same rules
 * for trust, lost connections and windows that are gone.
 */
#include <platform/windows/ApplicationWindows.h>

namespace platform::windows {

std::optional<std::vector<ApplicationWindow>> ApplicationWindows::windowsOf(std::int32_t pid) {
  auto windows = windowsOfProcesses({pid});
  if (!windows) return std::nullopt;
  return std::move((*windows)[pid]);
}

std::optional<std::string> ApplicationWindows::subrole(std::uint32_t window) {
  auto one = subroles({window});
  return one.empty() ? std::nullopt : std::move(one.front());
}

}  // namespace platform::windows
