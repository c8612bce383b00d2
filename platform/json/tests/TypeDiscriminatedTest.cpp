/*
 * Checks objects whose "type" member decides which C++ type the rest of the object decodes to. The
 * cfg types stand in for a user's code: Channel reads its Kind with decodeType, decodes the
 * matching payload from the same decoder, and writes it back with encodeValue, which adds the
 * discriminator. The tests compare exact JSON and exact error texts, so they pin member order,
 * coding paths and the split between an unknown discriminator text and other decoding failures.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <platform/json/Parser.h>
#include <platform/json/TypeDiscriminated.h>

namespace json = platform::json;

namespace cfg {

enum class Kind { kDisplay, kMicrophone };

// Reading a String first lets a number or null fail with the decoder's own type-mismatch or
// value-not-found error. Unmatched text such as "camera" reaches the throw below, and decodeType
// reports it as UnknownDiscriminator with this error as the underlying one.
void decode(const json::Decoder& decoder, Kind& out) {
  const std::string text = decoder.decode<std::string>();
  if (text == "display") {
    out = Kind::kDisplay;
  } else if (text == "microphone") {
    out = Kind::kMicrophone;
  } else {
    throw decoder.dataCorruptedError("Cannot initialize Kind from invalid String value " + text);
  }
}

void encode(json::Encoder& encoder, Kind kind) {
  encoder.encode(kind == Kind::kDisplay ? "display" : "microphone");
}

// A discriminator whose refusal is not a data-corrupted failure.
struct StrictKind {
  std::string name;
};

// Throws whatever the text is, so a test can show that decodeType wraps a type mismatch too, not
// just corrupted data.
void decode(const json::Decoder& decoder, StrictKind&) {
  throw json::Error::typeMismatch("StrictKind", {decoder.codingPath(), "no case"});
}

struct Display {
  static constexpr std::string_view kTypeName = "Display";
  std::optional<std::string> id;
  int widthPx = 0;
  friend bool operator==(const Display&, const Display&) = default;
};
void decode(const json::Decoder& d, Display& out) {
  auto c = d.container();
  out.id = c.decodeIfPresent<std::string>("id");
  // Required, unlike id: {"type":"display"} passes the discriminator and then fails here with "Key
  // 'widthPx' not found".
  out.widthPx = c.decode<int>("widthPx");
}
void encode(json::Encoder& e, const Display& v) {
  // Writes just the payload's own members. encodeValue adds "type" after them, which is why it
  // comes last in unsorted output.
  auto c = e.container();
  c.encodeIfPresent("id", v.id);
  c.encode("widthPx", v.widthPx);
}

struct Microphone {
  static constexpr std::string_view kTypeName = "Microphone";
  std::optional<std::string> id;
  std::string deviceId;
  friend bool operator==(const Microphone&, const Microphone&) = default;
};
void decode(const json::Decoder& d, Microphone& out) {
  auto c = d.container();
  out.id = c.decodeIfPresent<std::string>("id");
  out.deviceId = c.decode<std::string>("deviceId");
}
void encode(json::Encoder& e, const Microphone& v) {
  auto c = e.container();
  c.encodeIfPresent("id", v.id);
  c.encode("deviceId", v.deviceId);
}

struct Channel {
  std::variant<Display, Microphone> payload;
  friend bool operator==(const Channel&, const Channel&) = default;
};

void decode(const json::Decoder& d, Channel& out) {
  // The payload is decoded from the same object that holds "type", so its errors carry the
  // object's own path, such as .channels[0], and its decoder has to tolerate members it does not
  // ask for.
  switch (json::decodeType<Kind>(d)) {
    case Kind::kDisplay:
      out.payload = json::decodeSingleValueContainer<Display>(d);
      break;
    case Kind::kMicrophone:
      out.payload = json::decodeSingleValueContainer<Microphone>(d);
      break;
  }
}

void encode(json::Encoder& e, const Channel& ch) {
  // The Kind passed with each alternative must mirror the switch in decode, or a written Channel
  // would read back as the other payload.
  if (const auto* display = std::get_if<Display>(&ch.payload)) {
    json::encodeValue(e, *display, Kind::kDisplay);
  } else {
    json::encodeValue(e, std::get<Microphone>(ch.payload), Kind::kMicrophone);
  }
}

struct Configuration {
  std::vector<Channel> channels;
};
void decode(const json::Decoder& d, Configuration& out) {
  out.channels = d.container().decode<std::vector<Channel>>("channels");
}

}  // namespace cfg

namespace {

TEST(TypeDiscriminatedTest, RoundTripIgnoringExtraMembers) {
  const std::vector<cfg::Channel> channels{{cfg::Display{"d1", 1920}},
                                           {cfg::Microphone{std::nullopt, "mic"}}};
  const std::string text = json::toJSON(channels);
  // The microphone's id is nullopt and is left out altogether rather than written as null.
  EXPECT_EQ(
      text,
      R"([{"id":"d1","widthPx":1920,"type":"display"},{"deviceId":"mic","type":"microphone"}])");
  EXPECT_EQ(json::fromJSON<std::vector<cfg::Channel>>(text), channels);
  // Sorting covers the added discriminator too: "type" moves between "id" and "widthPx".
  EXPECT_EQ(json::toJSON(channels[0], {.output = {.sortedKeys = true}}),
            R"({"id":"d1","type":"display","widthPx":1920})");
  // The discriminator need not come first, and deviceId may hold a number here because a Display
  // does not read it.
  const auto extra = json::fromJSON<cfg::Channel>(
      R"({"widthPx": 5, "other": [1], "type": "display", "deviceId": 3})");
  EXPECT_EQ(extra, (cfg::Channel{cfg::Display{std::nullopt, 5}}));
}

TEST(TypeDiscriminatedTest, UnknownDiscriminatorTexts) {
  try {
    json::fromJSON<cfg::Configuration>(R"({"channels":[{"type":"camera"}]})");
    FAIL();
  } catch (const json::UnknownDiscriminator& e) {
    // The path names the discriminator itself, ending in .type, not just the object that holds it.
    EXPECT_EQ(e.debugDescription(), "Unknown .type 'camera' decoded at path: .channels[0].type");
    EXPECT_EQ(e.field(), "type");
    EXPECT_EQ(e.value(), "camera");
    EXPECT_EQ(e.underlyingError().kind(), json::Error::Kind::kDataCorrupted);
    EXPECT_STREQ(e.what(), "Unknown .type 'camera' decoded at path: .channels[0].type");
  }
  const json::Value v = json::parse(R"({"type":"foo"})");
  try {
    json::decodeType<cfg::StrictKind>(json::Decoder(v));
    FAIL();
  } catch (const json::UnknownDiscriminator& e) {
    // With the object at the root, the message stops after "decoded" and has no path part.
    EXPECT_EQ(e.debugDescription(), "Unknown .type 'foo' decoded");
    EXPECT_EQ(e.underlyingError().kind(), json::Error::Kind::kTypeMismatch);
  }
}

TEST(TypeDiscriminatedTest, DiscriminatorFailuresOtherThanUnknownText) {
  struct Case {
    const char* text;
    json::Error::Kind kind;
    const char* message;
  };
  using K = json::Error::Kind;
  // A missing "type" is reported at the object, .channels[0], while a present but unusable one is
  // reported at .channels[0].type. The last case has a good discriminator and fails in the
  // payload.
  const Case cases[] = {
      {R"({"channels":[{"widthPx":1}]})", K::kKeyNotFound, "Key 'type' not found at .channels[0]"},
      {R"({"channels":[{"type":3}]})", K::kTypeMismatch,
       "Type 'String' mismatch at .channels[0].type: Expected to decode String but found a number "
       "instead."},
      {R"({"channels":[{"type":null}]})", K::kValueNotFound,
       "Value of type 'String' not found at .channels[0].type: Expected String value but found "
       "null instead."},
      {R"({"channels":["display"]})", K::kTypeMismatch,
       "Type 'Dictionary<String, Any>' mismatch at .channels[0]: Expected to decode "
       "Dictionary<String, Any> but found a string instead."},
      {R"({"channels":[{"type":"display"}]})", K::kKeyNotFound,
       "Key 'widthPx' not found at .channels[0]"},
  };
  for (const Case& c : cases) {
    try {
      json::fromJSON<cfg::Configuration>(c.text);
      // Unlike FAIL(), this does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << "decoded: " << c.text;
    } catch (const json::Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.text;
      EXPECT_EQ(e.debugDescription(), c.message);
    }
  }
}

TEST(TypeDiscriminatedTest, DataCorruptedAtTheRootHasAnEmptyPath) {
  const json::Value v = json::parse("1");
  // The root path prints as nothing, which leaves "at " directly before the colon.
  EXPECT_EQ(json::Decoder(v).dataCorruptedError("bad").debugDescription(),
            "Data corrupted at : bad");
}

TEST(TypeDiscriminatedTest, EncodeValueOverAScalarPayloadFails) {
  json::Value root;
  json::Encoder encoder(root);
  // The payload 5 encodes as a bare number, which has no members for "type" to join.
  EXPECT_THROW(json::encodeValue(encoder, 5, cfg::Kind::kDisplay), json::Error);
}

}  // namespace
