/*
 * Indexes the methods of all groups by qualified name and gathers the named types their signatures
 * reach, both at construction. Lookups and the schema text then only read what was gathered. The
 * registry keeps pointers to the groups and to the methods inside them, so the groups must outlive
 * it and their method lists must not change.
 */
#include <native_bridge/GroupRegistry.h>

#include <cstdlib>

#include <platform/json/Writer.h>

namespace native_bridge {

using platform::json::Array;
using platform::json::Object;
using platform::json::Value;

GroupRegistry::GroupRegistry(std::vector<const GroupDescriptor*> groups)
    : groups_(std::move(groups)) {
  // Shared by all groups, so a type used in several of them is listed once.
  std::map<std::string, bool, std::less<>> seen;
  for (const GroupDescriptor* group : groups_) {
    for (const MethodDescriptor& method : group->methods) {
      std::string qualified = group->name + "." + method.name;
      // Two methods with one qualified name end the process at construction. The joined name is
      // what counts: group "a" with method "b.c" collides with group "a.b" with method "c".
      if (!methodsByName_.emplace(qualified, &method).second) std::abort();
      for (const ParameterDescriptor& parameter : method.parameters) collect(parameter.type, seen);
      collect(method.result, seen);
    }
  }
}

// Gives null for an unknown name, which the caller has to check; the message reader turns it into
// an unknownMethod error.
const MethodDescriptor* GroupRegistry::find(std::string_view qualifiedName) const {
  auto it = methodsByName_.find(qualifiedName);
  return it == methodsByName_.end() ? nullptr : it->second;
}

// Walks a type depth first and adds each named type on its first meeting, ahead of the types its
// own fields use.
void GroupRegistry::collect(const JSType& type, std::map<std::string, bool, std::less<>>& seen) {
  switch (type.kind()) {
    case JSType::Kind::kOptional:
    case JSType::Kind::kArray:
    case JSType::Kind::kRecord:
    case JSType::Kind::kCallback:
      collect(type.inner(), seen);
      return;
    case JSType::Kind::kFunction:
      collect(type.inner(), seen);
      collect(type.result(), seen);
      return;
    case JSType::Kind::kNamed: {
      // The name is marked before the fields are walked. A structure Node with a field of type
      // optional Node comes back here, finds its name and stops; marking it later would recurse
      // without end. Of two definitions under one name, the first met is kept.
      if (!seen.emplace(type.name(), true).second) return;
      JSTypeDefinition definition = type.definition();
      namedTypes_.push_back({type.name(), definition});
      switch (definition.kind()) {
        case JSTypeDefinition::Kind::kStructure:
          for (const auto& field : definition.asStructure().fields) collect(field.type, seen);
          break;
        // Members of a string union are plain values and lead to no further types.
        case JSTypeDefinition::Kind::kStringUnion:
          break;
        case JSTypeDefinition::Kind::kTaggedUnion:
          for (const auto& unionCase : definition.asTaggedUnion().cases) {
            for (const auto& field : unionCase.fields) collect(field.type, seen);
          }
          break;
      }
      return;
    }
    // The remaining kinds hold no JSType to follow.
    default:
      return;
  }
}

std::string GroupRegistry::schemaJSON() const {
  Array groups;
  for (const GroupDescriptor* group : groups_) {
    Array methods;
    for (const MethodDescriptor& method : group->methods) {
      Array parameters;
      for (const ParameterDescriptor& parameter : method.parameters) {
        parameters.emplace_back(Object{{"name", parameter.name},
                                       {"type", parameter.type.toSchema()},
                                       {"hasDefaultValue", parameter.hasDefaultValue}});
      }
      Object object{{"name", method.name}, {"kind", rawValue(method.kind)}};
      // Without documentation the member is left out, not written as null.
      if (method.documentation) object.set("documentation", *method.documentation);
      object.set("parameters", std::move(parameters));
      object.set("result", method.result.toSchema());
      object.set("isThrowing", method.isThrowing);
      methods.emplace_back(std::move(object));
    }
    Object object{{"name", group->name}};
    if (group->documentation) object.set("documentation", *group->documentation);
    object.set("isolation", rawValue(group->isolation));
    object.set("methods", std::move(methods));
    groups.emplace_back(std::move(object));
  }
  Array types;
  // Signatures above refer to named types by name alone; this list is where a reader finds their
  // definitions.
  for (const NamedType& type : namedTypes_) types.push_back(type.definition.toSchema());
  Value document = Object{
      {"version", kSchemaVersion}, {"groups", std::move(groups)}, {"types", std::move(types)}};
  // Sorted keys make the text independent of the order in which members were set; the arrays keep
  // theirs.
  return platform::json::write(document,
                               {.prettyPrinted = true, .sortedKeys = true, .escapeSlashes = false});
}

}  // namespace native_bridge
