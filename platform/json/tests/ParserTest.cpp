/*
 * Checks the parser on values, refusals and limits, and compares its two roads. parseWellFormed
 * returns an empty optional for text it does not take, and parseDiagnosing reads the text through
 * the library and reports faults with a byte offset. The last tests run both over fixed and random
 * documents and demand identical trees, then check that the fast road declines malformed text.
 * Exact comparison uses identical, because == on values ignores the number kind and the member
 * order.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include <platform/json/Error.h>
#include <platform/json/Parser.h>
#include <platform/json/Value.h>
#include <platform/json/Writer.h>

#include "../src/WellFormedParser.h"
#include "Identical.h"

namespace json = platform::json;
using Kind = json::Value::Kind;

namespace {

TEST(ParserTest, NumbersKeepTheirKind) {
  struct Case {
    const char* text;
    Kind kind;
  };
  // The text decides the kind. Integers up to 9223372036854775807 are Int, the next one up to
  // 18446744073709551615 is Uint, and anything larger falls back to Double. A fraction or an
  // exponent gives Double even for a whole value such as 1.0.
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
  // The text has four members but "b" is repeated: it keeps its first position and takes the last
  // value, 7.
  ASSERT_EQ(o.size(), 3u);
  auto it = o.begin();
  EXPECT_EQ(it->first, "b");
  EXPECT_EQ(it->second.asInt(), 7);
  EXPECT_EQ((++it)->first, "a");
  EXPECT_EQ(it->second.asObject().begin()->first, "z");
  EXPECT_EQ((++it)->first, "c");
  // Equality disregards member order and number kind, so 7 equals 7u, 3 equals 3.0, and "y" may
  // come before "z".
  EXPECT_EQ(v, json::Value(json::Object{{"a", json::Object{{"y", nullptr}, {"z", true}}},
                                        {"b", 7u},
                                        {"c", json::Array{3.0, "x"}}}));
}

TEST(ParserTest, NumbersCompareByValueAcrossKinds) {
  EXPECT_EQ(json::Value(1), json::Value(1u));
  EXPECT_EQ(json::Value(1), json::Value(1.0));
  EXPECT_EQ(json::Value(std::uint64_t{1} << 63), json::Value(9223372036854775808.0));
  // Converting -1 to unsigned would give exactly this number, so the comparison has to look at the
  // sign.
  EXPECT_NE(json::Value(-1), json::Value(std::uint64_t{18446744073709551615u}));
  // INT64_MAX rounds up to 2^63 when converted to double, so comparing both as doubles would
  // wrongly find them equal.
  EXPECT_NE(json::Value(INT64_MAX), json::Value(9223372036854775808.0));
  EXPECT_NE(json::Value(1), json::Value(1.5));
  EXPECT_NE(json::Value(1), json::Value("1"));
  EXPECT_NE(json::Value(json::Array{1, 2}), json::Value(json::Array{2, 1}));
}

TEST(ParserTest, RefusesWhatIsNotJSONNamingTheByteOffset) {
  struct Case {
    // A std::string, because some rows contain NUL bytes.
    std::string text;
    std::size_t offset;
    const char* fault;  // part of the description
  };
  // Offsets count from zero and point at the byte where reading fails: in {"a":} the closing brace
  // is byte 5. Text that simply stops is reported at its end, as "tru" at 3. In the last two rows
  // a complete value precedes the NUL, and the text is still refused.
  const Case cases[] = {
      {"", 0, "end of input"},
      {"{\"a\":}", 5, "syntax error"},
      {"[1,2", 4, "syntax error"},
      {"tru", 3, "invalid literal"},
      {"1 2", 2, "end of input"},
      {"[1,]", 3, "syntax error"},
      {"{'a':1}", 1, "invalid literal"},
      {"\"a\x01\"", 2, "control character"},
      {"\"\xff\"", 1, "UTF-8"},
      {"NaN", 0, "invalid literal"},
      {"[1e400]", 5, "number overflow"},
      {"/* c */ 1", 0, "invalid literal"},
      {std::string("{}\0\"a\"", 5), 2, "NUL"},
      {std::string("[1]\0]]", 6), 3, "NUL"},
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
      // rfind with position 0 matches only at the start, so this tests for a prefix.
      EXPECT_EQ(e.debugDescription().rfind(prefix, 0), 0u) << e.what();
      EXPECT_NE(e.debugDescription().find(c.fault), std::string::npos) << e.what();
      // Parsing comes before any decoding, so there is no path; the byte offset locates the fault.
      EXPECT_TRUE(e.codingPath().empty());
    }
  }
}

