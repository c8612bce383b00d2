// RunningApplications: the application behind a process id: its identifier, program and name.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace platform::windows {

struct RunningApplication {
  std::int32_t processId = 0;
  // The WM_CLASS class of the first of its _NET_CLIENT_LIST windows that has one; none without.
  std::optional<std::string> bundleIdentifier;
  // The program file (/proc/<pid>/exe); none when it cannot be read.
  std::optional<std::string> bundlePath;
  // The Name of its desktop entry (the entry named after the class, as is or in lower case, or
  // whose StartupWMClass is the class), else the process's name (/proc/<pid>/comm).
  std::optional<std::string> localizedName;
};

// Threads: any; look-ups are serialised over one X connection. Desktop entries are looked up
// once per class and kept.
class RunningApplications {
 public:
  virtual ~RunningApplications() = default;
  // None when no process has this id. Throws WindowsError(noConnection) naming the display when
  // the X connection is lost during the look-up.
  virtual std::optional<RunningApplication> withProcessId(std::int32_t pid) = 0;

  // Windows of the X server of $DISPLAY (an unreachable server gives no identifiers).
  static std::shared_ptr<RunningApplications> system();
};

}  // namespace platform::windows
