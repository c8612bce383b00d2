// JSCallback<T>: a JavaScript function that native code calls without waiting.
#pragma once

#include <memory>
#include <string_view>

#include <platform/json/Decoder.h>

#include <native_bridge/Connection.h>
#include <native_bridge/JSRepresentable.h>
#include <native_bridge/RemoteCallbackReference.h>

namespace native_bridge {

// Copies share one reference; the last copy to go sends releaseCallback. Calling never blocks
// and never fails towards the caller. Threads: any.
//
//   void run(JSCallback<double> onProgress) { onProgress(0.5); }
template <class T>
class JSCallback {
 public:
  static constexpr std::string_view kTypeName = "JSCallback";
  static JSType jsType() { return JSType::callback(jsTypeOf<T>()); }

  JSCallback() = default;  // empty: valid() is false
  bool valid() const { return reference_ != nullptr; }
  const RemoteCallbackReference& reference() const { return *reference_; }

  void operator()(const T& argument) const {
    reference_->connection().invokeCallback(reference_->id(), argument);
  }

  friend void decode(const platform::json::Decoder& decoder, JSCallback& out) {
    out.reference_ = RemoteCallbackReference::decode(decoder);
  }

 private:
  std::shared_ptr<RemoteCallbackReference> reference_;
};

}  // namespace native_bridge
