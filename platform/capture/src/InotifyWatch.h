// InotifyWatch: a thread that waits on one inotify descriptor and runs a handler per batch of
// events, until destroyed.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace platform::capture {

class InotifyWatch {
 public:
  struct Target {
    std::filesystem::path path;
    std::uint32_t mask;
  };
  // `onEvents` gets the names (for watched folders) of one batch. Targets that cannot be
  // watched are skipped. After a batch, `onEvents` runs again with no names at each of the
  // `followUps` (time since the batch) that passes before the next batch: an event can come
  // before the change it announces is visible elsewhere (an opened file's descriptor). While
  // `keepLooking()` is true, it also runs with no names every `lookInterval` without events.
  InotifyWatch(const std::vector<Target>& targets, std::string threadName,
               std::function<void(const std::vector<std::string>&)> onEvents,
               std::vector<std::chrono::milliseconds> followUps = {},
               std::function<bool()> keepLooking = {},
               std::chrono::milliseconds lookInterval = std::chrono::milliseconds(500));
  ~InotifyWatch();
  InotifyWatch(const InotifyWatch&) = delete;
  InotifyWatch& operator=(const InotifyWatch&) = delete;

 private:
  int inotify_ = -1;
  int wake_ = -1;  // an eventfd that ends the thread
  std::thread thread_;
};

}  // namespace platform::capture
