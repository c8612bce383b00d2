/*
 * Checks that TimeSpan survives JSON unvalidated, insists on both numbers and describes itself to
 * the bridge as a structure of two number fields.
 */
#include <halvard/geometry/TimeSpan.h>

#include <gtest/gtest.h>

#include <string>

#include <platform/json/Error.h>

namespace halvard::geometry {
namespace {

using platform::json::fromJSON;

TEST(TimeSpan, RoundTripsUnvalidatedValues) {
  // The end lies before the start on purpose: neither encoding nor decoding may reorder or refuse
  // it.
  const TimeSpan backwards(500, 100);
  const std::string text = platform::json::toJSON(backwards);
  EXPECT_EQ(text, R"({"startTimeMs":500,"endTimeMs":100})");
  EXPECT_EQ(fromJSON<TimeSpan>(text), backwards);
  EXPECT_EQ(fromJSON<TimeSpan>(R"({"startTimeMs": 3, "endTimeMs": 4.5, "other": true})"),
            TimeSpan(3.0, 4.5));
}

TEST(TimeSpan, RequiresBothNumbers) {
  // Covers a missing end, a null end and a string in place of a number; "+infinity" is not read as
  // a numeric value.
  for (const char* json : {R"({"startTimeMs": 1})", R"({"startTimeMs": 1, "endTimeMs": null})",
                           R"({"startTimeMs": "+infinity", "endTimeMs": 2})"}) {
    EXPECT_THROW(fromJSON<TimeSpan>(json), platform::json::Error) << json;
  }
}

TEST(TimeSpan, DescribesItselfAsANamedStructureOfTwoNumbers) {
  // Asks the type for its definition directly, so no registry is needed here.
  const auto definition = TimeSpan::jsType().definition();
  ASSERT_EQ(definition.kind(), native_bridge::JSTypeDefinition::Kind::kStructure);
  const auto& structure = definition.asStructure();
  EXPECT_EQ(structure.name, "TimeSpan");
  EXPECT_EQ(structure.documentation,
            "A stretch of time in milliseconds, in whatever clock its owner says (a video's, a "
            "session's).");
  // Fatal, so that the two indexed reads below stay in range.
  ASSERT_EQ(structure.fields.size(), 2u);
  EXPECT_EQ(structure.fields[0].name, "startTimeMs");
  EXPECT_EQ(structure.fields[1].name, "endTimeMs");
  for (const auto& field : structure.fields) {
    EXPECT_EQ(field.type.kind(), native_bridge::JSType::Kind::kNumber);
    EXPECT_FALSE(field.documentation.has_value());
  }
}

}  // namespace
}  // namespace halvard::geometry
