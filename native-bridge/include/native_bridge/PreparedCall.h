// PreparedCall: what a function's prepare returns: the work of a call, or the body of an effect.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <variant>

#include <native_bridge/ResultEncoder.h>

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
class PreparedCall {
 public:
  using Run = std::function<std::string(const ResultEncoder&)>;

  static PreparedCall method(Run run) { return PreparedCall(std::move(run)); }
  static PreparedCall effect(EffectBody body) { return PreparedCall(std::move(body)); }

  bool isMethod() const { return std::holds_alternative<Run>(call_); }
  const Run& run() const& { return std::get<Run>(call_); }
  const EffectBody& effectBody() const& { return std::get<EffectBody>(call_); }
  // Taken out of a prepared call that is done with.
  Run run() && { return std::move(std::get<Run>(call_)); }
  EffectBody effectBody() && { return std::move(std::get<EffectBody>(call_)); }

 private:
  explicit PreparedCall(Run run) : call_(std::move(run)) {}
  explicit PreparedCall(EffectBody body) : call_(std::move(body)) {}
  std::variant<Run, EffectBody> call_;
};

}  // namespace native_bridge
