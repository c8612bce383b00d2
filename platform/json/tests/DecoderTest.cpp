/*
 * Checks how JSON text becomes C++ values and how failures are described. Two sample records with
 * their own decode functions drive the first tests through fromJSON; later tests use keyed and
 * unkeyed containers directly. Failures are compared by kind, path and exact wording, so a change
 * to a message in the library shows up here. The remaining tests cover number ranges, non-finite
 * strings, the cursor of unkeyed containers and the user info passed down to nested decoders.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <platform/json/Decoder.h>
#include <platform/json/Error.h>

namespace json = platform::json;
using json::Error;

namespace config {

struct Channel {
  // This name appears in error messages, also inside composed names such as Array<Channel>.
  static constexpr std::string_view kTypeName = "Channel";
  std::string type;
  std::optional<std::string> id;
  std::optional<double> volume;
  std::vector<std::int32_t> sizes;
};

// The library's templates find this overload by argument-dependent lookup, so it has to stay in
// the namespace of its record type.
void decode(const json::Decoder& decoder, Channel& out) {
  auto c = decoder.container();
  out.type = c.decode<std::string>("type");
  // A null id and a missing id both give nullopt.
  out.id = c.decodeIfPresent<std::string>("id");
  // Asking for an optional type through plain decode also accepts a missing key, as the second
  // channel of the first test shows.
  out.volume = c.decode<std::optional<double>>("volume");
  // The vector is not optional, so the key is looked up first; when it is missing, sizes keeps the
  // value it had.
  if (c.contains("sizes")) out.sizes = c.decode<std::vector<std::int32_t>>("sizes");
}

struct Configuration {
  static constexpr std::string_view kTypeName = "Configuration";
  std::string outputDirectory;
  std::vector<Channel> channels;
  std::map<std::string, bool> flags;
};

void decode(const json::Decoder& decoder, Configuration& out) {
  auto c = decoder.container();
  out.outputDirectory = c.decode<std::string>("outputDirectory");
  out.channels = c.decode<std::vector<Channel>>("channels");
  // A missing "flags" decodes to nullopt, which value_or turns into an empty map.
  out.flags = c.decode<std::optional<std::map<std::string, bool>>>("flags").value_or(
      std::map<std::string, bool>{});
}

}  // namespace config

namespace {

// Unknown keys appear at the top level and inside a channel, to show that neither level rejects
// them.
TEST(DecoderTest, DecodesRecordsIgnoringUnknownKeys) {
  const auto c = json::fromJSON<config::Configuration>(R"({
    "outputDirectory": "/tmp/rec", "unknown": {"x": [1, 2]},
    "channels": [
      {"type": "display", "id": "d1", "volume": 0.5, "sizes": [1, -2, 3.0], "extra": true},
      {"type": "microphone", "id": null}
    ],
    "flags": {"b": true, "a": false}
  })");
  EXPECT_EQ(c.outputDirectory, "/tmp/rec");
  ASSERT_EQ(c.channels.size(), 2u);
  EXPECT_EQ(c.channels[0].id, "d1");
  EXPECT_EQ(c.channels[0].volume, 0.5);
  // The text has 3.0 for the last size; a number with no fractional part is accepted as an
  // integer.
  EXPECT_EQ(c.channels[0].sizes, (std::vector<std::int32_t>{1, -2, 3}));
  EXPECT_EQ(c.channels[1].id, std::nullopt);      // null reads as absent
  EXPECT_EQ(c.channels[1].volume, std::nullopt);  // absent
  EXPECT_EQ(c.flags, (std::map<std::string, bool>{{"a", false}, {"b", true}}));
}

TEST(DecoderTest, FailuresNameTheirKindAndPath) {
  struct Case {
    const char* text;
    Error::Kind kind;
    const char* message;
  };
  using K = Error::Kind;
  // Fields are read in the order outputDirectory, channels, flags, and the first failure ends the
  // decoding, so each row keeps the fields before its fault valid. A missing key is reported at
  // the path of its container, which is why the first message ends after "at ". At the root, null
  // is reported against Configuration, while an array is reported against the dictionary that a
  // keyed container needs.
  const Case cases[] = {
      {R"({"channels":[]})", K::kKeyNotFound, "Key 'outputDirectory' not found at "},
      {R"({"outputDirectory":1,"channels":[]})", K::kTypeMismatch,
       "Type 'String' mismatch at .outputDirectory: Expected to decode String but found a number "
       "instead."},
      {R"({"outputDirectory":null,"channels":[]})", K::kValueNotFound,
       "Value of type 'String' not found at .outputDirectory: Expected String value but found "
       "null instead."},
      {R"({"outputDirectory":"o","channels":[{"type":"a"},{"id":"x"}]})", K::kKeyNotFound,
       "Key 'type' not found at .channels[1]"},
      {R"({"outputDirectory":"o","channels":[{"type":"a","sizes":[1,2,1.5]}]})", K::kDataCorrupted,
       "Data corrupted at .channels[0].sizes[2]: Parsed JSON number <1.5> does not fit in Int32."},
      {R"({"outputDirectory":"o","channels":[{"type":"a","sizes":[3000000000]}]})",
       K::kDataCorrupted,
       "Data corrupted at .channels[0].sizes[0]: Parsed JSON number <3000000000> does not fit in "
       "Int32."},
      {R"({"outputDirectory":"o","channels":[{"type":"a","sizes":["1"]}]})", K::kTypeMismatch,
       "Type 'Int32' mismatch at .channels[0].sizes[0]: Expected to decode Int32 but found a "
       "string instead."},
      {R"({"outputDirectory":"o","channels":[{"type":"a","sizes":[null]}]})", K::kValueNotFound,
       "Value of type 'Int32' not found at .channels[0].sizes[0]: Expected Int32 value but found "
       "null instead."},
      {R"({"outputDirectory":"o","channels":"x"})", K::kTypeMismatch,
       "Type 'Array<Channel>' mismatch at .channels: Expected to decode Array<Channel> but found a "
       "string instead."},
      {R"({"outputDirectory":"o","channels":[7]})", K::kTypeMismatch,
       "Type 'Dictionary<String, Any>' mismatch at .channels[0]: Expected to decode "
       "Dictionary<String, Any> but found a number instead."},
      {R"({"outputDirectory":"o","channels":[{"type":"a","volume":"NaN"}]})", K::kTypeMismatch,
       "Type 'Double' mismatch at .channels[0].volume: Expected to decode Double but found a "
       "string instead."},
      {R"({"outputDirectory":"o","channels":[],"flags":{"a":1}})", K::kTypeMismatch,
       "Type 'Bool' mismatch at .flags.a: Expected to decode Bool but found a number instead."},
      {R"({"outputDirectory":"o","channels":[],"flags":[]})", K::kTypeMismatch,
       "Type 'Dictionary<String, Bool>' mismatch at .flags: Expected to decode Dictionary<String, "
       "Bool> but found an array instead."},
      {"null", K::kValueNotFound,
       "Value of type 'Configuration' not found at : Expected Configuration value but found null "
       "instead."},
      {"[]", K::kTypeMismatch,
       "Type 'Dictionary<String, Any>' mismatch at : Expected to decode Dictionary<String, Any> "
       "but found an array instead."},
  };
  for (const Case& c : cases) {
    try {
      json::fromJSON<config::Configuration>(c.text);
      // ADD_FAILURE records the problem and lets the loop go on, so one row that decodes does not
      // hide the rows after it.
      ADD_FAILURE() << "decoded: " << c.text;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.text;
      EXPECT_EQ(e.debugDescription(), c.message) << c.text;
    }
  }
}

// What the call bridge needs to phrase "Missing path for argument 0" and the like.
TEST(DecoderTest, FailuresCarryKeysIndexesAndTypeNames) {
  const json::Value message = json::parse(R"({"args":[{"name":"x"}]})");
  json::Decoder decoder(message);
  // Each nested container extends the path of its parent: "args" here, then index 0 from the next
  // call.
  auto args = decoder.container().nestedUnkeyedContainer("args");
  auto first = args.nestedContainer();
  try {
    first.decode<std::string>("path");
    // Reached only when nothing was thrown; FAIL also returns from the test.
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::kKeyNotFound);
    EXPECT_EQ(e.key().stringValue, "path");
    // The path stops at the container and the missing key is given separately by key(), so there
    // are two parts and not three.
    ASSERT_EQ(e.codingPath().size(), 2u);
    EXPECT_EQ(e.codingPath()[0], json::CodingKey::named("args"));
    EXPECT_EQ(e.codingPath()[1].intValue, 0);
    // An index key carries both a number and a text form; pathText uses the number and prints [0].
    EXPECT_EQ(e.codingPath()[1].stringValue, "Index 0");
  }
  try {
    first.decode<std::vector<double>>("name");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.typeName(), "Array<Double>");
    // The key exists this time but holds the wrong type, so it is itself the last part of the
    // path.
    EXPECT_EQ(json::pathText(e.codingPath()), ".args[0].name");
    EXPECT_EQ(e.context().debugDescription,
              "Expected to decode Array<Double> but found a string instead.");
  }
}

TEST(DecoderTest, PathText) {
  using json::CodingKey;
  EXPECT_EQ(json::pathText({}), "");
  EXPECT_EQ(
      json::pathText({CodingKey::named("channels"), CodingKey::index(1), CodingKey::named("type")}),
      ".channels[1].type");
  EXPECT_EQ(json::pathText({CodingKey::index(0), CodingKey::index(12)}), "[0][12]");
  // When a key has both a name and an integer, the integer decides how it is printed.
  EXPECT_EQ(json::pathText({CodingKey{"x", 3}}), "[3]");
}

TEST(DecoderTest, OptionalKeysAbsentNullOrPresent) {
  const json::Value v = json::parse(R"({"n":null,"s":"x","i":3})");
  auto c = json::Decoder(v).container();
  EXPECT_EQ(c.decodeIfPresent<std::string>("absent"), std::nullopt);
  EXPECT_EQ(c.decodeIfPresent<std::string>("n"), std::nullopt);
  EXPECT_EQ(c.decodeIfPresent<std::string>("s"), "x");
  EXPECT_EQ(c.decode<std::optional<int>>("i"), 3);
  EXPECT_TRUE(c.decodeNil("n"));
  EXPECT_FALSE(c.decodeNil("s"));
  // decodeNil tells null from missing: it returns true for null, false for another value, and
  // throws when the key is not there.
  EXPECT_THROW(c.decodeNil("absent"), Error);
  // Present but of the wrong type is still a failure.
  EXPECT_THROW(c.decodeIfPresent<int>("s"), Error);
  EXPECT_THROW(c.decode<std::string>("n"), Error);
  // Keys come back in document order, not sorted.
  EXPECT_EQ(c.allKeys(), (std::vector<std::string>{"n", "s", "i"}));
}

// Each row: a number, then what Int8, UInt8, Int32, Int (64-bit) and UInt64 give; "!" marks
// data corrupted, "?" type mismatch.
TEST(DecoderTest, IntegerRangeAndFractionRules) {
  struct Case {
    const char* text;
    const char* int8;
    const char* uint8;
    const char* int32;
    const char* int64;
    const char* uint64;
  };
  // Rows sit on both sides of each limit: 128 is one past the Int8 maximum but fits UInt8, and
  // 2147483648 is one past the Int32 maximum. Whole values written as 1.0 or 1e2 are accepted,
  // while -0.5 is refused rather than cut to zero. 9.2233720368547758e18 reads as the double 2^63,
  // one past the largest Int, so only UInt64 takes it.
  const Case cases[] = {
      {"0", "0", "0", "0", "0", "0"},
      {"-0", "0", "0", "0", "0", "0"},
      {"127", "127", "127", "127", "127", "127"},
      {"128", "!", "128", "128", "128", "128"},
      {"-128", "-128", "!", "-128", "-128", "!"},
      {"256", "!", "!", "256", "256", "256"},
      {"-1", "-1", "!", "-1", "-1", "!"},
      {"1.0", "1", "1", "1", "1", "1"},
      {"1e2", "100", "100", "100", "100", "100"},
      {"1.5", "!", "!", "!", "!", "!"},
      {"-0.5", "!", "!", "!", "!", "!"},
      {"2147483648", "!", "!", "!", "2147483648", "2147483648"},
      {"9223372036854775807", "!", "!", "!", "9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "!", "!", "!", "-9223372036854775808", "!"},
      {"9223372036854775808", "!", "!", "!", "!", "9223372036854775808"},
      {"18446744073709551615", "!", "!", "!", "!", "18446744073709551615"},
      {"18446744073709551616", "!", "!", "!", "!", "!"},
      {"9.2233720368547758e18", "!", "!", "!", "!", "9223372036854775808"},
      {"1e300", "!", "!", "!", "!", "!"},
      {"\"1\"", "?", "?", "?", "?", "?"},
      {"true", "?", "?", "?", "?", "?"},
  };
  // The second argument matters only for its type, which picks the integer to decode to. The
  // result is the decoded number as text or a marker from the table; an error of another kind
  // returns its full message, which matches no cell.
  const auto attempt = [](const json::Value& v, auto type) -> std::string {
    using T = decltype(type);
    try {
      // std::to_string promotes the 8-bit types to int, so they print as numbers and not as
      // characters.
      return std::to_string(json::fromValue<T>(v));
    } catch (const Error& e) {
      if (e.kind() == Error::Kind::kDataCorrupted) {
        // The marker alone would hide a wrong type name, so the message is checked here for each
        // refused number.
        EXPECT_NE(std::string(e.what()).find("does not fit in " + json::typeName<T>() + "."),
                  std::string::npos);
        return "!";
      }
      return e.kind() == Error::Kind::kTypeMismatch ? "?" : e.what();
    }
  };
  for (const Case& c : cases) {
    const json::Value v = json::parse(c.text);
    EXPECT_EQ(attempt(v, std::int8_t{}), c.int8) << c.text << " as Int8";
    EXPECT_EQ(attempt(v, std::uint8_t{}), c.uint8) << c.text << " as UInt8";
    EXPECT_EQ(attempt(v, std::int32_t{}), c.int32) << c.text << " as Int32";
    EXPECT_EQ(attempt(v, std::int64_t{}), c.int64) << c.text << " as Int";
    EXPECT_EQ(attempt(v, std::uint64_t{}), c.uint64) << c.text << " as UInt64";
  }
}

TEST(DecoderTest, ScalarsNeverTurnIntoOneAnother) {
  EXPECT_THROW(json::fromJSON<bool>("1"), Error);
  EXPECT_THROW(json::fromJSON<bool>("\"true\""), Error);
  EXPECT_THROW(json::fromJSON<std::string>("true"), Error);
  EXPECT_THROW(json::fromJSON<std::string>("12"), Error);
  EXPECT_THROW(json::fromJSON<double>("\"1.5\""), Error);
  EXPECT_THROW(json::fromJSON<double>("false"), Error);
  // The one conversion allowed here is between kinds of number: an integer in the text may be read
  // as a double.
  EXPECT_EQ(json::fromJSON<double>("7"), 7.0);
  EXPECT_EQ(json::fromJSON<float>("0.1"), 0.1f);
  EXPECT_EQ(json::fromJSON<bool>("true"), true);
  // Asking for a Value gives back the parsed tree itself.
  EXPECT_EQ(json::fromJSON<json::Value>(R"({"a":[1]})"), json::parse(R"({"a":[1]})"));
}

TEST(DecoderTest, FloatsAndNonFiniteStrings) {
  try {
    // 1e300 is finite as a double but far above the float maximum of about 3.4e38, and it is
    // refused instead of becoming infinity.
    json::fromJSON<float>("1e300");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Data corrupted at : Parsed JSON number <1e+300> does not fit in Float.");
  }
  // Without the option these strings are ordinary strings, and a string does not decode to a
  // double.
  for (const char* text : {"\"+infinity\"", "\"-infinity\"", "\"NaN\""}) {
    EXPECT_THROW(json::fromJSON<double>(text), Error) << text;
  }
  json::DecodeOptions options;
  // A default NonFiniteStrings supplies the three spellings used below.
  options.nonFiniteStrings = json::NonFiniteStrings{};
  EXPECT_EQ(json::fromJSON<double>("\"+infinity\"", options), INFINITY);
  EXPECT_EQ(json::fromJSON<double>("\"-infinity\"", options), -INFINITY);
  EXPECT_TRUE(std::isnan(json::fromJSON<double>("\"NaN\"", options)));
  EXPECT_EQ(json::fromJSON<float>("\"-infinity\"", options), -INFINITY);
  // Only the configured spellings match; "Infinity" is still an error.
  EXPECT_THROW(json::fromJSON<double>("\"Infinity\"", options), Error);
  EXPECT_THROW(json::fromJSON<std::string>("1", options), Error);
}

TEST(DecoderTest, UnkeyedContainerCursor) {
  const json::Value v = json::parse(R"([1, null, "x", [true], {"k": 2}])");
  auto c = json::Decoder(v).unkeyedContainer();
  EXPECT_EQ(c.count(), 5u);
  // On a value that is not null, decodeNil returns false and does not move, so the next read still
  // gets the 1.
  EXPECT_FALSE(c.decodeNil());
  EXPECT_EQ(c.decode<int>(), 1);
  // On a null it returns true and moves past it.
  EXPECT_TRUE(c.decodeNil());
  // A failed read leaves the cursor in place.
  EXPECT_THROW(c.decode<int>(), Error);
  EXPECT_EQ(c.currentIndex(), 2u);
  EXPECT_EQ(c.decodeIfPresent<std::string>(), "x");
  // Opening a nested container consumes one element of the parent, whatever is then read from the
  // nested one.
  EXPECT_EQ(c.nestedUnkeyedContainer().decode<bool>(), true);
  EXPECT_EQ(c.nestedContainer().decode<int>("k"), 2);
  EXPECT_TRUE(c.isAtEnd());
  // At the end, decodeIfPresent gives nullopt, whereas decode throws and names index 5, one past
  // the last element.
  EXPECT_EQ(c.decodeIfPresent<int>(), std::nullopt);
  try {
    c.decode<int>();
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Value of type 'Int32' not found at [5]: Unkeyed container is at end.");
  }
}

struct Connection {
  int id = 0;
};

struct NeedsConnection {
  int connectionId = 0;
};

void decode(const json::Decoder& decoder, NeedsConnection& out) {
  // The lookup needs both the name and the type to match; otherwise it gives a null pointer, which
  // becomes a decoding error below.
  Connection* connection = decoder.userInfo().get<Connection>("connection");
  if (connection == nullptr) throw decoder.dataCorruptedError("decoded outside of a connection");
  out.connectionId = connection->id;
}

TEST(DecoderTest, UserInfoReachesNestedDecoders) {
  Connection connection{42};
  json::DecodeOptions options;
  // The user info is given the address of a local, so connection has to live until decoding is
  // finished.
  options.userInfo.set("connection", &connection);
  // The vector and the map put two levels between the options and the record, so the pointer must
  // be handed down through both.
  const auto values = json::fromJSON<std::vector<std::map<std::string, NeedsConnection>>>(
      R"([{"a": {}}])", options);
  EXPECT_EQ(values[0].at("a").connectionId, 42);
  EXPECT_EQ(options.userInfo.get<int>("connection"), nullptr);  // another type
  // No options are passed here, so the lookup finds nothing and the decode function throws its own
  // error.
  EXPECT_THROW(json::fromJSON<NeedsConnection>("{}"), Error);
}

}  // namespace
