// AbortSignal: a JavaScript abort signal passed as an argument, bound to its connection.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <platform/json/Decoder.h>

#include <native_bridge/JSType.h>

namespace native_bridge {

class Connection;

namespace detail {
// The shared state behind every copy of one decoded signal. Its end is the signal's release.
class AbortSignalState {
 public:
  AbortSignalState(std::string id, std::shared_ptr<Connection> connection, bool aborted)
      : id_(std::move(id)), connection_(std::move(connection)), isAborted_(aborted) {}
  ~AbortSignalState();

  const std::string& id() const { return id_; }
  bool isAborted() const;
  // Runs `handler` at once (on this thread) if fired, else once when it fires.
  void onAbort(std::function<void()> handler);
  // Marks it fired and runs the handlers taken, in order, outside the lock. A second fire
  // does nothing.
  void fire();

 private:
  std::string id_;
  std::shared_ptr<Connection> connection_;
  mutable std::mutex mutex_;
  bool isAborted_;                               // guarded by mutex_; once true stays true
  std::vector<std::function<void()>> handlers_;  // guarded by mutex_; empty once fired
};
}  // namespace detail

// Copies share one signal. Decoded from ["$$tellaric:abort-signal", [id, ownerWindowId, aborted]].
// When the last copy (and every handler holding one) goes, the connection forgets it and tells
// the application with releaseAbortSignal. Threads: any.
//
//   signal.onAbort([&] { player.stop(); });
//   for (...) { signal.throwIfAborted(); step(); }
class AbortSignal {
 public:
  static constexpr std::string_view kTypeName = "AbortSignal";
  static JSType jsType() { return JSType::abortSignal(); }

  AbortSignal() = default;  // empty: valid() is false
  bool valid() const { return state_ != nullptr; }

  const std::string& id() const { return state_->id(); }
  bool isAborted() const { return state_->isAborted(); }
  void onAbort(std::function<void()> handler) const { state_->onAbort(std::move(handler)); }
  // Throws AbortError once fired.
  void throwIfAborted() const;

  const std::shared_ptr<detail::AbortSignalState>& state() const { return state_; }

  // Fails with NativeBridgeError "a bridge value decoded outside of a connection" without a
  // connection, and as decoding fails for a wrong tag or payload (all three elements required).
  friend void decode(const platform::json::Decoder& decoder, AbortSignal& out);

 private:
  std::shared_ptr<detail::AbortSignalState> state_;
};

}  // namespace native_bridge
