// JSType: what a value looks like to JavaScript, for parameters, results and the schema.
//
//   JSType::optional(JSType::array(JSType::string()))
//   JSType::named("Rect", [] { return JSTypeDefinition::structure({"Rect", std::nullopt, {...}});
//   })
//
// Descriptions are immutable and share their parts, so copies are cheap and any thread may read
// them. A named description holds only the means to build its definition; the registry calls
// it once per name.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <platform/json/Value.h>

namespace native_bridge {

class JSTypeDefinition;

class JSType {
 public:
  enum class Kind {
    kInstance = 1,
    kOptional,
    kArray,
    kRecord,
    kNamed,
    kCallback,
    kFunction,
    kString,
    kNumber,
    kBoolean,
    kBytes,
    kDate,
    kFloat32Array,
    kVoid,
    kAbortSignal,
  };

  static JSType instance(std::string className, std::vector<std::string> typeArguments,
                         std::string package);
  static JSType optional(JSType wrapped);
  static JSType array(JSType element);
  static JSType record(JSType value);
  static JSType named(std::string name, std::function<JSTypeDefinition()> definition);
  static JSType callback(JSType argument);
  static JSType function(JSType argument, JSType result);
  static JSType string() { return JSType(Kind::kString); }
  static JSType number() { return JSType(Kind::kNumber); }
  static JSType boolean() { return JSType(Kind::kBoolean); }
  static JSType bytes() { return JSType(Kind::kBytes); }
  static JSType date() { return JSType(Kind::kDate); }
  static JSType float32Array() { return JSType(Kind::kFloat32Array); }
  static JSType voidType() { return JSType(Kind::kVoid); }
  static JSType abortSignal() { return JSType(Kind::kAbortSignal); }

  Kind kind() const { return kind_; }

  // kInstance
  const std::string& className() const { return node_->name; }
  const std::vector<std::string>& typeArguments() const { return node_->typeArguments; }
  const std::string& package() const { return node_->package; }
  // kNamed
  const std::string& name() const { return node_->name; }
  JSTypeDefinition definition() const;
  // kOptional, kArray, kRecord: the inner type; kCallback and kFunction: the argument.
  const JSType& inner() const { return node_->types.at(0); }
  // kFunction
  const JSType& result() const { return node_->types.at(1); }

  // The type object of the schema: {"kind": ..., ...}.
  platform::json::Value toSchema() const;

 private:
  struct Node {
    std::string name;
    std::vector<std::string> typeArguments;
    std::string package;
    std::vector<JSType> types;
    std::function<JSTypeDefinition()> definition;
  };

  explicit JSType(Kind kind, std::shared_ptr<const Node> node = nullptr)
      : kind_(kind), node_(std::move(node)) {}

  Kind kind_;
  std::shared_ptr<const Node> node_;
};

// One member of a structure or of a tagged union's case.
struct FieldDescriptor {
  std::string name;
  JSType type;
  std::optional<std::string> documentation;
};

struct StructureDefinition {
  std::string name;
  std::optional<std::string> documentation;
  std::vector<FieldDescriptor> fields;
};

struct StringUnionDefinition {
  struct Member {
    std::string value;
    std::optional<std::string> documentation;
  };
  std::string name;
  std::optional<std::string> documentation;
  std::vector<Member> members;
};

struct TaggedUnionDefinition {
  struct Case {
    std::string name;
    std::optional<std::string> documentation;
    std::vector<FieldDescriptor> fields;
  };
  // The member of a tagged union's value that names its case.
  static constexpr const char* kDiscriminator = "type";

  std::string name;
  std::optional<std::string> documentation;
  std::vector<Case> cases;
};

// The definition of a named type: a structure, a string union or a tagged union.
class JSTypeDefinition {
 public:
  enum class Kind { kStructure = 1, kStringUnion, kTaggedUnion };

  static JSTypeDefinition structure(StructureDefinition definition);
  static JSTypeDefinition stringUnion(StringUnionDefinition definition);
  static JSTypeDefinition taggedUnion(TaggedUnionDefinition definition);

  Kind kind() const { return kind_; }
  const std::string& name() const;
  // REQUIRES: the matching kind.
  const StructureDefinition& asStructure() const { return *structure_; }
  const StringUnionDefinition& asStringUnion() const { return *stringUnion_; }
  const TaggedUnionDefinition& asTaggedUnion() const { return *taggedUnion_; }

  // The definition object of the schema's "types".
  platform::json::Value toSchema() const;

 private:
  explicit JSTypeDefinition(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::shared_ptr<const StructureDefinition> structure_;
  std::shared_ptr<const StringUnionDefinition> stringUnion_;
  std::shared_ptr<const TaggedUnionDefinition> taggedUnion_;
};

}  // namespace native_bridge
