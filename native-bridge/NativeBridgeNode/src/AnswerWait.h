// AnswerWait: keeps the Node thread awake for a short while after it sent lines, so that the
// answers of quick calls need no wake-up of it.
#pragma once

#include <functional>

#include <node_api.h>
#include <uv.h>

#include <native_bridge_node/LookBackoff.h>

namespace native_bridge_node {

// A thread woken from its sleep in the event loop takes several microseconds to run again, as
// long as a quick call takes from its line to its answer. So, when the event loop is about to
// sleep (a libuv prepare handle, which keeps no loop alive) and lines were sent since it last
// did, the Node thread looks for an answer for up to kLookTime first; once one has come, the
// loop finds its wake-up already given and goes on at once. A loop turn that sent nothing costs
// no look; while answers take longer than a look, the looks grow rare (LookBackoff), so that
// an event loop turning fast, each turn sending a call that takes long, does not spend its time
// looking.
//
// Threads: every member on the Node thread of `env`; `arrived` is asked there too, and must be
// cheap (an atomic load).
class AnswerWait {
 public:
  static constexpr auto kLookTimeMicroseconds = 50;

  // Null when the loop of `env` cannot be had (the lines are then answered as before, with a
  // wake-up each).
  static AnswerWait* start(napi_env env, std::function<bool()> arrived);

  void sent() { sent_ = true; }
  // Closes the handle; the wait frees itself once libuv lets it go. Must be called before the
  // environment's loop is closed (at its cleanup at the latest).
  void stop();

 private:
  explicit AnswerWait(std::function<bool()> arrived) : arrived_(std::move(arrived)) {}
  static void beforeSleep(uv_prepare_t* handle);

  uv_prepare_t handle_{};
  std::function<bool()> arrived_;
  LookBackoff backoff_;
  bool sent_ = false;
};

}  // namespace native_bridge_node
