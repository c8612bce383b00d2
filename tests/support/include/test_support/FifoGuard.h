// FifoGuard: keeps a test from hanging when the code under test would block on a FIFO. After a
// grace period it opens the FIFO's writing end and closes it again, over and over until
// dismissed, which ends an open or a read blocked on the FIFO; fired() then tells the test.
//
//   test_support::makeFifo(dir / "metadata.json");
//   test_support::FifoGuard guard(dir / "metadata.json");
//   EXPECT_THROW(read(dir), ReaderError);
//   EXPECT_FALSE(guard.dismiss()) << "the reader blocked on the FIFO";
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace test_support {

inline void makeFifo(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) {
    throw std::runtime_error("mkfifo " + path.string() + " failed: " + std::to_string(errno));
  }
}

class FifoGuard {
 public:
  explicit FifoGuard(std::filesystem::path fifo,
                     std::chrono::milliseconds grace = std::chrono::seconds(20))
      : fifo_(std::move(fifo)), thread_([this, grace] { watch(grace); }) {}
  FifoGuard(const FifoGuard&) = delete;
  FifoGuard& operator=(const FifoGuard&) = delete;
  ~FifoGuard() { dismiss(); }

  // Stops the guard; true when it had to release a blocked reader.
  bool dismiss() {
    {
      std::lock_guard lock(mutex_);
      dismissed_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  void watch(std::chrono::milliseconds grace) {
    std::unique_lock lock(mutex_);
    if (changed_.wait_for(lock, grace, [this] { return dismissed_; })) return;
    while (!dismissed_) {
      // Succeeds only while a reader holds the FIFO open or waits in open.
      const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        ::close(fd);
        fired_ = true;
      }
      changed_.wait_for(lock, std::chrono::milliseconds(50), [this] { return dismissed_; });
    }
  }

  const std::filesystem::path fifo_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool dismissed_ = false;  // guarded by mutex_
  bool fired_ = false;      // guarded by mutex_
  std::thread thread_;
};

}  // namespace test_support
