// Internal: the chain of task-local bindings visible to the calling thread.
#pragma once

#include <memory>

namespace platform::concurrency::detail {

// One binding; chains are immutable and shared between a task and the tasks it starts.
struct LocalNode {
  const void* key;
  std::shared_ptr<const void> value;
  std::shared_ptr<const LocalNode> next;
};
using LocalChain = std::shared_ptr<const LocalNode>;

// The bindings of the calling thread (those of the task it runs, plus scoped overrides).
const LocalChain& currentLocals() noexcept;
// Replaces the calling thread's bindings and returns the previous ones.
LocalChain exchangeCurrentLocals(LocalChain chain) noexcept;

// Binds `key` to `value` on the calling thread until destroyed.
class LocalScope {
 public:
  LocalScope(const void* key, std::shared_ptr<const void> value);
  ~LocalScope();
  LocalScope(const LocalScope&) = delete;
  LocalScope& operator=(const LocalScope&) = delete;

 private:
  LocalChain saved_;
};

}  // namespace platform::concurrency::detail
