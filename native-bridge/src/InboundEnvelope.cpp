#include "InboundEnvelope.h"

#include "NulInArguments.h"

#include <platform/json/Decoder.h>
#include <platform/json/Parser.h>

#include <native_bridge/EchoedText.h>
#include <native_bridge/GroupRegistry.h>
#include <native_bridge/JSError.h>
#include <native_bridge/NativeBridgeError.h>

namespace native_bridge {

using platform::json::Decoder;
using platform::json::KeyedDecodingContainer;

namespace {
// The members every message has are read straight from the value when they have their usual
// type; anything else goes through the decoder, which gives the failure.
std::int64_t readId(const KeyedDecodingContainer& message, std::string_view key) {
  const platform::json::Value* member = message.object().find(key);
  if (member != nullptr && member->kind() == platform::json::Value::Kind::kInt) {
    return member->asInt();
  }
  return message.decode<std::int64_t>(key);
}

std::string readString(const KeyedDecodingContainer& message, std::string_view key) {
  const platform::json::Value* member = message.object().find(key);
  if (member != nullptr && member->isString()) return member->asString();
  return message.decode<std::string>(key);
}

void readCallOrEffect(Connection& connection, const KeyedDecodingContainer& message,
                      DecodingContext& context, bool isCall, InboundMessage& out) {
  out.id = readId(message, "id");
  std::string method = readString(message, "method");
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
    platform::json::UnkeyedDecodingContainer args = message.nestedUnkeyedContainer("args");
    // Before any argument is decoded: a NUL would cut a path short at the system call.
    detail::refuseNulInArguments(*message.object().find("args"), args.codingPath());
    ArgumentsContainer arguments(std::move(args));
    PreparedCall prepared = descriptor->prepare(arguments);
    if (prepared.isMethod() != isCall) {
      throw NativeBridgeError::unexpectedValue(method + " prepared the wrong kind of call");
    }
    if (isCall) {
      out.kind = InboundMessage::Kind::kCall;
      out.run = std::move(prepared).run();
      out.abortSignals = std::move(context.abortSignals);
    } else {
      out.kind = InboundMessage::Kind::kStartEffect;
      out.body = std::move(prepared).effectBody();
    }
  } catch (...) {
    out.error = std::current_exception();
  }
}
}  // namespace

InboundEnvelope InboundEnvelope::read(Connection& connection, std::string_view data) {
  platform::json::Value value = platform::json::parse(data);
  // The connection's own context and options serve every message; the signals a message leaves
  // in the context go with it.
  DecodingContext& context = connection.readContext_;
  struct ContextReset {
    DecodingContext& context;
    ~ContextReset() { context.abortSignals.clear(); }
  } reset{context};
  context.abortSignals.clear();
  Decoder decoder(value, connection.readOptions_);
  KeyedDecodingContainer message = decoder.container();
  std::string t = readString(message, "t");

  InboundEnvelope envelope;
  InboundMessage& out = envelope.message;
  if (t == "call" || t == "startEffect") {
    readCallOrEffect(connection, message, context, t == "call", out);
  } else if (t == "stopEffect") {
    out.kind = InboundMessage::Kind::kStopEffect;
    out.id = readId(message, "id");
  } else if (t == "callbackResult") {
    auto invocationId = readId(message, "invocationId");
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
    throw NativeBridgeError::unexpectedValue("message kind " + echoedText(t));
  }
  return envelope;
}

}  // namespace native_bridge
