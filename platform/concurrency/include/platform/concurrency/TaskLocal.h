// TaskLocal<T>: a typed key for a value carried per task and inherited by the tasks it starts.
#pragma once

#include <memory>
#include <utility>

#include <platform/concurrency/detail/TaskLocals.h>

namespace platform::concurrency {

// A key object; its address is its identity, so keep it alive for as long as it is used
// (usually a static). get() gives the value bound by the innermost withValue of the calling
// code, or the default. A task started from within a withValue (startTask,
// startUnstructuredTask) sees the values bound when it was started; a detached task, a
// serial queue, a run loop and runBlockingWork's thread see none.
//
// Threads: get() and withValue() may be called from any thread; bindings are per thread
// and per task, so no lock is needed.
//
//   static TaskLocal<std::shared_ptr<Connection>> logConnection;
//
//   withValue(logConnection, self, [&] {
//     auto call = startTask([] { logConnection.get()->sendLog("info", "hello"); });
//     call.wait();
//   });
//   logConnection.get();  // nullptr again
template <class T>
class TaskLocal {
 public:
  explicit TaskLocal(T defaultValue = T()) : default_(std::move(defaultValue)) {}
  TaskLocal(const TaskLocal&) = delete;
  TaskLocal& operator=(const TaskLocal&) = delete;

  // The value bound for the calling code (a copy), or the default.
  T get() const {
    for (const detail::LocalNode* node = detail::currentLocals().get(); node != nullptr;
         node = node->next.get()) {
      if (node->key == this) return *static_cast<const T*>(node->value.get());
    }
    return default_;
  }

  // Runs `fn` with this key bound to `value`; restores the previous binding afterwards, also
  // when `fn` throws. Returns what `fn` returns.
  template <class F>
  decltype(auto) withValue(T value, F&& fn) const {
    detail::LocalScope scope(this, std::make_shared<const T>(std::move(value)));
    return std::forward<F>(fn)();
  }

 private:
  T default_;
};

// Free form of TaskLocal<T>::withValue.
template <class T, class V, class F>
decltype(auto) withValue(const TaskLocal<T>& key, V&& value, F&& fn) {
  return key.withValue(T(std::forward<V>(value)), std::forward<F>(fn));
}

}  // namespace platform::concurrency
