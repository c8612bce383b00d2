// PreparedCall: what a function's prepare returns: the work of a call, or the body of an effect.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <variant>

#include <native_bridge/ResultEncoder.h>
#include <platform/concurrency/BlockingWorkPlaces.h>
#include <platform/concurrency/SerialQueue.h>

namespace native_bridge {

// The body of an effect. setUp: start() installs what the effect needs and returns its clean-up
// (which must not throw); the effect runs until stopped. run: body() is the effect; it runs until
// it returns or throws, or until a stop cancels its task.
class EffectBody {
 public:
  using Cleanup = std::function<void()>;
  using Start = std::function<Cleanup()>;
  using Body = std::function<void()>;

  static EffectBody setUp(Start start) { return EffectBody(std::move(start)); }
  static EffectBody run(Body body) { return EffectBody(std::move(body)); }

  bool isSetUp() const { return std::holds_alternative<Start>(body_); }
  const Start& start() const { return std::get<Start>(body_); }
  const Body& body() const { return std::get<Body>(body_); }

 private:
  explicit EffectBody(Start start) : body_(std::move(start)) {}
  explicit EffectBody(Body body) : body_(std::move(body)) {}
  std::variant<Start, Body> body_;
};

// A plain call's run takes the ResultEncoder and returns one complete JSON value (from
// encode() or encodeVoid()); it runs in the call's task and may throw.
//
// A blocking method is a call whose run is blocking work (decoding, reading a whole file) from
// start to end: its task starts only once it has a place of the process's blocking work
// (platform::concurrency::BlockingWorkPlaces), in the order the calls came, and holds that place
// until its answer is sent; runBlockingWork inside it runs its work at once, on the task's
// thread. A burst of such calls waits in line without a thread each. A call that is aborted, or
// whose channel closes, while it waits never runs and answers "AbortError" (one made
// runningCancelledOnAbort() runs instead: see there). Its run must not wait for other tasks that
// do blocking work: they would wait in line behind it, and a burst of such calls would hold
// every place while waiting for one.
//
// A call whose working set is large (a network's weights and frames, a whole matte run) waits
// for a place of places of its own, fewer than the process's (`places`), so that a burst of it
// is bounded by memory too; its runBlockingWork then runs in that place.
//
// A serial method is a call whose work belongs to a serial queue (the one executor of an X
// connection, say): its run is queued onto that queue and runs there, outside any task, in the
// order the calls came, and its answer is sent from there. A burst of such calls waits in the
// queue without a thread each, where a plain method would hold a thread while it waits for the
// queue. A call that is aborted, or whose channel closes, while it waits never runs, and an
// aborted one is answered "AbortError" at once; once it runs, it runs to its end. Its run may
// sync() onto its own queue (that runs at once) but must not wait for work queued after it.
class PreparedCall {
 public:
  using Run = std::function<std::string(const ResultEncoder&)>;
  using BlockingWorkPlaces = platform::concurrency::BlockingWorkPlaces;
  using SerialQueue = platform::concurrency::SerialQueue;

  // Where a method runs: in a task of the bridge's at once (neither set), in one once it has a
  // place of `places`, or on `queue`.
  struct Placement {
    BlockingWorkPlaces* places = nullptr;
    SerialQueue* queue = nullptr;
    // A blocking method taken out of line by an abort or a close runs, cancelled.
    bool runsCancelledOnAbort = false;
  };

  static PreparedCall method(Run run) { return PreparedCall(std::move(run), {}); }
  static PreparedCall blockingMethod(Run run,
                                     BlockingWorkPlaces& places = BlockingWorkPlaces::shared()) {
    return PreparedCall(std::move(run), {.places = &places});
  }
  static PreparedCall serialMethod(Run run, SerialQueue& queue) {
    return PreparedCall(std::move(run), {.queue = &queue});
  }
  static PreparedCall effect(EffectBody body) { return PreparedCall(std::move(body)); }

  // For a blocking method whose run answers its own cancellation (a search that resolves with
  // what it has found so far): aborted, or its channel closed, while it waits in line, it runs
  // at once in a task that starts cancelled, without a place, instead of answering
  // "AbortError". Its run must end quickly once cancelled.
  PreparedCall runningCancelledOnAbort() && {
    placement_.runsCancelledOnAbort = true;
    return std::move(*this);
  }

  bool isMethod() const { return std::holds_alternative<Run>(call_); }
  bool isBlocking() const { return placement_.places != nullptr; }
  bool isSerial() const { return placement_.queue != nullptr; }
  const Placement& placement() const { return placement_; }
  // The places a blocking method waits for; null for any other call.
  BlockingWorkPlaces* places() const { return placement_.places; }
  // The queue a serial method runs on; null for any other call.
  SerialQueue* queue() const { return placement_.queue; }
  const Run& run() const& { return std::get<Run>(call_); }
  const EffectBody& effectBody() const& { return std::get<EffectBody>(call_); }
  // Taken out of a prepared call that is done with.
  Run run() && { return std::move(std::get<Run>(call_)); }
  EffectBody effectBody() && { return std::move(std::get<EffectBody>(call_)); }

 private:
  PreparedCall(Run run, Placement placement) : call_(std::move(run)), placement_(placement) {}
  explicit PreparedCall(EffectBody body) : call_(std::move(body)) {}
  std::variant<Run, EffectBody> call_;
  Placement placement_;
};

}  // namespace native_bridge
