// concurrentMap: maps a sequence with one task per element, keeping the element order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include <platform/concurrency/Task.h>

namespace strovel {

// Runs `transform(element)` for every element at once, each in a child task of the calling
// task, and returns the values in element order. When a transform throws, the other tasks are
// cancelled and all are waited for before the first failure (in finishing order) is rethrown.
// An empty sequence starts no task.
//
//   auto results = concurrentMap(recorders, [](auto& r) { return r->cleanUp(); });
template <class Sequence, class Transform>
auto concurrentMap(const Sequence& elements, Transform transform) {
  using Element = typename Sequence::value_type;
  using R = std::invoke_result_t<Transform&, const Element&>;
  std::vector<R> out;
  if (elements.empty()) return out;

  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::size_t> finished;  // indices in finishing order
  };
  auto shared = std::make_shared<Shared>();
  std::vector<platform::concurrency::Task<R>> tasks;
  tasks.reserve(elements.size());
  std::size_t index = 0;
  for (const Element& element : elements) {
    tasks.push_back(platform::concurrency::startTask(
        [&transform, &element, shared, index]() -> R {
          struct Report {
            Shared& s;
            std::size_t i;
            ~Report() {
              std::lock_guard lock(s.mutex);
              s.finished.push_back(i);
              s.cv.notify_all();
            }
          } report{*shared, index};
          return transform(element);
        },
        "concurrent-map"));
    ++index;
  }

  std::vector<std::optional<R>> values(tasks.size());
  std::exception_ptr failure;
  for (std::size_t collected = 0; collected < tasks.size(); ++collected) {
    std::size_t i;
    {
      std::unique_lock lock(shared->mutex);
      shared->cv.wait(lock, [&] { return shared->finished.size() > collected; });
      i = shared->finished[collected];
    }
    if (auto error = tasks[i].error()) {
      if (!failure) {
        failure = error;
        for (auto& task : tasks) task.cancel();
      }
    } else if (!failure) {
      values[i].emplace(tasks[i].value());
    }
  }
  if (failure) std::rethrow_exception(failure);
  out.reserve(values.size());
  for (auto& value : values) out.push_back(std::move(*value));
  return out;
}

}  // namespace strovel
