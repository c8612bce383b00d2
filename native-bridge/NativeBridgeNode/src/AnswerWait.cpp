/*
 * Runs a short look for answers from a libuv prepare callback, just before the loop polls. start()
 * ties the object to its handle, sent() arms one look, and stop() hands the object to libuv to
 * free.
 */
#include "AnswerWait.h"

#include <chrono>

#include <platform/concurrency/LookBeforeSleeping.h>

namespace native_bridge_node {

AnswerWait* AnswerWait::start(napi_env env, std::function<bool()> arrived,
                              std::function<std::uint64_t()> received) {
  uv_loop_t* loop = nullptr;
  if (napi_get_uv_event_loop(env, &loop) != napi_ok || loop == nullptr) return nullptr;
  auto* wait = new AnswerWait(std::move(arrived), std::move(received));
  if (uv_prepare_init(loop, &wait->handle_) != 0) {
    delete wait;
    return nullptr;
  }
  wait->handle_.data = wait;
  uv_unref(reinterpret_cast<uv_handle_t*>(&wait->handle_));
  uv_prepare_start(&wait->handle_, beforeSleep);
  return wait;
}

void AnswerWait::stop() {
  // The handle lives inside the object, so the memory must last until libuv's close callback.
  uv_close(reinterpret_cast<uv_handle_t*>(&handle_),
           [](uv_handle_t* handle) { delete static_cast<AnswerWait*>(handle->data); });
}

void AnswerWait::beforeSleep(uv_prepare_t* handle) {
  auto& wait = *static_cast<AnswerWait*>(handle->data);
  if (!wait.sent_) return;
  wait.sent_ = false;
  // With 10 lines sent, 6 received still allows a look (10 > 10 is false); 5 does not.
  if (wait.sentLines_ > wait.received_() + kMostInFlight) return;
  if (!wait.backoff_.shouldLook()) return;
  wait.backoff_.looked(platform::concurrency::lookBeforeSleeping(
      std::chrono::microseconds(kLookTimeMicroseconds), wait.arrived_));
}

}  // namespace native_bridge_node
