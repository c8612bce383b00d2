/*
 * Reads an abort signal from its tagged JSON form into a shared state that runs each handler at
 * most once. A handler added before the abort waits in a list, and one added later runs at once on
 * the adding thread. One mutex guards the flag and the list together, so no handler is lost
 * between the two.
 */
#include <native_bridge/AbortSignal.h>

#include <native_bridge/AbortError.h>
#include <native_bridge/Connection.h>
#include <native_bridge/DecodingContext.h>
#include <native_bridge/NativeBridgeError.h>
#include <native_bridge/TaggedValue.h>

namespace native_bridge {
namespace detail {

AbortSignalState::~AbortSignalState() { connection_->releaseAbortSignal(id_, this); }

bool AbortSignalState::isAborted() const {
  std::lock_guard lock(mutex_);
  return isAborted_;
}

void AbortSignalState::onAbort(std::function<void()> handler) {
  {
    std::lock_guard lock(mutex_);
    if (!isAborted_) {
      handlers_.push_back(std::move(handler));
      return;
    }
  }
  // Runs with the lock released, so the handler may call isAborted() or onAbort() on this same
  // state without deadlock.
  handler();
}

void AbortSignalState::fire() {
  std::vector<std::function<void()>> handlers;
  {
    std::lock_guard lock(mutex_);
    if (isAborted_) return;
    isAborted_ = true;
    handlers.swap(handlers_);
  }
  for (auto& handler : handlers) handler();
}

}  // namespace detail

void AbortSignal::throwIfAborted() const {
  if (isAborted()) throw AbortError();
}

void decode(const platform::json::Decoder& decoder, AbortSignal& out) {
  Connection* connection = decoder.userInfo().get<Connection>(kConnectionKey);
  if (connection == nullptr) {
    throw NativeBridgeError::unexpectedValue("a bridge value decoded outside of a connection");
  }
  auto payload = taggedContainer(decoder, "$$tellaric:abort-signal");
  auto fields = payload.nestedUnkeyedContainer();
  auto id = fields.decode<std::string>();
  skipOwnerWindowId(fields);
  bool aborted = fields.decode<bool>();
  auto state =
      std::make_shared<detail::AbortSignalState>(id, connection->shared_from_this(), aborted);
  if (auto* context = decoder.userInfo().get<DecodingContext>(kDecodingContextKey)) {
    context->abortSignals.push_back(state);
  }
  // A signal that arrives already aborted is not registered; its handlers run straight from
  // onAbort().
  if (!aborted) connection->registerAbortSignal(id, state);
  out.state_ = std::move(state);
}

}  // namespace native_bridge
