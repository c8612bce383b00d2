// MethodDescriptor: one exposed function or effect: its published facts and its prepare.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <native_bridge/ArgumentsContainer.h>
#include <native_bridge/JSType.h>
#include <native_bridge/ParameterDescriptor.h>
#include <native_bridge/PreparedCall.h>

namespace native_bridge {

enum class MethodKind {
  kMethod = 1,  // "method": one request, one result or error
  kEffect,      // "effect": runs until stopped, reports started, ended or failed
};

const char* rawValue(MethodKind kind);
// The case whose text equals `text` exactly, or none.
std::optional<MethodKind> methodKindFromRawValue(std::string_view text);

// prepare decodes the arguments in parameter order and captures them; it starts no work. It
// returns PreparedCall::method for kMethod and PreparedCall::effect for kEffect, and may be called
// from any thread.
//
//   MethodDescriptor{
//       .name = "echo",
//       .kind = MethodKind::kMethod,
//       .documentation = "Returns its argument.",
//       .parameters = {{"value", jsTypeOf<std::string>(), false}},
//       .result = jsTypeOf<std::string>(),
//       .isThrowing = false,
//       .prepare = [](ArgumentsContainer& args) {
//         auto value = args.next<std::string>();
//         return PreparedCall::method([value](const ResultEncoder& out) { return out.encode(value);
//         });
//       }}
struct MethodDescriptor {
  std::string name;
  MethodKind kind = MethodKind::kMethod;
  std::optional<std::string> documentation;
  std::vector<ParameterDescriptor> parameters;
  JSType result = JSType::voidType();
  bool isThrowing = false;
  std::function<PreparedCall(ArgumentsContainer&)> prepare;
};

}  // namespace native_bridge
