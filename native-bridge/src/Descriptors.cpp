// Raw values of the descriptor enumerations.
#include <native_bridge/GroupDescriptor.h>
#include <native_bridge/MethodDescriptor.h>

namespace native_bridge {

// Any kind other than kEffect reads as "method".
const char* rawValue(MethodKind kind) { return kind == MethodKind::kEffect ? "effect" : "method"; }

// Matches the exact, case-sensitive spellings rawValue writes, so both must change together;
// "Effect" or an empty text gives nullopt.
std::optional<MethodKind> methodKindFromRawValue(std::string_view text) {
  if (text == "method") return MethodKind::kMethod;
  if (text == "effect") return MethodKind::kEffect;
  return std::nullopt;
}

const char* rawValue(GroupIsolation isolation) {
  return isolation == GroupIsolation::kDedicatedProcess ? "dedicatedProcess" : "shared";
}

// Unknown text gives nullopt rather than falling back to kShared, so the caller decides what to
// do.
std::optional<GroupIsolation> groupIsolationFromRawValue(std::string_view text) {
  if (text == "shared") return GroupIsolation::kShared;
  if (text == "dedicatedProcess") return GroupIsolation::kDedicatedProcess;
  return std::nullopt;
}

}  // namespace native_bridge
