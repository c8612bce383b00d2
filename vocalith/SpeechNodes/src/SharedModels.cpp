#include "speech_nodes/SharedModels.h"

#include <sys/stat.h>

#include <optional>

namespace speech_nodes {

namespace {

// A regular file's device, inode, size and change time (seconds, nanoseconds); none for anything
// else, or when it cannot be read.
std::optional<std::tuple<uint64_t, uint64_t, int64_t, int64_t, int64_t>> identity(
    const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return std::make_tuple(static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                         static_cast<int64_t>(info.st_size),
                         static_cast<int64_t>(info.st_ctim.tv_sec),
                         static_cast<int64_t>(info.st_ctim.tv_nsec));
}

}  // namespace

SharedModels& SharedModels::shared() {
  // Never destroyed: a render's network may go after main has returned.
  static auto* models = new SharedModels();
  return *models;
}

std::shared_ptr<void> SharedModels::getAny(const std::string& kind, const std::string& weights,
                                           uint64_t layout,
                                           const std::function<std::shared_ptr<void>()>& load) {
  const auto file = identity(weights);
  if (!file) return load();
  const auto& [device, inode, size, seconds, nanoseconds] = *file;
  const Key key{kind, weights, layout, device, inode, size, seconds, nanoseconds};
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(mutex_);
    // Slots of networks gone, and that nobody is loading, go first.
    for (auto it = slots_.begin(); it != slots_.end();) {
      const bool unused = it->second.use_count() == 1 && it->second->model.expired();
      it = unused && it->first != key ? slots_.erase(it) : std::next(it);
    }
    std::shared_ptr<Slot>& found = slots_[key];
    if (!found) found = std::make_shared<Slot>();
    slot = found;
  }
  std::lock_guard loading(slot->loading);
  {
    std::lock_guard lock(mutex_);
    if (std::shared_ptr<void> model = slot->model.lock()) return model;
  }
  std::shared_ptr<void> model = load();
  std::lock_guard lock(mutex_);
  slot->model = model;
  return model;
}

}  // namespace speech_nodes
