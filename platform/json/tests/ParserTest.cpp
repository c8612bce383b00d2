#include <gtest/gtest.h>

#include <string>

#include <platform/json/Error.h>
#include <platform/json/Parser.h>
#include <platform/json/Value.h>

namespace json = platform::json;
using Kind = json::Value::Kind;

namespace {

TEST(ParserTest, NumbersKeepTheirKind) {
  struct Case {
    const char* text;
    Kind kind;
  };
  const Case cases[] = {
      {"0", Kind::kInt},
      {"-0", Kind::kInt},
      {"-12", Kind::kInt},
      {"9223372036854775807", Kind::kInt},
      {"-9223372036854775808", Kind::kInt},
      {"9223372036854775808", Kind::kUint},
      {"18446744073709551615", Kind::kUint},
      {"18446744073709551616", Kind::kDouble},
      {"1.0", Kind::kDouble},
      {"1e2", Kind::kDouble},
      {"-2.5E-3", Kind::kDouble},
      {"true", Kind::kBool},
      {"null", Kind::kNull},
      {"\"1\"", Kind::kString},
      {" [ ] ", Kind::kArray},
      {"{}", Kind::kObject},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::parse(c.text).kind(), c.kind) << c.text;
  }
  EXPECT_EQ(json::parse("18446744073709551615").asUint(), 18446744073709551615u);
  EXPECT_EQ(json::parse("-9223372036854775808").asInt(), INT64_MIN);
}

TEST(ParserTest, KeepsMemberOrderAndLastValueOfRepeatedKey) {
  json::Value v = json::parse(R"({"b":1,"a":{"z":true,"y":null},"c":[3,"x"],"b":7})");
  const json::Object& o = v.asObject();
  ASSERT_EQ(o.size(), 3u);
  auto it = o.begin();
  EXPECT_EQ(it->first, "b");
  EXPECT_EQ(it->second.asInt(), 7);
  EXPECT_EQ((++it)->first, "a");
  EXPECT_EQ(it->second.asObject().begin()->first, "z");
  EXPECT_EQ((++it)->first, "c");
  EXPECT_EQ(v, json::Value(json::Object{{"a", json::Object{{"y", nullptr}, {"z", true}}},
                                        {"b", 7u},
                                        {"c", json::Array{3.0, "x"}}}));
}

TEST(ParserTest, NumbersCompareByValueAcrossKinds) {
  EXPECT_EQ(json::Value(1), json::Value(1u));
  EXPECT_EQ(json::Value(1), json::Value(1.0));
  EXPECT_EQ(json::Value(std::uint64_t{1} << 63), json::Value(9223372036854775808.0));
  EXPECT_NE(json::Value(-1), json::Value(std::uint64_t{18446744073709551615u}));
  EXPECT_NE(json::Value(INT64_MAX), json::Value(9223372036854775808.0));
  EXPECT_NE(json::Value(1), json::Value(1.5));
  EXPECT_NE(json::Value(1), json::Value("1"));
  EXPECT_NE(json::Value(json::Array{1, 2}), json::Value(json::Array{2, 1}));
}

TEST(ParserTest, RefusesWhatIsNotJSONNamingTheByteOffset) {
  struct Case {
    std::string text;
    std::size_t offset;
    const char* fault;  // part of the description
  };
  const Case cases[] = {
      {"", 0, "end of input"},           {"{\"a\":}", 5, "syntax error"},
      {"[1,2", 4, "syntax error"},       {"tru", 3, "invalid literal"},
      {"1 2", 2, "end of input"},        {"[1,]", 3, "syntax error"},
      {"{'a':1}", 1, "invalid literal"}, {"\"a\x01\"", 2, "control character"},
      {"\"\xff\"", 1, "UTF-8"},          {"NaN", 0, "invalid literal"},
      {"[1e400]", 5, "number overflow"}, {"/* c */ 1", 0, "invalid literal"},
  };
  for (const Case& c : cases) {
    try {
      json::parse(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const json::Error& e) {
      EXPECT_EQ(e.kind(), json::Error::Kind::kDataCorrupted) << c.text;
      EXPECT_EQ(e.byteOffset(), c.offset) << c.text << ": " << e.what();
      const std::string prefix = "Data corrupted at : The given data was not valid JSON: at byte " +
                                 std::to_string(c.offset) + ": ";
      EXPECT_EQ(e.debugDescription().rfind(prefix, 0), 0u) << e.what();
      EXPECT_NE(e.debugDescription().find(c.fault), std::string::npos) << e.what();
      EXPECT_TRUE(e.codingPath().empty());
    }
  }
}

TEST(ParserTest, LimitsNestingDepth) {
  const std::string deepest = std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']');
  EXPECT_TRUE(json::parse(deepest).isArray());
  const std::string tooDeep = "[" + deepest + "]";
  try {
    json::parse(tooDeep);
    ADD_FAILURE() << "accepted";
  } catch (const json::Error& e) {
    EXPECT_NE(std::string(e.what()).find("deeper than 512"), std::string::npos) << e.what();
  }
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_THROW(json::parse(std::string(1'000'000, '[')), json::Error);
}

TEST(ParserTest, ValueAccessorsRefuseOtherKinds) {
  json::Value v = json::parse(R"({"a":"x"})");
  EXPECT_EQ(v.find("a")->asString(), "x");
  EXPECT_EQ(v.find("b"), nullptr);
  EXPECT_THROW(v.asArray(), std::logic_error);
  EXPECT_THROW(v.find("a")->asDouble(), std::logic_error);
  EXPECT_EQ(json::Value(5).asDouble(), 5.0);
}

}  // namespace
