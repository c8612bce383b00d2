// Channel: an unbounded stream of values from one thread to another that can end with an error.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include <graph/CancellationError.h>

namespace graph {

// One sender, one receiver; both ends may be on different threads. send() never waits; values
// sent after finish() are dropped. Safe to use from any thread.
//
//   Channel<int> ch;
//   std::thread t([&] { ch.send(1); ch.finish(); });
//   while (auto v = ch.next()) use(*v);  // 1, then the end
template <class T>
class Channel {
 public:
  void send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      values_.push_back(std::move(value));
    }
    ready_.notify_one();
  }

  // Ends the stream; the receiver gets the values already sent, then the end (or `error`).
  void finish(std::exception_ptr error = nullptr) {
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      finished_ = true;
      error_ = std::move(error);
    }
    ready_.notify_one();
  }

  // Waits for the next value: nullopt at the end, or rethrows the error it ended with. Throws
  // CancellationError if `stop` is requested while no value is waiting.
  std::optional<T> next(std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, stop, [this] { return !values_.empty() || finished_; });
    if (!values_.empty()) {
      T value = std::move(values_.front());
      values_.pop_front();
      return value;
    }
    if (!finished_) throw CancellationError();
    if (error_) std::rethrow_exception(error_);
    return std::nullopt;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<T> values_;      // guarded by mutex_
  bool finished_ = false;     // guarded by mutex_
  std::exception_ptr error_;  // guarded by mutex_
};

// Reads a Channel as a sequence of items (the shape the run operations read), cancellable.
template <class T>
class ChannelSequence {
 public:
  ChannelSequence(std::shared_ptr<Channel<T>> channel, std::stop_token stop)
      : channel_(std::move(channel)), stop_(std::move(stop)) {}
  std::optional<T> next() { return channel_->next(stop_); }

 private:
  std::shared_ptr<Channel<T>> channel_;
  std::stop_token stop_;
};

}  // namespace graph
