/*
 * Describes JavaScript types as trees and turns them into schema JSON. The factories put a type's
 * parts into a shared node, and toSchema walks the tree by kind. A named type holds a function
 * that gives its definition, and its schema is just the name, so types may refer to themselves.
 * The definition itself is a JSTypeDefinition, which carries one of three payloads and writes its
 * own schema, going back to JSType for the types of its fields.
 */
#include <native_bridge/JSType.h>

namespace native_bridge {

using platform::json::Array;
using platform::json::Object;
using platform::json::Value;

// Type arguments are strings, not JSType values, so GroupRegistry does not search them for named
// types.
JSType JSType::instance(std::string className, std::vector<std::string> typeArguments,
                        std::string package) {
  auto node = std::make_shared<Node>();
  node->name = std::move(className);
  node->typeArguments = std::move(typeArguments);
  node->package = std::move(package);
  return JSType(Kind::kInstance, std::move(node));
}

// The wrapped type is the node's single entry in types; array, record and callback store theirs
// the same way, and only the kind tells them apart.
JSType JSType::optional(JSType wrapped) {
  auto node = std::make_shared<Node>();
  node->types.push_back(std::move(wrapped));
  return JSType(Kind::kOptional, std::move(node));
}

JSType JSType::array(JSType element) {
  auto node = std::make_shared<Node>();
  node->types.push_back(std::move(element));
  return JSType(Kind::kArray, std::move(node));
}

JSType JSType::record(JSType value) {
  auto node = std::make_shared<Node>();
  node->types.push_back(std::move(value));
  return JSType(Kind::kRecord, std::move(node));
}

// The function is stored, not called. A recursive type could not be built if its definition were
// needed here.
JSType JSType::named(std::string name, std::function<JSTypeDefinition()> definition) {
  auto node = std::make_shared<Node>();
  node->name = std::move(name);
  node->definition = std::move(definition);
  return JSType(Kind::kNamed, std::move(node));
}

JSType JSType::callback(JSType argument) {
  auto node = std::make_shared<Node>();
  node->types.push_back(std::move(argument));
  return JSType(Kind::kCallback, std::move(node));
}

// The order is fixed: the argument comes first and the result second, as nothing else marks which
// is which.
JSType JSType::function(JSType argument, JSType result) {
  auto node = std::make_shared<Node>();
  node->types.push_back(std::move(argument));
  node->types.push_back(std::move(result));
  return JSType(Kind::kFunction, std::move(node));
}

// Meant for named types, the one kind whose factory sets the function. It runs again on each call
// and nothing is cached, so a caller that needs the definition more than once should hold on to
// the result.
JSTypeDefinition JSType::definition() const { return node_->definition(); }

// Recurses through the parts: an optional array of strings gives
// {"kind":"optional","wrapped":{"kind":"array","element":{"kind":"string"}}}. The recursion ends
// at kinds without parts and at named types.
Value JSType::toSchema() const {
  Object out;
  switch (kind_) {
    case Kind::kInstance: {
      out.set("kind", "instance");
      out.set("className", className());
      Array arguments;
      for (const auto& argument : typeArguments()) arguments.emplace_back(argument);
      out.set("typeArguments", std::move(arguments));
      out.set("package", package());
      break;
    }
    case Kind::kOptional:
      out.set("kind", "optional");
      out.set("wrapped", inner().toSchema());
      break;
    case Kind::kArray:
      out.set("kind", "array");
      out.set("element", inner().toSchema());
      break;
    case Kind::kRecord:
      out.set("kind", "record");
      out.set("value", inner().toSchema());
      break;
    // Only the name is written. Expanding the definition here would never end for a type that
    // contains itself; GroupRegistry::schemaJSON lists the definitions separately.
    case Kind::kNamed:
      out.set("kind", "named");
      out.set("name", name());
      break;
    case Kind::kCallback:
      out.set("kind", "callback");
      out.set("argument", inner().toSchema());
      break;
    case Kind::kFunction:
      out.set("kind", "function");
      out.set("argument", inner().toSchema());
      out.set("result", result().toSchema());
      break;
    // From here on the kinds have no parts, and the "kind" member says everything.
    case Kind::kString:
      out.set("kind", "string");
      break;
    case Kind::kNumber:
      out.set("kind", "number");
      break;
    case Kind::kBoolean:
      out.set("kind", "boolean");
      break;
    case Kind::kBytes:
      out.set("kind", "bytes");
      break;
    case Kind::kDate:
      out.set("kind", "date");
      break;
    case Kind::kFloat32Array:
      out.set("kind", "float32Array");
      break;
    case Kind::kVoid:
      out.set("kind", "void");
      break;
    case Kind::kAbortSignal:
      out.set("kind", "abortSignal");
      break;
  }
  return out;
}

// Sets the one payload pointer that belongs to the kind; name() and toSchema() choose by kind and
// follow that pointer unchecked. The payload is const, so copies of the definition can share it.
JSTypeDefinition JSTypeDefinition::structure(StructureDefinition definition) {
  JSTypeDefinition out(Kind::kStructure);
  out.structure_ = std::make_shared<const StructureDefinition>(std::move(definition));
  return out;
}

JSTypeDefinition JSTypeDefinition::stringUnion(StringUnionDefinition definition) {
  JSTypeDefinition out(Kind::kStringUnion);
  out.stringUnion_ = std::make_shared<const StringUnionDefinition>(std::move(definition));
  return out;
}

// Kind and payload have to agree here too: a kTaggedUnion without taggedUnion_ would make name()
// follow a null pointer.
JSTypeDefinition JSTypeDefinition::taggedUnion(TaggedUnionDefinition definition) {
  JSTypeDefinition out(Kind::kTaggedUnion);
  out.taggedUnion_ = std::make_shared<const TaggedUnionDefinition>(std::move(definition));
  return out;
}

const std::string& JSTypeDefinition::name() const {
  switch (kind_) {
    case Kind::kStructure:
      return structure_->name;
    case Kind::kStringUnion:
      return stringUnion_->name;
    // Leaves the switch for the return below, so that the function ends in a return whatever the
    // kind.
    case Kind::kTaggedUnion:
      break;
  }
  return taggedUnion_->name;
}

namespace {
// Absent documentation leaves no member at all.
void setDocumentation(Object& out, const std::optional<std::string>& documentation) {
  if (documentation) out.set("documentation", *documentation);
}

// Serves both structures and the cases of a tagged union, so fields look alike in the two. Their
// declared order is kept.
Array fieldsSchema(const std::vector<FieldDescriptor>& fields) {
  Array out;
  for (const auto& field : fields) {
    Object object;
    object.set("name", field.name);
    // A field of a named type gives a reference by name, which keeps this from recursing into
    // other definitions.
    object.set("type", field.type.toSchema());
    setDocumentation(object, field.documentation);
    out.emplace_back(std::move(object));
  }
  return out;
}
}  // namespace

// Writes this definition in full, but named types used in its fields stay references. A string
// union with the undocumented member "north" gets {"value":"north"} in its members.
Value JSTypeDefinition::toSchema() const {
  Object out;
  switch (kind_) {
    case Kind::kStructure:
      out.set("kind", "structure");
      out.set("name", structure_->name);
      setDocumentation(out, structure_->documentation);
      out.set("fields", fieldsSchema(structure_->fields));
      break;
    case Kind::kStringUnion: {
      out.set("kind", "stringUnion");
      out.set("name", stringUnion_->name);
      setDocumentation(out, stringUnion_->documentation);
      Array members;
      for (const auto& member : stringUnion_->members) {
        Object object;
        object.set("value", member.value);
        setDocumentation(object, member.documentation);
        members.emplace_back(std::move(object));
      }
      out.set("members", std::move(members));
      break;
    }
    case Kind::kTaggedUnion: {
      out.set("kind", "taggedUnion");
      out.set("name", taggedUnion_->name);
      setDocumentation(out, taggedUnion_->documentation);
      // The same constant for each tagged union, written out so that a reader of the schema need
      // not know it.
      out.set("discriminator", TaggedUnionDefinition::kDiscriminator);
      Array cases;
      for (const auto& unionCase : taggedUnion_->cases) {
        Object object;
        object.set("name", unionCase.name);
        setDocumentation(object, unionCase.documentation);
        // A case without fields still gets an empty array.
        object.set("fields", fieldsSchema(unionCase.fields));
        cases.emplace_back(std::move(object));
      }
      out.set("cases", std::move(cases));
      break;
    }
  }
  return out;
}

}  // namespace native_bridge
