/*
 * Checks the registry from both ends: lookup by qualified name, and the JSON schema it writes for
 * its groups and their named types. Some tests use the shared test groups, so their expectations
 * depend on the order in which those groups declare methods and types. Others build small
 * descriptors by hand to reach one rule at a time, such as building a definition once or refusing
 * a duplicate name.
 */
#include <native_bridge/GroupRegistry.h>

#include <gtest/gtest.h>

#include <platform/json/Parser.h>

#include "TestGroups.h"

namespace native_bridge {
namespace {

using platform::json::Value;

// The last {} leaves prepare an empty std::function, so these descriptors serve for registration
// and lookup but must not be called.
MethodDescriptor plain(std::string name, JSType result = JSType::voidType()) {
  return {std::move(name), MethodKind::kMethod, std::nullopt, {}, std::move(result), false, {}};
}

TEST(GroupRegistry, EmptyRegistryPublishesAnEmptySchema) {
  GroupRegistry registry({});
  Value schema = platform::json::parse(registry.schemaJSON());
  EXPECT_EQ(schema, Value(platform::json::Object{{"version", 1},
                                                 {"groups", platform::json::Array{}},
                                                 {"types", platform::json::Array{}}}));
  EXPECT_EQ(registry.find("tests.echo"), nullptr);
}

TEST(GroupRegistry, FindsFunctionsByTheirExactQualifiedName) {
  GroupRegistry registry(exposedGroups<testing::Tests, testing::Isolated>());
  ASSERT_NE(registry.find("tests.echo"), nullptr);
  EXPECT_EQ(registry.find("tests.echo")->name, "echo");
  EXPECT_EQ(registry.find("isolated.shape")->name, "shape");
  // In turn: a name cut short, another case, a trailing space, no group, and a group without a
  // method. A lookup that trimmed, folded case or matched prefixes would find one of them.
  for (const char* missing : {"tests.ech", "Tests.echo", "tests.echo ", "echo", "tests."}) {
    EXPECT_EQ(registry.find(missing), nullptr) << missing;
  }
}

TEST(GroupRegistry, SchemaListsEachNamedTypeOnceInTheOrderFirstMet) {
  GroupRegistry registry(exposedGroups<testing::Tests, testing::Isolated>());
  std::string text = registry.schemaJSON();
  EXPECT_EQ(text, registry.schemaJSON());
  EXPECT_NE(text.find("\"A file path; may hold \\\"/\\\".\""), std::string::npos);  // "/" as is

  Value schema = platform::json::parse(text);
  // The order follows the declarations: Options comes from the parameter of "open", TypedResult
  // from the result of "typedValues", then Shape and Event from the isolated group. Moving those
  // methods changes this list.
  std::vector<std::string> names;
  for (const Value& type : schema.find("types")->asArray()) {
    names.push_back(type.find("name")->asString());
  }
  // Options refers to itself and is listed once; Event is met only inside a tagged union's
  // place in a result, Options again inside one of its cases.
  EXPECT_EQ(names, (std::vector<std::string>{"Options", "TypedResult", "Shape", "Event"}));

  const auto& groups = schema.find("groups")->asArray();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].find("isolation")->asString(), "shared");
  EXPECT_EQ(groups[1].find("isolation")->asString(), "dedicatedProcess");
  EXPECT_EQ(groups[1].find("documentation"), nullptr);
  const auto& methods = groups[0].find("methods")->asArray();
  EXPECT_EQ(methods[0].find("name")->asString(), "echo");
  EXPECT_EQ(methods[0].find("documentation"), nullptr);

  // An empty documentation text stays; an absent one leaves no member.
  const Value& event = schema.find("types")->asArray()[3];
  EXPECT_EQ(event.find("discriminator")->asString(), "type");
  EXPECT_EQ(event.find("cases")->asArray()[0].find("documentation"), nullptr);
  EXPECT_EQ(event.find("cases")->asArray()[1].find("documentation")->asString(), "");

  // Keys come out sorted: "groups", "types", "version".
  EXPECT_LT(text.find("\"groups\""), text.find("\"types\""));
  EXPECT_LT(text.find("\"types\""), text.find("\"version\""));
}

TEST(GroupRegistry, BuildsEachDefinitionOnce) {
  // Static so that the capture-less builders can count; reset so that a repeated run counts
  // afresh.
  static int built;
  built = 0;
  // The type mentions its own name inside its definition, through a second builder that counts
  // too. That name is already known when it is met, so the inner builder must not run; otherwise
  // built would be 2 or more.
  JSType counted = JSType::named("Counted", [] {
    ++built;
    return JSTypeDefinition::structure(
        {"Counted",
         std::nullopt,
         {{"self",
           JSType::optional(JSType::named("Counted",
                                          [] {
                                            ++built;
                                            return JSTypeDefinition::structure({});
                                          })),
           std::nullopt}}});
  });
  GroupDescriptor group{
      "g", std::nullopt, GroupIsolation::kShared, {plain("a", counted), plain("b", counted)}};
  GroupRegistry registry({&group});
  EXPECT_EQ(built, 1);
  EXPECT_EQ(registry.namedTypes().size(), 1u);
}

TEST(GroupRegistryDeathTest, ADuplicateQualifiedNameStopsTheProcess) {
  // In this style the death test runs its statement in a freshly started copy of the test program,
  // so threads of other tests cannot disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  GroupDescriptor group{"g", std::nullopt, GroupIsolation::kShared, {plain("a"), plain("a")}};
  EXPECT_DEATH(GroupRegistry registry({&group}), "");
}

}  // namespace
}  // namespace native_bridge
