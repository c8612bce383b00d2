// InboundEnvelope: one inbound message read into what the connection has to do.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <native_bridge/Connection.h>
#include <native_bridge/PendingInvocation.h>
#include <native_bridge/PreparedCall.h>

namespace native_bridge {

struct InboundMessage {
  enum class Kind {
    kCall = 1,
    kCallFailed,
    kStartEffect,
    kEffectFailed,
    kStopEffect,
    kCallbackResult,
    kAbort,
    kIgnored,
  };

  Kind kind = Kind::kIgnored;
  std::int64_t id = 0;                                                  // calls and effects
  std::optional<PreparedCall::Run> run;                                 // kCall
  PreparedCall::Placement placement;                                    // kCall: where it runs
  std::vector<std::shared_ptr<detail::AbortSignalState>> abortSignals;  // kCall
  std::optional<EffectBody> body;                                       // kStartEffect
  std::exception_ptr error;                                             // k*Failed
  std::shared_ptr<PendingInvocation> pending;                           // kCallbackResult
  std::optional<PendingInvocation::Outcome> outcome;                    // kCallbackResult
  std::string signalId;                                                 // kAbort
};

struct InboundEnvelope {
  InboundMessage message;

  // Reads one message (UTF-8 JSON text) through `connection`'s decoder. Throws what makes the
  // message unreadable as a whole (no id to answer): not JSON, no string "t", an unknown kind,
  // a missing or mistyped id, method, invocationId or signalId.
  static InboundEnvelope read(Connection& connection, std::string_view data);
};

}  // namespace native_bridge
