// AsyncStream<T>: an unbounded multi-producer channel whose reader waits cancellably.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <platform/concurrency/CancellationError.h>
#include <platform/concurrency/CurrentTask.h>

namespace platform::concurrency {

// A handle: copies share one stream. Producers send() values; finish() ends the stream
// (optionally with an error). next() gives values in the order they were sent, then
// std::nullopt once the stream is finished and drained (or throws the finishing error),
// again on every later call. next() throws CancellationError when the current task is
// cancelled, before or during the wait. Nothing is ever dropped except values sent after
// finish(), for which send() returns false.
//
// Threads: every member may be called from any thread; several readers share the values
// (each value goes to exactly one of them).
//
//   AsyncStream<Frame> frames;
//   auto producer = startTask([frames] { for (auto& f : grab()) frames.send(f); frames.finish();
//   }); while (auto frame = frames.next()) encode(*frame);
template <class T>
class AsyncStream {
 public:
  AsyncStream() : state_(std::make_shared<State>()) {}

  bool send(T value) const {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->finished) return false;
      state_->values.push_back(std::move(value));
    }
    state_->cv.notify_one();
    return true;
  }

  // Ends the stream; later calls do nothing (the first error stays).
  void finish(std::exception_ptr error = nullptr) const {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->finished) return;
      state_->finished = true;
      state_->error = std::move(error);
    }
    state_->cv.notify_all();
  }

  std::optional<T> next() const {
    std::unique_lock lock(state_->mutex);
    auto token = currentStopToken();
    state_->cv.wait(lock, token, [&] { return !state_->values.empty() || state_->finished; });
    if (token.stop_requested()) throw CancellationError();
    if (!state_->values.empty()) {
      T value = std::move(state_->values.front());
      state_->values.pop_front();
      return value;
    }
    if (state_->error) std::rethrow_exception(state_->error);
    return std::nullopt;
  }

  bool isFinished() const {
    std::lock_guard lock(state_->mutex);
    return state_->finished;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::deque<T> values;      // guarded by mutex
    bool finished = false;     // guarded by mutex
    std::exception_ptr error;  // guarded by mutex
  };
  std::shared_ptr<State> state_;
};

}  // namespace platform::concurrency
