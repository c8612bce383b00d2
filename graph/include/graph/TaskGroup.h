// TaskGroup: the child threads of one graph run, cancelled together and awaited together.
#pragma once

#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

namespace graph {

// Children see a stop token that stops when the group is cancelled or when the parent token
// given at construction stops. The destructor cancels and joins whatever is still running.
// Used by one thread (the run's driving thread); the children only see their token.
class TaskGroup {
 public:
  explicit TaskGroup(std::stop_token parent);
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts `body(stopToken)` on a new thread named "graph.part". The body must not throw.
  template <class F>
  void add(F&& body) {
    threads_.emplace_back([body = std::forward<F>(body), stop = source_.get_token()]() mutable {
      nameThisThread();
      body(stop);
    });
  }

  void cancelAll() noexcept { source_.request_stop(); }
  void waitAll();

 private:
  struct Forward {
    std::stop_source* target;
    void operator()() const noexcept { target->request_stop(); }
  };
  static void nameThisThread() noexcept;

  std::stop_source source_;
  std::stop_callback<Forward> link_;  // after source_: parent stop cancels the group
  std::vector<std::thread> threads_;
};

}  // namespace graph
