/*
 * Keeps each thread's task-local values as a chain of immutable nodes: a scope puts a node in
 * front and its destructor restores the former chain, so scopes must end in reverse order.
 */
#include <platform/concurrency/detail/TaskLocals.h>

#include <utility>

namespace platform::concurrency::detail {
namespace {
thread_local LocalChain tLocals;
}  // namespace

const LocalChain& currentLocals() noexcept { return tLocals; }

LocalChain exchangeCurrentLocals(LocalChain chain) noexcept {
  return std::exchange(tLocals, std::move(chain));
}

LocalScope::LocalScope(const void* key, std::shared_ptr<const void> value) : saved_(tLocals) {
  tLocals = std::make_shared<const LocalNode>(LocalNode{key, std::move(value), saved_});
}

LocalScope::~LocalScope() { tLocals = std::move(saved_); }

}  // namespace platform::concurrency::detail