TEST(ParserTest, LimitsNestingDepth) {
  // Exactly kMaxDepth nested arrays must pass, and one more pair of brackets must fail.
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

// JavaScript writes a string that holds a lone surrogate with its escape: it reads as U+FFFD, on
// both roads, and a pair still reads as its character.
TEST(ParserTest, ReadsTheEscapeOfALoneSurrogateAsTheReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* text;
    std::string value;
  };
  const Case cases[] = {
      {R"("\ud800")", fffd},
      {R"("\udc00")", fffd},
      {R"("a\uDBFFb")", "a" + fffd + "b"},
      {R"("\ud800\u0041")", fffd + "A"},
      {R"("\ud800\ud83d\ude00")", fffd + "\xF0\x9F\x98\x80"},
      {R"("\ude00\ud83d")", fffd + fffd},
      {R"("\ud800\n")", fffd + "\n"},
      {R"("\\ud800")", "\\ud800"},  // an escaped backslash, then plain text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::parse(c.text).asString(), c.value) << c.text;
    EXPECT_EQ(json::detail::parseDiagnosing(c.text).asString(), c.value) << c.text;
  }
  EXPECT_EQ(json::parse(R"({"\ud800":1})").asObject().begin()->first, fffd);
  // Text the library refuses keeps its own account of the fault, at the same offset.
  try {
    json::parse(R"(["\ud800", ])");
    ADD_FAILURE() << "accepted";
  } catch (const json::Error& e) {
    // The offset counts bytes of the original text, where the escape takes six bytes; counted
    // after replacement by the three bytes of U+FFFD, the bracket would be at 8.
    EXPECT_EQ(e.byteOffset(), 11u) << e.what();
    EXPECT_NE(std::string(e.what()).find("syntax error"), std::string::npos) << e.what();
  }
}

TEST(ParserTest, ValueAccessorsRefuseOtherKinds) {
  json::Value v = json::parse(R"({"a":"x"})");
  EXPECT_EQ(v.find("a")->asString(), "x");
  // A missing member gives a null pointer, while asking for the wrong kind throws.
  EXPECT_EQ(v.find("b"), nullptr);
  EXPECT_THROW(v.asArray(), std::logic_error);
  EXPECT_THROW(v.find("a")->asDouble(), std::logic_error);
  // Reading an integer as a double is the accepted exception.
  EXPECT_EQ(json::Value(5).asDouble(), 5.0);
}

}  // namespace

namespace {

// A random document: every kind, nested, with keys that repeat and strings beyond ASCII.
json::Value randomValue(std::mt19937_64& random, int depth) {
  // Arrays and objects are drawn only while depth is above zero, which ends the recursion.
  std::uniform_int_distribution<int> kind(0, depth > 0 ? 8 : 5);
  switch (kind(random)) {
    case 0:
      return json::Value();
    case 1:
      return json::Value(random() % 2 == 0);
    case 2:
      return json::Value(static_cast<std::int64_t>(random()));
    case 3:
      // Setting the top bit keeps the number at 2^63 or above, beyond the Int range, so its text
      // reads as Uint.
      return json::Value(static_cast<std::uint64_t>(random()) | (std::uint64_t{1} << 63));
    case 4: {
      // A whole number from -500000 to 499999 scaled by 2^-100 to 2^99 is finite, so the writer
      // does not refuse it.
      double d = std::ldexp(static_cast<double>(random() % 1000000) - 500000.0,
                            static_cast<int>(random() % 200) - 100);
      return json::Value(d);
    }
    case 5: {
      static const char* const kPieces[] = {"a", "\"",     "\\",     "\n",         "\t",   "\x01",
                                            "/", "\u00e9", "\u20ac", "\U0001F600", "\x7f", " "};
      std::string s;
      // The modulus must match the number of pieces in the table.
      for (int n = static_cast<int>(random() % 6); n > 0; --n) s += kPieces[random() % 12];
      return json::Value(s);
    }
    case 6:
    case 7: {
      json::Array a;
      for (int n = static_cast<int>(random() % 4); n > 0; --n) {
        a.push_back(randomValue(random, depth - 1));
      }
      return json::Value(std::move(a));
    }
    default: {
      json::Object o;
      for (int n = static_cast<int>(random() % 4); n > 0; --n) {
        // Keys come from "a", "b" and "c" only, so an object with several members often meets the
        // same key twice.
        o.set(std::string(1, static_cast<char>('a' + random() % 3)),
              randomValue(random, depth - 1));
      }
      return json::Value(std::move(o));
    }
  }
}

}  // namespace

