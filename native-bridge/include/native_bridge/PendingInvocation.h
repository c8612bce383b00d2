// PendingInvocation: one awaited call of a JavaScript function, waiting for its answer.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include <platform/concurrency/Continuation.h>
#include <platform/json/Decoder.h>

namespace native_bridge {

// The first resolution wins and is kept; a resolution that comes before the waiter stored its
// continuation is delivered when it does. Threads: resolve() and setContinuation() from any
// thread; the lock is never held while resuming.
class PendingInvocation {
 public:
  // The decoded answer, type-erased (the awaiting JSFunction knows its type).
  using Box = std::shared_ptr<void>;
  using DecodeValue = std::function<Box(const platform::json::KeyedDecodingContainer&)>;
  // A success holds the box, a failure the error.
  using Outcome = std::variant<Box, std::exception_ptr>;

  explicit PendingInvocation(DecodeValue decodeValue) : decodeValue_(std::move(decodeValue)) {}

  // Reads the member "value" of a callbackResult message as the awaited type.
  const DecodeValue& decodeValue() const { return decodeValue_; }

  void setContinuation(platform::concurrency::Continuation<Box> continuation);
  void resolve(Outcome outcome);

 private:
  DecodeValue decodeValue_;
  std::mutex mutex_;
  std::optional<Outcome> outcome_;                                        // guarded by mutex_
  std::optional<platform::concurrency::Continuation<Box>> continuation_;  // guarded by mutex_
};

}  // namespace native_bridge
