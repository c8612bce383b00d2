/*
 * Carries segments and tracks between JSON and their structs, and describes both to the JavaScript
 * side. A track travels as the string from rawValue(), which encoding, decoding and the type
 * description share. A segment's field names are instead spelled out separately in decode(),
 * encode() and jsType(), so a renamed or added field has to be changed in all three.
 */
#include "halvard/audio_mixing/AudioMixSegment.h"

namespace halvard::audio_mixing {

using native_bridge::FieldDescriptor;
using native_bridge::JSType;
using native_bridge::JSTypeDefinition;
using native_bridge::StructureDefinition;

// These strings are the JSON contract: changing one changes what is accepted, written and
// described at once.
const char* rawValue(AudioMixTrack track) {
  switch (track) {
    case AudioMixTrack::microphone:
      return "microphone";
    case AudioMixTrack::systemAudio:
      return "systemAudio";
    case AudioMixTrack::externalDevice:
      return "externalDevice";
    case AudioMixTrack::voiceover:
      return "voiceover";
    case AudioMixTrack::backgroundMusic:
      return "backgroundMusic";
    case AudioMixTrack::mouseClick:
      return "mouseClick";
  }
  return "";
}

// The match is exact and case-sensitive, so "Microphone" is refused. `out` is assigned only on a
// match and keeps its value when this throws.
void decode(const platform::json::Decoder& decoder, AudioMixTrack& out) {
  const std::string text = decoder.decodeString();
  // A track left out of kAllAudioMixTracks could be encoded but not decoded again.
  for (AudioMixTrack track : kAllAudioMixTracks) {
    if (text == rawValue(track)) {
      out = track;
      return;
    }
  }
  throw decoder.dataCorruptedError("Cannot initialize AudioMixTrack from invalid String value " +
                                   text);
}

void encode(platform::json::Encoder& encoder, AudioMixTrack track) {
  encoder.encode(std::string(rawValue(track)));
}

// Fields are assigned as they are read, so a throw midway leaves the earlier ones already replaced
// in `out`. Values pass through unchecked: a speed of 0 decodes here and is refused when the
// layout is built.
void decode(const platform::json::Decoder& decoder, AudioMixSegment& out) {
  auto c = decoder.container();
  out.path = c.decode<std::string>("path");
  out.track = c.decode<AudioMixTrack>("track");
  out.fromMs = c.decode<double>("fromMs");
  // Absence has its own meaning and must not be turned into 0: without an end the cut runs to the
  // end of the file.
  out.toMs = c.decodeIfPresent<double>("toMs");
  out.insertAtMs = c.decode<double>("insertAtMs");
  out.speed = c.decode<double>("speed");
  out.volume = c.decode<double>("volume");
  out.repeatUntilMs = c.decodeIfPresent<double>("repeatUntilMs");
}

void encode(platform::json::Encoder& encoder, const AudioMixSegment& segment) {
  auto c = encoder.container();
  c.encode("path", segment.path);
  c.encode("track", segment.track);
  c.encode("fromMs", segment.fromMs);
  c.encodeIfPresent("toMs", segment.toMs);
  c.encode("insertAtMs", segment.insertAtMs);
  c.encode("speed", segment.speed);
  c.encode("volume", segment.volume);
  c.encodeIfPresent("repeatUntilMs", segment.repeatUntilMs);
}

JSType AudioMixSegment::jsType() {
  return JSType::named("AudioMixSegment", [] {
    return JSTypeDefinition::structure(StructureDefinition{
        "AudioMixSegment",
        "A cut of one audio file placed in the mix: what the app's `planProjectAudioMix` sends, "
        "the same list for the\neditor's playback and the export.",
        {
            FieldDescriptor{"path", JSType::string(),
                            "The source audio file: anything AVFoundation reads, HLS playlists "
                            "of recordings included."},
            FieldDescriptor{"track", native_bridge::jsTypeOf<AudioMixTrack>(), std::nullopt},
            FieldDescriptor{"fromMs", JSType::number(),
                            "The cut of the source, in its time. No `toMs`: to the file's end."},
            FieldDescriptor{"toMs", JSType::optional(JSType::number()), std::nullopt},
            FieldDescriptor{"insertAtMs", JSType::number(), "Where the cut starts in the mix."},
            FieldDescriptor{"speed", JSType::number(),
                            "Playback speed, 1 = as recorded; the pitch is kept."},
            FieldDescriptor{"volume", JSType::number(), "0...1."},
            FieldDescriptor{"repeatUntilMs", JSType::optional(JSType::number()),
                            "The cut plays again and again from `insertAtMs` until this time, "
                            "the last time cut short: background music."},
        }});
  });
}

}  // namespace halvard::audio_mixing

// The header declares this specialization because AudioMixSegment::jsType() above already needs
// it; the language requires the declaration to come before the first use.
native_bridge::JSType native_bridge::JSTypeOf<halvard::audio_mixing::AudioMixTrack>::get() {
  return JSType::named("AudioMixTrack", [] {
    std::vector<StringUnionDefinition::Member> members;
    // Building the members from the same array and strings that decode() searches keeps the
    // described union equal to the accepted values, in track order.
    for (auto track : halvard::audio_mixing::kAllAudioMixTracks) {
      members.push_back({halvard::audio_mixing::rawValue(track), std::nullopt});
    }
    return JSTypeDefinition::stringUnion(
        {"AudioMixTrack",
         "What a segment is. Segments of a track never overlap (the mix trims the later one) and "
         "join without a fade where\none continues the other; mouse clicks overlap freely.",
         std::move(members)});
  });
}
