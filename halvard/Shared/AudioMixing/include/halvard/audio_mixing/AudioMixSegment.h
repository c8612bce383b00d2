// AudioMixSegment: one cut of one audio file placed on one track of the mix, as the application
// sends it; AudioMixTrack: the six tracks of the mix.
#pragma once

#include <array>
#include <optional>
#include <string>

#include <native_bridge/JSRepresentable.h>
#include <native_bridge/JSType.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace halvard::audio_mixing {

// The order matters: the layout processes the tracks in it.
enum class AudioMixTrack {
  microphone = 1,
  systemAudio,
  externalDevice,
  voiceover,
  backgroundMusic,
  mouseClick,
};

// Every track, in their order.
inline constexpr std::array<AudioMixTrack, 6> kAllAudioMixTracks{
    AudioMixTrack::microphone, AudioMixTrack::systemAudio,     AudioMixTrack::externalDevice,
    AudioMixTrack::voiceover,  AudioMixTrack::backgroundMusic, AudioMixTrack::mouseClick};

// "microphone", "systemAudio", ...: the JSON form.
const char* rawValue(AudioMixTrack track);

void decode(const platform::json::Decoder& decoder, AudioMixTrack& out);
void encode(platform::json::Encoder& encoder, AudioMixTrack track);

// Times in milliseconds as the application computed them; decoding checks only the types (the
// layout checks the values).
struct AudioMixSegment {
  std::string path;
  AudioMixTrack track = AudioMixTrack::microphone;
  double fromMs = 0;
  std::optional<double> toMs;
  double insertAtMs = 0;
  double speed = 1;
  double volume = 1;
  std::optional<double> repeatUntilMs;

  static native_bridge::JSType jsType();
  bool operator==(const AudioMixSegment&) const = default;
};

void decode(const platform::json::Decoder& decoder, AudioMixSegment& out);
void encode(platform::json::Encoder& encoder, const AudioMixSegment& segment);

}  // namespace halvard::audio_mixing

template <>
struct native_bridge::JSTypeOf<halvard::audio_mixing::AudioMixTrack> {
  static native_bridge::JSType get();
};
