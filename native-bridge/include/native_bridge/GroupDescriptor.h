// GroupDescriptor: one exposed group of functions, and the ExposedGroup concept behind it.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <native_bridge/MethodDescriptor.h>

namespace native_bridge {

enum class GroupIsolation {
  kShared = 1,        // "shared": served by the one long-lived service process
  kDedicatedProcess,  // "dedicatedProcess": the application starts a process per call
};

const char* rawValue(GroupIsolation isolation);
std::optional<GroupIsolation> groupIsolationFromRawValue(std::string_view text);

// name: the group type's name with its first letter lowered ("cursorAnalysis"). methods keep
// their declaration order in the schema.
struct GroupDescriptor {
  std::string name;
  std::optional<std::string> documentation;
  GroupIsolation isolation = GroupIsolation::kShared;
  std::vector<MethodDescriptor> methods;
};

// A feature group: a type with a static exposedGroup() that builds its descriptor once (a
// function-local static) and returns the same object from then on.
//
//   struct Windows {
//     static const GroupDescriptor& exposedGroup() {
//       static const GroupDescriptor group{"windows", "Lists windows.", GroupIsolation::kShared,
//                                          {listCapturableWindows(), ...}};
//       return group;
//     }
//   };
template <class T>
concept ExposedGroup = requires {
  { T::exposedGroup() } -> std::same_as<const GroupDescriptor&>;
};

// The descriptors of group types, in order: GroupRegistry(exposedGroups<Windows, Images>()).
template <ExposedGroup... Groups>
std::vector<const GroupDescriptor*> exposedGroups() {
  return {&Groups::exposedGroup()...};
}

}  // namespace native_bridge
