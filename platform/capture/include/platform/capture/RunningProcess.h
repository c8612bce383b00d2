// RunningProcess: another process named from /proc: its name and its executable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform::capture {

struct RunningProcess {
  int pid = 0;
  std::string name;            // /proc/<pid>/comm
  std::string executablePath;  // the target of /proc/<pid>/exe; empty when it cannot be read
};

// None when no such process exists (or its name cannot be read).
std::optional<RunningProcess> runningProcess(int pid,
                                             const std::filesystem::path& procDirectory = "/proc");

// A process other than this one that holds `node` open (the lowest process id), found through
// /proc/<pid>/fd; none when there is none.
std::optional<int> processHoldingNode(const std::filesystem::path& node,
                                      const std::filesystem::path& procDirectory = "/proc");

}  // namespace platform::capture
