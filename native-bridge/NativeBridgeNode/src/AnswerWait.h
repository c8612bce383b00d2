// AnswerWait: keeps the Node thread awake for a short while after it sent lines, so that the
// answers of quick calls need no wake-up of it.
#pragma once

#include <cstdint>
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
// looking. Nor does it look while more than kMostInFlight lines sent are not matched by lines
// received: many calls in flight answer in bursts anyway, and the sleep lets more answers
// gather for one delivery.
//
// Threads: every member on the Node thread of `env`; `arrived` and `received` are asked there
// too, and must be cheap: whether lines wait for the Node thread (an atomic load), and how many
// lines it was handed so far.
class AnswerWait {
 public:
  static constexpr auto kLookTimeMicroseconds = 50;
  static constexpr std::uint64_t kMostInFlight = 4;

  // Null when the loop of `env` cannot be had (the lines are then answered as before, with a
  // wake-up each).
  static AnswerWait* start(napi_env env, std::function<bool()> arrived,
                           std::function<std::uint64_t()> received);

  void sent() {
    sent_ = true;
    ++sentLines_;
  }
  // Closes the handle; the wait frees itself once libuv lets it go. Must be called before the
  // environment's loop is closed (at its cleanup at the latest).
  void stop();

 private:
  AnswerWait(std::function<bool()> arrived, std::function<std::uint64_t()> received)
      : arrived_(std::move(arrived)), received_(std::move(received)) {}
  static void beforeSleep(uv_prepare_t* handle);

  uv_prepare_t handle_{};
  std::function<bool()> arrived_;
  std::function<std::uint64_t()> received_;
  LookBackoff backoff_;
  std::uint64_t sentLines_ = 0;
  bool sent_ = false;  // since the last turn
};

}  // namespace native_bridge_node
