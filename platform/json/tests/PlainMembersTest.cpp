#include <platform/json/PlainMembers.h>

#include <gtest/gtest.h>

#include <string>

#include <platform/json/Parser.h>

namespace json = platform::json;

namespace {

// The members of a message too deep to parse, wherever the deep part lies, and its depth.
TEST(PlainMembersTest, ReadsThePlainMembersOfATooDeepObjectAndItsDepth) {
  const std::string deep = std::string(600, '[') + "\"]\\\"[\"" + std::string(600, ']');
  const std::string text = "{ \"t\":\"call\",\"args\":[" + deep +
                           "], \"id\" : 7,\"method\":\"a.b\"," +
                           "\"x\":{\"y\":[1,{}]},\"n\":null,\"s\":\"\\ud800\"}";
  EXPECT_THROW(json::parse(text), json::Error);
  auto read = json::readPlainMembers(text);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->depth, 602u);  // the object, args' array, and 600 more
  EXPECT_EQ(
      read->members,
      json::Value(
          json::Object{
              {"t", "call"}, {"id", 7}, {"method", "a.b"}, {"n", nullptr}, {"s", "\xEF\xBF\xBD"}})
          .asObject());
  auto shallow = json::readPlainMembers(R"({"a":[1,[2]],"b":{}})");
  ASSERT_TRUE(shallow.has_value());
  EXPECT_EQ(shallow->depth, 3u);
  EXPECT_TRUE(shallow->members.empty());
  EXPECT_EQ(json::readPlainMembers("{}")->depth, 1u);
  // A deep text that never ends is read in constant memory, and refused.
  EXPECT_FALSE(json::readPlainMembers("{\"a\":" + std::string(10'000'000, '[')).has_value());
}

TEST(PlainMembersTest, RefusesWhatIsNoObjectOfWellFormedMembers) {
  const char* const texts[] = {
      "",
      "[1]",
      "{",
      "{\"a\"}",
      "{\"a\":}",
      "{\"a\":1,}",
      "{\"a\":tru}",
      "{a:1}",
      "{\"a\":1} x",
      "{\"a\":\"b}",
      "{\"a\":[}",
      "{\"a\":1 \"b\":2}",
      "{\"a\":01}",
      "{\"a\":[1]]}",
  };
  for (const char* text : texts) EXPECT_FALSE(json::readPlainMembers(text).has_value()) << text;
}

}  // namespace
