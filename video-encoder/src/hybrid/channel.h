// hybrid::Sender and hybrid::Receiver: the two ends of a channel between threads, bounded (send
// waits while it is full) or unbounded, that closes when every sender or the receiver is gone.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace video_encoder::hybrid {

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable readable, writable;
  std::deque<T> items;   // guarded by mutex
  size_t senders = 0;    // guarded by mutex
  bool receiver = true;  // guarded by mutex
  size_t capacity = 0;   // 0: unbounded
};

}  // namespace detail

// Copies are further senders; each sender's items arrive in the order it sent them.
// Thread-safe; one sender object is used by one thread at a time.
template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Sender(const Sender& o) : Sender(o.state_) {}
  Sender(Sender&& o) noexcept = default;
  Sender& operator=(Sender o) noexcept {
    reset();
    state_ = std::move(o.state_);
    return *this;
  }
  ~Sender() { reset(); }

  explicit operator bool() const { return state_ != nullptr; }

  // Waits while a bounded channel is full. False (the item dropped) once the receiver is gone or
  // for an empty sender.
  bool send(T item) {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    state_->writable.wait(lock, [&] {
      return !state_->receiver || state_->capacity == 0 || state_->items.size() < state_->capacity;
    });
    if (!state_->receiver) return false;
    state_->items.push_back(std::move(item));
    state_->readable.notify_one();
    return true;
  }

  // Like send, but never waits for room: for the few small items that must not queue up behind
  // a full channel's others (one per run at most).
  bool send_now(T item) {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver) return false;
    state_->items.push_back(std::move(item));
    state_->readable.notify_one();
    return true;
  }

  // Drops this sender; the channel closes when it was the last one.
  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) state_->readable.notify_all();
    }
    state_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// Move-only; dropping it closes the channel for the senders and drops what is still queued.
template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    reset();
    state_ = std::move(o.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { reset(); }

  enum class Poll { kItem, kEmpty, kClosed };

  // Takes an item without waiting: kEmpty when none is there yet, kClosed when none will come.
  Poll try_recv(T* out) {
    std::lock_guard lock(state_->mutex);
    return take(out);
  }

  // Waits for an item; none once the channel is closed and drained.
  std::optional<T> recv() {
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
    T item;
    if (take(&item) != Poll::kItem) return std::nullopt;
    return item;
  }

  void reset() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver = false;
      dropped.swap(state_->items);
      state_->writable.notify_all();
    }
    state_.reset();
  }

 private:
  // REQUIRES: state_->mutex held.
  Poll take(T* out) {
    if (!state_->items.empty()) {
      *out = std::move(state_->items.front());
      state_->items.pop_front();
      state_->writable.notify_one();
      return Poll::kItem;
    }
    return state_->senders == 0 ? Poll::kClosed : Poll::kEmpty;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A channel holding at most `capacity` items (0: unbounded).
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(size_t capacity = 0) {
  auto state = std::make_shared<detail::ChannelState<T>>();
  state->capacity = capacity;
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace video_encoder::hybrid
