#include "InboundEnvelope.h"

#include <platform/json/Decoder.h>
#include <platform/json/Parser.h>

#include <native_bridge/GroupRegistry.h>
#include <native_bridge/JSError.h>
#include <native_bridge/NativeBridgeError.h>

namespace native_bridge {

using platform::json::Decoder;
using platform::json::KeyedDecodingContainer;

namespace {
void readCallOrEffect(Connection& connection, const KeyedDecodingContainer& message,
                      DecodingContext& context, bool isCall, InboundMessage& out) {
  out.id = message.decode<std::int64_t>("id");
  std::string method = message.decode<std::string>("method");
  out.kind = isCall ? InboundMessage::Kind::kCallFailed : InboundMessage::Kind::kEffectFailed;
  try {
    const MethodDescriptor* descriptor = connection.registry().find(method);
    if (descriptor == nullptr) throw NativeBridgeError::unknownMethod(method);
    if (isCall && descriptor->kind == MethodKind::kEffect) {
      throw NativeBridgeError::notAMethod(method);
    }
    if (!isCall && descriptor->kind == MethodKind::kMethod) {
      throw NativeBridgeError::notAnEffect(method);
    }
    ArgumentsContainer arguments(message.nestedUnkeyedContainer("args"));
    PreparedCall prepared = descriptor->prepare(arguments);
    if (prepared.isMethod() != isCall) {
      throw NativeBridgeError::unexpectedValue(method + " prepared the wrong kind of call");
    }
    if (isCall) {
      out.kind = InboundMessage::Kind::kCall;
      out.run = prepared.run();
      out.abortSignals = std::move(context.abortSignals);
    } else {
      out.kind = InboundMessage::Kind::kStartEffect;
      out.body = prepared.effectBody();
    }
  } catch (...) {
    out.error = std::current_exception();
  }
}
}  // namespace

InboundEnvelope InboundEnvelope::read(Connection& connection, std::string_view data) {
  platform::json::Value value = platform::json::parse(data);
  DecodingContext context;
  platform::json::DecodeOptions options = connection.makeDecodeOptions(&context);
  Decoder decoder(value, options);
  if (decoder.userInfo().get<Connection>(kConnectionKey) == nullptr) {
    throw NativeBridgeError::unexpectedValue("a bridge value decoded outside of a connection");
  }
  KeyedDecodingContainer message = decoder.container();
  std::string t = message.decode<std::string>("t");

  InboundEnvelope envelope;
  InboundMessage& out = envelope.message;
  if (t == "call" || t == "startEffect") {
    readCallOrEffect(connection, message, context, t == "call", out);
  } else if (t == "stopEffect") {
    out.kind = InboundMessage::Kind::kStopEffect;
    out.id = message.decode<std::int64_t>("id");
  } else if (t == "callbackResult") {
    auto invocationId = message.decode<std::int64_t>("invocationId");
    out.pending = connection.takePendingInvocation(invocationId);
    if (!out.pending) return envelope;  // ignored: answered already, or never asked
    out.kind = InboundMessage::Kind::kCallbackResult;
    try {
      if (message.contains("error")) {
        out.outcome = std::make_exception_ptr(message.decode<JSError>("error"));
      } else {
        out.outcome = out.pending->decodeValue()(message);
      }
    } catch (...) {
      out.outcome = std::current_exception();
    }
  } else if (t == "abort") {
    out.kind = InboundMessage::Kind::kAbort;
    out.signalId = message.decode<std::string>("signalId");
  } else {
    throw NativeBridgeError::unexpectedValue("message kind " + t);
  }
  return envelope;
}

}  // namespace native_bridge
