/*
 * Describes the values that cross the JavaScript bridge and converts them from, and for events
 * also to, JSON. Each type has a jsType() that declares its shape and a decode() that reads the
 * same keys. The two are linked only by matching string literals, so a renamed or added field has
 * to be changed in both, and in encode() for the event. Errors are thrown out of decode() to its
 * caller.
 */
#include "halvard/audio_playback/AudioPlaybackTypes.h"

namespace halvard::audio_playback {

using native_bridge::FieldDescriptor;
using native_bridge::JSType;
using native_bridge::JSTypeDefinition;
using native_bridge::StructureDefinition;
using native_bridge::TaggedUnionDefinition;

namespace {

FieldDescriptor field(const char* name, JSType type,
                      std::optional<std::string> documentation = std::nullopt) {
  return {name, std::move(type), std::move(documentation)};
}

// The lambda copies the field list but captures `name` as a bare pointer, so callers pass string
// literals, which live as long as the program does.
JSType structure(const char* name, std::vector<FieldDescriptor> fields) {
  return JSType::named(name, [name, fields] {
    return JSTypeDefinition::structure(StructureDefinition{name, std::nullopt, fields});
  });
}

}  // namespace

JSType AudioPlayerOptions::jsType() {
  return structure("AudioPlayerOptions",
                   {field("playerId", JSType::string(),
                          "The renderer's name for the player, unique per player it opens: what "
                          "the other calls address.")});
}

void decode(const platform::json::Decoder& decoder, AudioPlayerOptions& out) {
  out.playerId = decoder.container().decode<std::string>("playerId");
}

JSType AudioPlayerTransport::jsType() {
  return structure(
      "AudioPlayerTransport",
      {field("isPlaying", JSType::boolean()), field("timeMs", JSType::number()),
       field("rate", JSType::number(), "Negative plays backwards; the player is silent at 0."),
       field("generation", JSType::number(),
             "Counts transports: `clock` events name the one they belong to.")});
}

// Fills `out` one field at a time: if a later key throws, the earlier fields already hold new
// values, so `out` should not be used after an error.
void decode(const platform::json::Decoder& decoder, AudioPlayerTransport& out) {
  auto c = decoder.container();
  out.isPlaying = c.decode<bool>("isPlaying");
  out.timeMs = c.decode<double>("timeMs");
  out.rate = c.decode<double>("rate");
  out.generation = c.decode<int64_t>("generation");
}

JSType AudioScrubPosition::jsType() {
  return structure("AudioScrubPosition",
                   {field("timeMs", JSType::number()),
                    field("hostTimeMs", JSType::optional(JSType::number()),
                          "When the playhead was there, on `getHostTimeMs`'s clock; none: when "
                          "the call arrives.")});
}

void decode(const platform::json::Decoder& decoder, AudioScrubPosition& out) {
  auto c = decoder.container();
  out.timeMs = c.decode<double>("timeMs");
  // The one key here that may be absent; `out` then gets an empty optional even if it held a time
  // before.
  out.hostTimeMs = c.decodeIfPresent<double>("hostTimeMs");
}

// The case names and their fields must match what encode() writes and decode() compares against;
// `started` carries nothing beyond its tag.
JSType AudioPlayerEvent::jsType() {
  return JSType::named("AudioPlayerEvent", [] {
    return JSTypeDefinition::taggedUnion(TaggedUnionDefinition{
        "AudioPlayerEvent",
        std::nullopt,
        {{"started", std::nullopt, {}},
         {"clock",
          std::nullopt,
          {field("generation", JSType::number()), field("timeMs", JSType::number()),
           field("hostTimeMs", JSType::number()), field("rate", JSType::number())}},
         {"failed",
          "A source stopped decoding or the output device would not start; the rest keeps "
          "playing.",
          {field("message", JSType::string())}}}});
  });
}

// Writes the tag and then just the fields of the active case, so a `failed` event carries `type`
// and `message` and none of the clock values. The switch has no default: a new case needs its own
// branch or it would be encoded without a tag.
void encode(platform::json::Encoder& encoder, const AudioPlayerEvent& event) {
  auto c = encoder.container();
  switch (event.type) {
    case AudioPlayerEvent::Type::started:
      c.encode("type", std::string("started"));
      break;
    case AudioPlayerEvent::Type::clock:
      c.encode("type", std::string("clock"));
      c.encode("generation", event.generation);
      c.encode("timeMs", event.timeMs);
      c.encode("hostTimeMs", event.hostTimeMs);
      c.encode("rate", event.rate);
      break;
    case AudioPlayerEvent::Type::failed:
      c.encode("type", std::string("failed"));
      c.encode("message", event.message);
      break;
  }
}

// Reads the tag first, because it decides which other keys are required. `out` is assigned in a
// single step after all fields are decoded, so a throw leaves it as it was.
void decode(const platform::json::Decoder& decoder, AudioPlayerEvent& out) {
  auto c = decoder.container();
  const auto type = c.decode<std::string>("type");
  if (type == "started") {
    out = AudioPlayerEvent::started();
  } else if (type == "clock") {
    out = AudioPlayerEvent::clock(c.decode<int64_t>("generation"), c.decode<double>("timeMs"),
                                  c.decode<double>("hostTimeMs"), c.decode<double>("rate"));
  } else if (type == "failed") {
    out = AudioPlayerEvent::failed(c.decode<std::string>("message"));
  } else {
    // An unknown tag is an error, not a skipped event, and it is reported at the `type` key with
    // the offending text.
    throw c.superDecoder("type").dataCorruptedError(type + " is not a AudioPlayerEvent");
  }
}

}  // namespace halvard::audio_playback
