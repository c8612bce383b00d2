#include "InboundEnvelope.h"

#include "NulInArguments.h"

#include <cstdint>
#include <optional>

#include <platform/json/Decoder.h>
#include <platform/json/Parser.h>
#include <platform/json/PlainMembers.h>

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

// Reads the method and arguments of a call or effect whose id is read already. `args` is the
// decoder of the "args" member, or none when the message has no such member.
void readMethodAndArguments(Connection& connection, const std::string& method, const Decoder* args,
                            const KeyedDecodingContainer* message, DecodingContext& context,
                            bool isCall, InboundMessage& out) {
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
    platform::json::UnkeyedDecodingContainer container =
        args != nullptr ? args->unkeyedContainer() : message->nestedUnkeyedContainer("args");
    // Before any argument is decoded: a NUL would cut a path short at the system call.
    detail::refuseNulInArguments(args->value(), container.codingPath());
    ArgumentsContainer arguments(std::move(container));
    PreparedCall prepared = descriptor->prepare(arguments);
    if (prepared.isMethod() != isCall) {
      throw NativeBridgeError::unexpectedValue(method + " prepared the wrong kind of call");
    }
    if (isCall) {
      out.kind = InboundMessage::Kind::kCall;
      out.placement = prepared.placement();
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

void readCallOrEffect(Connection& connection, const KeyedDecodingContainer& message,
                      DecodingContext& context, bool isCall, InboundMessage& out) {
  out.id = readId(message, "id");
  std::string method = readString(message, "method");
  std::optional<Decoder> args;
  if (message.contains("args")) args = message.superDecoder("args");
  readMethodAndArguments(connection, method, args ? &*args : nullptr, &message, context, isCall,
                         out);
}

// A call as clients write it: {"t":"call","id":<integer>,"method":"<plain text>","args":<JSON>},
// members in this order, no blanks, a method name without escapes. Such a call is read without
// parsing the envelope: only the arguments are parsed. Anything else (other members, blanks,
// escapes, a number that is not a plain integer, arguments that do not parse on their own) gives
// false, and the message is read in full, so it is read and refused exactly as before.
constexpr std::string_view kCallHead = R"({"t":"call","id":)";
constexpr std::string_view kMethodHead = R"(,"method":")";
constexpr std::string_view kArgsHead = R"(","args":)";

bool readPlainCall(Connection& connection, const platform::json::DecodeOptions& options,
                   std::string_view data, DecodingContext& context, InboundMessage& out) {
  if (!data.starts_with(kCallHead) || !data.ends_with('}')) return false;
  std::size_t at = kCallHead.size();
  bool negative = at < data.size() && data[at] == '-';
  if (negative) ++at;
  std::size_t digitsStart = at;
  std::uint64_t magnitude = 0;
  while (at < data.size() && data[at] >= '0' && data[at] <= '9') {
    if (at - digitsStart == 18) return false;  // 19 digits or more: leave it to the decoder
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(data[at] - '0');
    ++at;
  }
  std::size_t digits = at - digitsStart;
  if (digits == 0 || (digits > 1 && data[digitsStart] == '0')) return false;
  if (data.substr(at, kMethodHead.size()) != kMethodHead) return false;
  at += kMethodHead.size();
  std::size_t methodStart = at;
  while (at < data.size() && data[at] != '"') {
    unsigned char c = static_cast<unsigned char>(data[at]);
    if (c < 0x20 || c > 0x7E || c == '\\') return false;
    ++at;
  }
  std::string_view method = data.substr(methodStart, at - methodStart);
  if (data.substr(at, kArgsHead.size()) != kArgsHead) return false;
  at += kArgsHead.size();
  std::string_view argsText = data.substr(at, data.size() - 1 - at);
  platform::json::Value args;
  try {
    args = platform::json::parse(argsText);
  } catch (const platform::json::Error&) {
    return false;
  }
  if (!args.isArray() && !args.isNull()) {
    // Not arguments: the full reading gives the failure, with its place in the message.
    return false;
  }
  out.id = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  Decoder decoder(args, options,
                  platform::json::CodingPath{platform::json::CodingKey::named("args")});
  readMethodAndArguments(connection, std::string(method), &decoder, nullptr, context, true, out);
  return true;
}
// A call or effect start nested too deeply to parse whose t, id and method are plain members
// is answered with an error naming the depth, rather than never; anything else stays
// unreadable. True when `out` holds that answer.
bool readCallTooDeep(const platform::json::DecodeOptions& options, std::string_view data,
                     InboundMessage& out) {
  std::optional<platform::json::PlainMembers> plain = platform::json::readPlainMembers(data);
  if (!plain || plain->depth <= platform::json::kMaxDepth) return false;
  try {
    platform::json::Value members(std::move(plain->members));
    Decoder decoder(members, options);
    KeyedDecodingContainer message = decoder.container();
    const std::string t = readString(message, "t");
    if (t != "call" && t != "startEffect") return false;
    const std::int64_t id = readId(message, "id");
    readString(message, "method");
    out.kind =
        t == "call" ? InboundMessage::Kind::kCallFailed : InboundMessage::Kind::kEffectFailed;
    out.id = id;
  } catch (const platform::json::Error&) {
    return false;
  }
  out.error = std::make_exception_ptr(platform::json::Error::dataCorrupted(
      {{},
       "The message nests deeper than " + std::to_string(platform::json::kMaxDepth) +
           " levels, more than can be read"}));
  return true;
}
}  // namespace

InboundEnvelope InboundEnvelope::read(Connection& connection, std::string_view data) {
  // The connection's own context and options serve every message; the signals a message leaves
  // in the context go with it.
  DecodingContext& context = connection.readContext_;
  struct ContextReset {
    DecodingContext& context;
    ~ContextReset() { context.abortSignals.clear(); }
  } reset{context};
  context.abortSignals.clear();

  InboundEnvelope envelope;
  InboundMessage& out = envelope.message;
  if (readPlainCall(connection, connection.readOptions_, data, context, out)) return envelope;

  platform::json::Value value;
  try {
    value = platform::json::parse(data);
  } catch (const platform::json::Error&) {
    if (readCallTooDeep(connection.readOptions_, data, out)) return envelope;
    throw;
  }
  Decoder decoder(value, connection.readOptions_);
  KeyedDecodingContainer message = decoder.container();
  std::string t = readString(message, "t");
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
