/*
 * Checks the JSON form of a segment in both directions and the schema published for it. Decoding
 * settles only keys and types, while the ranges of values are left to the layout. Key order
 * counts, because encoded text and schema names are compared exactly.
 */
#include <gtest/gtest.h>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <platform/json/Error.h>

#include "halvard/audio_mixing/AudioMixSegment.h"

namespace halvard::audio_mixing {
namespace {

using platform::json::fromJSON;
using platform::json::toJSON;

TEST(AudioMixSegment, DecodesAndEncodesBackInKeyOrder) {
  // Leaves out both optional times and lists the keys in the encoder's order, since the result is
  // compared with this text character by character.
  const std::string text =
      R"({"path":"a.m4a","track":"voiceover","fromMs":0,"insertAtMs":1000,"speed":1,"volume":0.5})";
  auto segment = fromJSON<AudioMixSegment>(text);
  EXPECT_EQ(segment.path, "a.m4a");
  EXPECT_EQ(segment.track, AudioMixTrack::voiceover);
  EXPECT_EQ(segment.insertAtMs, 1000);
  EXPECT_FALSE(segment.toMs);
  EXPECT_FALSE(segment.repeatUntilMs);
  // Holds only if absent times are omitted rather than written as null, and whole numbers appear
  // without a decimal point.
  EXPECT_EQ(toJSON(segment), text);
  EXPECT_EQ(fromJSON<AudioMixSegment>(toJSON(segment)), segment);

  // null is the same as a missing key; a present time is never equal to an absent one.
  auto withNull = fromJSON<AudioMixSegment>(
      R"({"path":"a.m4a","track":"voiceover","fromMs":0,"toMs":null,"insertAtMs":1000,)"
      R"("speed":1,"volume":0.5,"repeatUntilMs":null,"other":true})");
  // Equality also shows that the unknown key "other" is ignored.
  EXPECT_EQ(withNull, segment);
  // The difference matters to the layout: a toMs of 0 leaves nothing to play, while an absent one
  // plays to the end of the source.
  withNull.toMs = 0;
  EXPECT_NE(withNull, segment);

  // Values are not checked here: the layout refuses them.
  auto odd = fromJSON<AudioMixSegment>(
      R"({"path":"a","track":"mouseClick","fromMs":0,"insertAtMs":0,"speed":0,"volume":1.5})");
  EXPECT_EQ(odd.speed, 0);
  EXPECT_EQ(odd.volume, 1.5);
}

TEST(AudioMixSegment, RefusesWrongTracksTypesAndMissingKeys) {
  // Each text breaks one rule: a track name in the wrong case, an unknown track, a number given as
  // a string, a missing insertAtMs and a missing path.
  for (const char* text : {
           R"({"path":"a","track":"Microphone","fromMs":0,"insertAtMs":0,"speed":1,"volume":1})",
           R"({"path":"a","track":"drums","fromMs":0,"insertAtMs":0,"speed":1,"volume":1})",
           R"({"path":"a","track":"microphone","fromMs":"0","insertAtMs":0,"speed":1,"volume":1})",
           R"({"path":"a","track":"microphone","fromMs":0,"speed":1,"volume":1})",
           R"({"track":"microphone","fromMs":0,"insertAtMs":0,"speed":1,"volume":1})",
       }) {
    EXPECT_THROW(fromJSON<AudioMixSegment>(text), platform::json::Error) << text;
  }
}

TEST(AudioMixSegment, SchemaListsTheFieldsAndTheTracksInOrder) {
  using native_bridge::JSType;
  // Held in a named local so that it outlives the reference taken from it on the next line.
  const auto definition = AudioMixSegment::jsType().definition();
  const auto& structure = definition.asStructure();
  std::vector<std::string> names;
  for (const auto& field : structure.fields) names.push_back(field.name);
  EXPECT_EQ(names, (std::vector<std::string>{"path", "track", "fromMs", "toMs", "insertAtMs",
                                             "speed", "volume", "repeatUntilMs"}));
  // Positions 3 and 7 are toMs and repeatUntilMs in the list above, so a field inserted before
  // them shifts these indices.
  for (size_t optional : {3, 7}) {
    EXPECT_EQ(structure.fields[optional].type.kind(), JSType::Kind::kOptional);
    EXPECT_EQ(structure.fields[optional].type.inner().kind(), JSType::Kind::kNumber);
  }

  auto track = structure.fields[1].type;
  EXPECT_EQ(track.name(), "AudioMixTrack");
  const auto trackDefinition = track.definition();
  const auto& members = trackDefinition.asStringUnion().members;
  std::vector<std::string> values;
  for (const auto& member : members) values.push_back(member.value);
  // These strings are the values accepted in JSON, so renaming one would make stored segments that
  // use it fail to decode.
  EXPECT_EQ(values, (std::vector<std::string>{"microphone", "systemAudio", "externalDevice",
                                              "voiceover", "backgroundMusic", "mouseClick"}));
}

}  // namespace
}  // namespace halvard::audio_mixing
