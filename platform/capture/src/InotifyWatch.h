// InotifyWatch: a thread that waits on one inotify descriptor and runs a handler per batch of
// events, until destroyed.
#pragma once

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
  // watched are skipped.
  InotifyWatch(const std::vector<Target>& targets, std::string threadName,
               std::function<void(const std::vector<std::string>&)> onEvents);
  ~InotifyWatch();
  InotifyWatch(const InotifyWatch&) = delete;
  InotifyWatch& operator=(const InotifyWatch&) = delete;

 private:
  int inotify_ = -1;
  int wake_ = -1;  // an eventfd that ends the thread
  std::thread thread_;
};

}  // namespace platform::capture
