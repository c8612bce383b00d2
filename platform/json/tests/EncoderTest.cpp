/*
 * Checks how C++ values become a Value tree and then JSON text, mostly by comparing exact output.
 * A sample record with encode and decode functions is written and read back, while other tests
 * build a tree through an Encoder and inspect the root. They also cover containers held open
 * together, misuse of an encoder that already holds a scalar, non-finite numbers and user info
 * passed to nested encoders.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <platform/json/Error.h>
#include <platform/json/Parser.h>

namespace json = platform::json;

namespace rec {

struct Session {
  static constexpr std::string_view kTypeName = "Session";
  std::int64_t startMs = 0;
  std::optional<std::int64_t> endMs;
  std::vector<std::string> files;
  std::map<std::string, double> gains;
  float scale = 1;
  std::uint64_t bytes = 0;
  std::vector<bool> flags;

  // The round trip checks compare whole records, so a field added here but left out of encode or
  // decode makes them fail once it holds a non-default value.
  friend bool operator==(const Session&, const Session&) = default;
};

// The order of these calls is the order of the members in the text.
void encode(json::Encoder& encoder, const Session& s) {
  auto c = encoder.container();
  c.encode("startMs", s.startMs);
  // Writes nothing at all when the optional is empty; plain encode would write null.
  c.encodeIfPresent("endMs", s.endMs);
  c.encode("files", s.files);
  c.encode("gains", s.gains);
  c.encode("scale", s.scale);
  c.encode("bytes", s.bytes);
  c.encode("flags", s.flags);
}

void decode(const json::Decoder& decoder, Session& s) {
  auto c = decoder.container();
  s.startMs = c.decode<std::int64_t>("startMs");
  s.endMs = c.decodeIfPresent<std::int64_t>("endMs");
  s.files = c.decode<std::vector<std::string>>("files");
  s.gains = c.decode<std::map<std::string, double>>("gains");
  s.scale = c.decode<float>("scale");
  s.bytes = c.decode<std::uint64_t>("bytes");
  s.flags = c.decode<std::vector<bool>>("flags");
}

}  // namespace rec

namespace {

TEST(EncoderTest, RecordsRoundTripInMemberOrder) {
  // UINT64_MAX cannot be held exactly by a double and 0.1f is not the double 0.1, so these values
  // show that integers keep every digit and that a float is written in its own short form.
  const rec::Session s{-5,   std::nullopt, {"a/b.mp4", "c"}, {{"z", 0.5}, {"a", 2}},
                       0.1f, UINT64_MAX,   {true, false}};
  const std::string text = json::toJSON(s);
  // endMs is left out, the gains follow the map's sorted order, and slashes are escaped by
  // default.
  EXPECT_EQ(text, R"({"startMs":-5,"files":["a\/b.mp4","c"],"gains":{"a":2,"z":0.5},"scale":0.1,)"
                  R"("bytes":18446744073709551615,"flags":[true,false]})");
  EXPECT_EQ(json::fromJSON<rec::Session>(text), s);
  rec::Session withEnd = s;
  withEnd.endMs = 7;
  EXPECT_EQ(json::fromJSON<rec::Session>(json::toJSON(withEnd)), withEnd);
  // With sorted keys "bytes" comes first; 34 characters cover the brace, the line break, two
  // spaces, the key, " : " and 20 digits.
  EXPECT_EQ(
      json::toJSON(withEnd, {.output = {.prettyPrinted = true, .sortedKeys = true}}).substr(0, 34),
      "{\n  \"bytes\" : 18446744073709551615");
}

TEST(EncoderTest, OptionalsNullsAndReplacedKeys) {
  json::Value root;
  json::Encoder encoder(root);
  auto c = encoder.container();
  c.encode("b", 1);
  c.encodeIfPresent("absent", std::optional<int>());
  c.encode("null", std::optional<int>());
  c.encodeNil("nil");
  c.encode("a", "x");
  c.encode("b", std::string("again"));  // keeps its first position
  EXPECT_EQ(json::write(root), R"({"b":"again","null":null,"nil":null,"a":"x"})");
}

// Containers stay usable while their parents grow (the parent's storage moves).
TEST(EncoderTest, NestedContainersSurviveSiblings) {
  json::Value root;
  json::Encoder encoder(root);
  auto top = encoder.container();
  auto list = top.nestedUnkeyedContainer("list");
  auto inner = top.nestedContainer("inner");
  // A hundred more members force the parent to grow while list and inner are still open.
  for (int i = 0; i < 100; ++i) top.encode("k" + std::to_string(i), i);
  auto deep = list.nestedContainer();
  for (int i = 0; i < 50; ++i) list.encode(i);
  deep.encode("first", true);
  inner.encode("x", 1.5);
  list.encodeNil();
  // One nested object, fifty integers and one null make 52.
  EXPECT_EQ(list.count(), 52u);
  const json::Value& l = *root.find("list");
  EXPECT_EQ(l.asArray()[0], json::Value(json::Object{{"first", true}}));
  // The nested object took index 0, so the integer 49 is at index 50.
  EXPECT_EQ(l.asArray()[50], json::Value(49));
  EXPECT_TRUE(l.asArray()[51].isNull());
  EXPECT_EQ(*root.find("inner"), json::Value(json::Object{{"x", 1.5}}));
  // The hundred numbered keys plus "list" and "inner".
  EXPECT_EQ(root.asObject().size(), 102u);
}

TEST(EncoderTest, KeyedContainerOverAScalarIsAnError) {
  json::Value root;
  json::Encoder encoder(root);
  auto c = encoder.container();
  json::Encoder member = c.superEncoder("v");
  // Once a scalar is stored, the same encoder can no longer open a keyed or an unkeyed container.
  member.encode(3);
  try {
    member.container();
    FAIL();
  } catch (const json::Error& e) {
    EXPECT_EQ(e.kind(), json::Error::Kind::kInvalidValue);
    EXPECT_EQ(json::pathText(e.codingPath()), ".v");
  }
  EXPECT_THROW(member.unkeyedContainer(), json::Error);
}

TEST(EncoderTest, NonFiniteRefusedWithPathOrWrittenAsStrings) {
  const std::map<std::string, std::vector<double>> values{{"v", {1, NAN}}};
  try {
    json::toJSON(values);
    FAIL();
  } catch (const json::Error& e) {
    // The path leads through the map key to the second element, the NaN.
    EXPECT_EQ(json::pathText(e.codingPath()), ".v[1]");
  }
  json::EncodeOptions options;
  options.output.nonFiniteStrings = json::NonFiniteStrings{};
  const std::string text = json::toJSON(values, options);
  EXPECT_EQ(text, R"({"v":[1,"NaN"]})");
  json::DecodeOptions decodeOptions;
  // The reader needs the option as well, or "NaN" would be refused as a string.
  decodeOptions.nonFiniteStrings = json::NonFiniteStrings{};
  EXPECT_TRUE(std::isnan(
      json::fromJSON<std::map<std::string, std::vector<double>>>(text, decodeOptions)["v"][1]));
}

struct Handle {
  int id = 0;
};

struct Registry {
  std::vector<int> seen;
};

// Each handle notes its id in the shared registry, then writes itself as a bare number and not as
// an object.
void encode(json::Encoder& encoder, const Handle& h) {
  encoder.userInfo().get<Registry>("registry")->seen.push_back(h.id);
  encoder.encode(h.id);
}

TEST(EncoderTest, UserInfoReachesNestedEncoders) {
  Registry registry;
  json::EncodeOptions options;
  options.userInfo.set("registry", &registry);
  const std::vector<std::optional<Handle>> handles{Handle{4}, std::nullopt, Handle{9}};
  EXPECT_EQ(json::toJSON(handles, options), "[4,null,9]");
  // The empty optional becomes null without a call to encode, so the registry sees only two ids.
  EXPECT_EQ(registry.seen, (std::vector<int>{4, 9}));
}

}  // namespace