// Well-formed text is read on a fast road of its own; the library parser reads what it does
// not. Both must give the same values, kind for kind.
TEST(ParserTest, TheFastRoadReadsWellFormedTextExactlyAsTheLibraryDoes) {
  const char* const texts[] = {
      "0",
      "-0",
      "-0.0",
      "1e2",
      "1E+2",
      "2.5e-3",
      "0.1",
      "1.7976931348623157e308",
      "5e-324",
      "9223372036854775807",
      "9223372036854775808",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "123456789012345678901234567890",
      "true",
      "false",
      "null",
      "\"\"",
      R"("a\"b\\c\/d\b\f\n\r\t")",
      R"("\u00e9\u20AC\ud83d\ude00")",
      "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",
      R"({"a":1,"b":[true,null],"a":2})",
      " \t\r\n[ 1 , { } , [ ] ] \n",
      R"({"":{"":[{}]}})",
  };
  for (const char* text : texts) {
    std::optional<json::Value> fast = json::detail::parseWellFormed(text);
    // ASSERT stops here, because the next line reads through the optional.
    ASSERT_TRUE(fast.has_value()) << text;
    EXPECT_TRUE(json::identical(*fast, json::detail::parseDiagnosing(text))) << text;
  }
  const std::string deepest = std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']');
  EXPECT_TRUE(json::detail::parseWellFormed(deepest).has_value());

  // A fixed seed makes each run produce the same documents, so a failure can be repeated.
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) {
    const json::Value value = randomValue(random, 4);
    // The compact and the pretty form of one value give the fast road text without and with white
    // space.
    for (const json::WriteOptions& options :
         {json::WriteOptions{}, json::WriteOptions{.prettyPrinted = true}}) {
      const std::string text = json::write(value, options);
      std::optional<json::Value> fast = json::detail::parseWellFormed(text);
      ASSERT_TRUE(fast.has_value()) << text;
      ASSERT_TRUE(json::identical(*fast, json::detail::parseDiagnosing(text))) << text;
    }
  }
}

// What is not plain well-formed JSON is left to the library parser, so every refusal keeps its
// account of the fault (the refusals themselves are checked above).
TEST(ParserTest, TheFastRoadLeavesEverythingElseToTheLibrary) {
  // Besides broken syntax the list holds bytes that are not valid UTF-8: ED A0 80 encodes a
  // surrogate and C0 80 is an overlong form. The numbers 1e400 and 1e-400 follow the grammar but
  // lie outside the range of a double, so they are declined too.
  const char* const texts[] = {
      "",
      "{\"a\":}",
      "[1,2",
      "tru",
      "1 2",
      "[1,]",
      "{'a':1}",
      "\"a\x01\"",
      "\"\xff\"",
      "NaN",
      "[1e400]",
      "/* c */ 1",
      "01",
      "-",
      "1.",
      ".5",
      "1e",
      "+1",
      "\"\\x\"",
      "\"\xed\xa0\x80\"",
      "\"\xc0\x80\"",
      "{\"a\" 1}",
      "{1:2}",
      "[1 2]",
      // A byte order mark before the value.
      ("\xef\xbb\xbf"
       "1"),
      "1e-400",
  };
  for (const char* text : texts) {
    EXPECT_FALSE(json::detail::parseWellFormed(text).has_value()) << text;
  }
  // One level beyond the limit, although the brackets are balanced.
  const std::string tooDeep =
      std::string(json::kMaxDepth + 1, '[') + std::string(json::kMaxDepth + 1, ']');
  EXPECT_FALSE(json::detail::parseWellFormed(tooDeep).has_value());
}
