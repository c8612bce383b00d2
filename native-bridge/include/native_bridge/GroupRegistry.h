// GroupRegistry: the exposed groups of one process, their functions by name, and the schema.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <native_bridge/GroupDescriptor.h>
#include <native_bridge/JSType.h>

namespace native_bridge {

// Built once from the ordered group list and never changed, so any thread may read it without a
// lock. Construction builds every reachable named type's definition exactly once.
class GroupRegistry {
 public:
  static constexpr int kSchemaVersion = 1;

  struct NamedType {
    std::string name;
    JSTypeDefinition definition;
  };

  // A qualified name declared twice is a programming error: the process stops (std::abort).
  explicit GroupRegistry(std::vector<const GroupDescriptor*> groups);

  const std::vector<const GroupDescriptor*>& groups() const { return groups_; }
  // Every named type reached from parameters and results, in the order first met.
  const std::vector<NamedType>& namedTypes() const { return namedTypes_; }
  // "<group>.<function>", exactly as sent; nullptr when there is none.
  const MethodDescriptor* find(std::string_view qualifiedName) const;

  // The schema document: indented JSON, sorted keys, "/" unescaped. Throws platform::json::Error
  // when the writer refuses it.
  std::string schemaJSON() const;

 private:
  void collect(const JSType& type, std::map<std::string, bool, std::less<>>& seen);

  std::vector<const GroupDescriptor*> groups_;
  std::vector<NamedType> namedTypes_;
  std::map<std::string, const MethodDescriptor*, std::less<>> methodsByName_;
};

}  // namespace native_bridge
