// RingBuffer: the newest few elements of a stream, up to a fixed capacity, readable while it
// is being written.
#pragma once

#include <atomic>
#include <cassert>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace strovel {

// A value type: copies share the lock but not the elements. Writers (append, clear) exclude
// each other and all readers; readers (last, iteration steps) may run together. Iteration
// runs over a snapshot taken when the iterator was made (sharing the slots until the buffer
// next changes), oldest element first.
//
//   RingBuffer<Frame> recent(3);
//   recent.append(a); recent.append(b); recent.append(c); recent.append(d);
//   for (const Frame& f : recent) use(f);  // b, c, d
//   recent.last();                          // d
//
// REQUIRES: T is copyable; never called from inside one of its own operations.
template <class T>
class RingBuffer {
  using Slots = std::vector<std::optional<T>>;

 public:
  // REQUIRES: capacity >= 1.
  explicit RingBuffer(std::int64_t capacity)
      : mutex_(std::make_shared<std::shared_mutex>()),
        capacity_(capacity),
        slots_(std::make_shared<Slots>(static_cast<std::size_t>(capacity))) {
    assert(capacity >= 1);
  }
  RingBuffer(const RingBuffer& other) : mutex_(other.mutex_), capacity_(other.capacity_) {
    std::shared_lock lock(*mutex_);
    slots_ = std::make_shared<Slots>(*other.slots_);
    current_ = other.current_;
    count_ = other.count_.load();
  }
  RingBuffer& operator=(const RingBuffer&) = delete;

  void append(T element) {
    std::unique_lock lock(*mutex_);
    // Copy on write: an iterator may still read the old slots.
    if (slots_.use_count() > 1) slots_ = std::make_shared<Slots>(*slots_);
    (*slots_)[static_cast<std::size_t>(current_)] = std::move(element);
    current_ = (current_ + 1) % capacity_;
    count_.store(std::min(count_.load() + 1, capacity_));
  }

  void clear() {
    std::unique_lock lock(*mutex_);
    slots_ = std::make_shared<Slots>(static_cast<std::size_t>(capacity_));
    current_ = 0;
    count_.store(0);
  }

  std::optional<T> last() const {
    std::shared_lock lock(*mutex_);
    if (count_.load() == 0) return std::nullopt;
    return (*slots_)[static_cast<std::size_t>((capacity_ + current_ - 1) % capacity_)];
  }

  std::int64_t capacity() const { return capacity_; }
  // Read without waiting for a writer: the old or the new count.
  std::int64_t count() const { return count_.load(); }

  class Iterator {
   public:
    using value_type = T;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    const T& operator*() const { return *value_; }
    const T* operator->() const { return &*value_; }
    Iterator& operator++() {
      step();
      return *this;
    }
    void operator++(int) { step(); }
    bool operator==(std::default_sentinel_t) const { return !value_.has_value(); }

   private:
    friend class RingBuffer;
    Iterator(std::shared_ptr<std::shared_mutex> mutex, std::shared_ptr<const Slots> slots,
             std::int64_t current, std::int64_t count)
        : mutex_(std::move(mutex)), slots_(std::move(slots)), current_(current), count_(count) {
      step();
    }
    void step() {
      std::shared_lock lock(*mutex_);
      if (index_ < count_) {
        value_ = (*slots_)[static_cast<std::size_t>((index_ + current_) % count_)];
        ++index_;
      } else {
        value_.reset();
      }
    }

    std::shared_ptr<std::shared_mutex> mutex_;
    std::shared_ptr<const Slots> slots_;
    std::int64_t current_ = 0;
    std::int64_t count_ = 0;
    std::int64_t index_ = 0;
    std::optional<T> value_;
  };

  Iterator makeIterator() const {
    std::shared_ptr<const Slots> slots;
    std::int64_t current, count;
    {
      std::shared_lock lock(*mutex_);
      slots = slots_;
      current = current_;
      count = count_.load();
    }
    return Iterator(mutex_, std::move(slots), current, count);
  }
  Iterator begin() const { return makeIterator(); }
  std::default_sentinel_t end() const { return {}; }

  // A new buffer of the same capacity holding transform(element) of each element, oldest first
  // (the transform runs on a snapshot, without the buffer's lock).
  template <class Transform>
  auto map(Transform transform) const -> RingBuffer<std::invoke_result_t<Transform&, const T&>> {
    RingBuffer<std::invoke_result_t<Transform&, const T&>> out(capacity_);
    for (const T& element : *this) out.append(transform(element));
    return out;
  }

  // The elements, oldest first.
  std::vector<T> toVector() const {
    std::vector<T> out;
    for (const T& element : *this) out.push_back(element);
    return out;
  }

 private:
  std::shared_ptr<std::shared_mutex> mutex_;
  std::int64_t capacity_;
  std::shared_ptr<Slots> slots_;  // guarded by *mutex_
  std::int64_t current_ = 0;      // guarded by *mutex_
  std::atomic<std::int64_t> count_ = 0;
};

}  // namespace strovel
