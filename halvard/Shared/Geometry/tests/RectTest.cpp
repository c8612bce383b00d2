/*
 * Checks Rect's JSON form, its conversion to and from a plane rectangle, its equality and its
 * description in the bridge's schema. The JSON tests go through fromJSON and toJSON, which reach
 * the encode and decode functions of Rect. The schema test also uses TimeSpan, so that a registry
 * has two named types to collect.
 */
#include <halvard/geometry/Rect.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <halvard/geometry/TimeSpan.h>
#include <native_bridge/GroupRegistry.h>
#include <platform/json/Error.h>

namespace halvard::geometry {
namespace {

using platform::json::fromJSON;

TEST(Rect, DecodesAllFourNumbersAndIgnoresOtherKeys) {
  EXPECT_EQ(fromJSON<Rect>(R"({"x": 1, "y": 2, "width": 3, "height": 4, "z": 5})"),
            Rect(1, 2, 3, 4));
  // Negative extents are kept: only the conversion from a plane rectangle standardizes.
  EXPECT_EQ(fromJSON<Rect>(R"({"x": 1, "y": 2, "width": -5, "height": 4.5})").width, -5);
}

TEST(Rect, RefusesAMissingNullOrNonNumberField) {
  struct Case {
    const char* json;
    platform::json::Error::Kind kind;
  };
  // A missing key, a null and a wrong type are three different errors. The string "NaN" is refused
  // like any other string, and an array fails as a whole because the fields are looked up by key.
  const Case cases[] = {
      {R"({"x": 1, "y": 2, "width": 3})", platform::json::Error::Kind::kKeyNotFound},
      {R"({"x": 1, "y": 2, "width": 3, "height": null})",
       platform::json::Error::Kind::kValueNotFound},
      {R"({"x": 1, "y": 2, "width": "3", "height": 4})",
       platform::json::Error::Kind::kTypeMismatch},
      {R"({"x": "NaN", "y": 2, "width": 3, "height": 4})",
       platform::json::Error::Kind::kTypeMismatch},
      {R"([1, 2, 3, 4])", platform::json::Error::Kind::kTypeMismatch},
  };
  for (const Case& c : cases) {
    try {
      fromJSON<Rect>(c.json);
      // Reached only when decoding did not throw.
      ADD_FAILURE() << c.json << " decoded";
    } catch (const platform::json::Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.json << ": " << e.what();
    }
  }
}

TEST(Rect, EncodesFourKeysInOrderAndReadsBack) {
  const Rect rect(1.5, -2, 3, 0.25);
  const std::string text = platform::json::toJSON(rect);
  // All four values are exact in binary, so the text is short and the comparison after reading
  // back can be exact.
  EXPECT_EQ(text, R"({"x":1.5,"y":-2,"width":3,"height":0.25})");
  EXPECT_EQ(fromJSON<Rect>(text), rect);
}

TEST(Rect, StandardizesOnlyWhenMadeFromAPlaneRectangle) {
  const Rect rect(Rectangle(10, 20, -4, -6));
  EXPECT_EQ(rect, Rect(6, 14, 4, 6));
  // The negative extents are gone for good: cgRect() returns the standardized form, not the
  // rectangle the Rect was made from.
  EXPECT_EQ(rect.cgRect(), Rectangle(6, 14, 4, 6));
  EXPECT_EQ(Rect(Rectangle(10, 0, -4, 1)).x, 6);
  // The other way is field for field.
  EXPECT_EQ(Rect(1, 2, -3, -4).cgRect(), Rectangle(1, 2, -3, -4));
}

TEST(Rect, ComparesAsFloatingPointNumbers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(Rect(0, 0, 1, 1), Rect(-0.0, 0, 1, 1));
  // One NaN field makes the whole records unequal, even with the same NaN on both sides. EXPECT_NE
  // uses the != that C++20 derives from the defaulted ==.
  EXPECT_NE(Rect(nan, 0, 1, 1), Rect(nan, 0, 1, 1));
  EXPECT_NE(Rect(0, 0, 1, 1), Rect(0, 0, 1, 2));
}

TEST(Rect, DescribesItselfAsANamedStructureListedOnceInTheSchema) {
  using native_bridge::GroupDescriptor;
  using native_bridge::GroupIsolation;
  using native_bridge::MethodDescriptor;
  // Sets only the name and the result; the other descriptor fields keep their defaults.
  auto method = [](const char* name, native_bridge::JSType result) {
    MethodDescriptor m;
    m.name = name;
    m.result = std::move(result);
    return m;
  };
  // Rect is used twice, once inside an array, and TimeSpan twice, so four methods must still yield
  // just two named types.
  GroupDescriptor group{
      "shapes",
      std::nullopt,
      GroupIsolation::kShared,
      {method("a", Rect::jsType()), method("b", native_bridge::JSType::array(Rect::jsType())),
       method("c", TimeSpan::jsType()), method("d", TimeSpan::jsType())}};
  native_bridge::GroupRegistry registry({&group});
  // Stops the test before the indexing below could run past the end.
  ASSERT_EQ(registry.namedTypes().size(), 2u);
  EXPECT_EQ(registry.namedTypes()[0].name, "Rect");
  EXPECT_EQ(registry.namedTypes()[1].name, "TimeSpan");

  const auto rect = registry.namedTypes()[0].definition;
  ASSERT_EQ(rect.kind(), native_bridge::JSTypeDefinition::Kind::kStructure);
  const auto& structure = rect.asStructure();
  EXPECT_EQ(structure.name, "Rect");
  EXPECT_EQ(structure.documentation,
            "A rectangle in whatever space its owner says: global display points for windows, "
            "video pixels\nfor a frame, 0...1 for a normalized area. One definition for every "
            "feature that hands\nTypeScript a rectangle.");
  // Fatal for the same reason: the loop indexes four fields.
  ASSERT_EQ(structure.fields.size(), 4u);
  const char* names[] = {"x", "y", "width", "height"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(structure.fields[i].name, names[i]);
    EXPECT_EQ(structure.fields[i].type.kind(), native_bridge::JSType::Kind::kNumber);
    EXPECT_FALSE(structure.fields[i].documentation.has_value());
  }
  // The schema of the type itself also carries its name, without a registry.
  EXPECT_EQ(Rect::jsType().toSchema().find("name")->asString(), "Rect");
}

}  // namespace
}  // namespace halvard::geometry
