// NodeUsage: which device files another process holds open, and a watch that tells when that
// changes.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace platform::capture {

// The members of `nodes` that some other process holds open, found by reading the links of
// /proc/<pid>/fd (`procDirectory`); processes whose descriptors cannot be read are skipped, and
// this process is never counted. Paths are compared in canonical form.
std::set<std::filesystem::path> nodesOpenElsewhere(
    const std::vector<std::filesystem::path>& nodes,
    const std::filesystem::path& procDirectory = "/proc");

// Watches `nodes` with inotify (IN_OPEN, IN_CLOSE) and rescans on every event, again shortly
// after it, and every 0.5 s while some node is open elsewhere; `onChange` runs,
// on the watch's own thread ("node-usage"), only when the set of nodes open elsewhere differs
// from the last scan, with the nodes now open elsewhere (canonical), so opens of this process
// (which never count) cannot loop. Stops on destruction.
class NodeUsageWatch {
 public:
  NodeUsageWatch(std::vector<std::filesystem::path> nodes,
                 std::function<void(const std::set<std::filesystem::path>& open)> onChange);
  ~NodeUsageWatch();
  NodeUsageWatch(const NodeUsageWatch&) = delete;

  // The nodes open elsewhere at the last scan (the first one is made once the watch exists).
  std::set<std::filesystem::path> openElsewhere() const;
  NodeUsageWatch& operator=(const NodeUsageWatch&) = delete;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform::capture
