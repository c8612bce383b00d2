/*
 * Answers questions about processes from the /proc folder: the name and executable of a given pid,
 * and which other process has a device node open.
 */
#include <platform/capture/RunningProcess.h>

#include <unistd.h>

#include <charconv>
#include <fstream>

namespace platform::capture {

namespace fs = std::filesystem;

std::optional<RunningProcess> runningProcess(int pid, const fs::path& procDirectory) {
  if (pid <= 0) return std::nullopt;
  const fs::path dir = procDirectory / std::to_string(pid);
  std::ifstream comm(dir / "comm");
  RunningProcess process;
  process.pid = pid;
  // A process that has ended has no comm file, and so gives no result.
  if (!comm || !std::getline(comm, process.name)) return std::nullopt;
  std::error_code error;
  const fs::path exe = fs::read_symlink(dir / "exe", error);
  // The link may be unreadable, as for another user's process; the name alone is still a result.
  if (!error) process.executablePath = exe.string();
  return process;
}

std::optional<int> processHoldingNode(const fs::path& node, const fs::path& procDirectory) {
  std::error_code error;
  const fs::path wanted = fs::canonical(node, error);
  if (error) return std::nullopt;
  const int self = ::getpid();
  std::optional<int> holder;
  for (const auto& process : fs::directory_iterator(procDirectory, error)) {
    const std::string name = process.path().filename().string();
    int pid = 0;
    const auto [end, bad] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The whole name must be a number: "1234" passes, while "12a" parses as 12 but stops early and
    // is skipped.
    if (bad != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
    // The lowest pid wins whatever the folder's order: with holders 900 and 350, the answer is
    // 350.
    if (pid == self || (holder && pid > *holder)) continue;
    std::error_code unreadable;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", unreadable)) {
      std::error_code gone;
      if (fs::read_symlink(fd.path(), gone) == wanted && !gone) {
        holder = pid;
        break;
      }
    }
  }
  return holder;
}

}  // namespace platform::capture
