/*
 * Stops and joins a run's threads through one stop source.
 */
#include <graph/TaskGroup.h>

#include <platform/concurrency/ThreadName.h>

namespace graph {

// A parent that has already stopped runs the callback during this construction, when source_
// exists.
TaskGroup::TaskGroup(std::stop_token parent) : link_(std::move(parent), Forward{&source_}) {}

TaskGroup::~TaskGroup() {
  cancelAll();
  waitAll();
}

void TaskGroup::waitAll() {
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

void TaskGroup::nameThisThread() noexcept {
  platform::concurrency::setCurrentThreadName("graph.part");
}

}  // namespace graph
