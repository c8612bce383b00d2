/*
 * Finds which device nodes other processes hold open by comparing the descriptor links under /proc
 * with the wanted paths, and keeps that set current. Inotify events on the nodes only prompt a new
 * scan; the scan decides. The watch thread and the callers of openElsewhere() share the last set
 * under a mutex, and the change handler runs on the watch thread.
 */
#include <platform/capture/NodeUsage.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "InotifyWatch.h"

namespace platform::capture {

namespace fs = std::filesystem;

// The result holds canonical paths, so a node passed as a symlink comes back under its target's
// path. Nodes that do not resolve are left out.
std::set<fs::path> nodesOpenElsewhere(const std::vector<fs::path>& nodes,
                                      const fs::path& procDirectory) {
  std::set<fs::path> wanted;
  for (const auto& node : nodes) {
    std::error_code error;
    auto canonical = fs::canonical(node, error);
    if (!error) wanted.insert(canonical);
  }
  std::set<fs::path> open;
  if (wanted.empty()) return open;
  const std::string self = std::to_string(::getpid());
  std::error_code error;
  for (const auto& process : fs::directory_iterator(procDirectory, error)) {
    const std::string pid = process.path().filename().string();
    // Process folders have all-digit names; entries such as "self" or "meminfo" are passed over.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (pid == self) continue;
    std::error_code unreadable;
    // A folder that cannot be opened iterates as empty, so its process counts as holding nothing.
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", unreadable)) {
      std::error_code gone;
      fs::path target = fs::read_symlink(fd.path(), gone);
      if (gone) continue;
      if (wanted.count(target)) open.insert(target);
    }
  }
  return open;
}

// Opens are announced before the new descriptor shows under /proc: look again a little later.
const std::vector<std::chrono::milliseconds> kFollowUps{std::chrono::milliseconds(50),
                                                        std::chrono::milliseconds(300)};

struct NodeUsageWatch::State {
  std::vector<fs::path> nodes;
  std::function<void(const std::set<fs::path>&)> onChange;
  std::mutex mutex;
  std::set<fs::path> last;  // guarded by mutex
  std::unique_ptr<InotifyWatch> watch;
};

NodeUsageWatch::NodeUsageWatch(std::vector<fs::path> nodes,
                               std::function<void(const std::set<fs::path>&)> onChange)
    : state_(std::make_shared<State>()) {
  state_->nodes = std::move(nodes);
  state_->onChange = std::move(onChange);
  std::vector<InotifyWatch::Target> targets;
  for (const auto& node : state_->nodes) targets.push_back({node, IN_OPEN | IN_CLOSE});
  // A plain pointer, since a shared one held by the watch's own handlers would be a cycle that
  // keeps State alive.
  State* state = state_.get();
  state_->watch = std::make_unique<InotifyWatch>(
      targets, "node-usage",
      [state](const std::vector<std::string>&) {
        // Scanned before locking, so that openElsewhere() does not wait for a walk through /proc.
        auto now = nodesOpenElsewhere(state->nodes);
        bool changed;
        {
          std::lock_guard lock(state->mutex);
          changed = now != state->last;
          state->last = now;
        }
        if (changed) state->onChange(now);
      },
      kFollowUps,
      [state] {
        // Asked before a wait with no follow-up pending: a non-empty set makes the watch look
        // again after its default 500 ms, an empty one lets it sleep until the next event.
        std::lock_guard lock(state->mutex);
        return !state->last.empty();
      });
  // Scanned only now that the watches exist, so that no open between the scan and the watch
  // goes unseen. A batch that came in between has scanned as recently; this one replaces it.
  auto now = nodesOpenElsewhere(state_->nodes);
  std::lock_guard lock(state_->mutex);
  // The first set is stored without a call to onChange; openElsewhere() gives it.
  state_->last = std::move(now);
}

std::set<fs::path> NodeUsageWatch::openElsewhere() const {
  std::lock_guard lock(state_->mutex);
  return state_->last;
}

// Joins the watch thread while the other members of State, which its handlers use, still exist.
NodeUsageWatch::~NodeUsageWatch() { state_->watch.reset(); }

}  // namespace platform::capture
