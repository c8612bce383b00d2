// JSFunction<A, R>: a JavaScript function that native code calls and awaits.
#pragma once

#include <memory>
#include <string_view>

#include <platform/json/Decoder.h>

#include <native_bridge/Connection.h>
#include <native_bridge/JSRepresentable.h>
#include <native_bridge/RemoteCallbackReference.h>

namespace native_bridge {

// Calling blocks the calling task (only its own thread) until the application answers with a
// value of type R (returned) or an error (a JSError is thrown), or until the connection closes
// (NativeBridgeError connectionClosed). Cancelling the task does not end the wait. Copies share
// one reference; the last one to go sends releaseCallback. Threads: any, several calls at once.
//
//   JSFunction<double, SurfaceHandle> nextFrame = ...;
//   SurfaceHandle frame = nextFrame(timeMs);
template <class A, class R>
class JSFunction {
 public:
  static constexpr std::string_view kTypeName = "JSFunction";
  static JSType jsType() { return JSType::function(jsTypeOf<A>(), jsTypeOf<R>()); }

  JSFunction() = default;  // empty: valid() is false
  bool valid() const { return reference_ != nullptr; }
  const RemoteCallbackReference& reference() const { return *reference_; }

  R operator()(const A& argument) const {
    return reference_->connection().template invokeFunction<R>(reference_->id(), argument);
  }

  friend void decode(const platform::json::Decoder& decoder, JSFunction& out) {
    out.reference_ = RemoteCallbackReference::decode(decoder);
  }

 private:
  std::shared_ptr<RemoteCallbackReference> reference_;
};

}  // namespace native_bridge
