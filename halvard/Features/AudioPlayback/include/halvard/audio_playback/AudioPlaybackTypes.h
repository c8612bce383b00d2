// The records the audioPlayback group exchanges with the application: a player's options, a
// transport, a scrub position and the player's events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <native_bridge/JSType.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace halvard::audio_playback {

struct AudioPlayerOptions {
  std::string playerId;
  static native_bridge::JSType jsType();
};
void decode(const platform::json::Decoder& decoder, AudioPlayerOptions& out);

struct AudioPlayerTransport {
  bool isPlaying = false;
  double timeMs = 0;
  double rate = 1;
  int64_t generation = 0;
  static native_bridge::JSType jsType();
};
void decode(const platform::json::Decoder& decoder, AudioPlayerTransport& out);

struct AudioScrubPosition {
  double timeMs = 0;
  std::optional<double> hostTimeMs;
  static native_bridge::JSType jsType();
};
void decode(const platform::json::Decoder& decoder, AudioScrubPosition& out);

// {"type":"started"}, {"type":"clock",...} or {"type":"failed","message":...}.
struct AudioPlayerEvent {
  enum class Type { started = 1, clock, failed };
  Type type = Type::started;
  // clock only.
  int64_t generation = 0;
  double timeMs = 0;
  double hostTimeMs = 0;
  double rate = 0;
  // failed only.
  std::string message;

  static AudioPlayerEvent started() { return {}; }
  static AudioPlayerEvent clock(int64_t generation, double timeMs, double hostTimeMs, double rate) {
    AudioPlayerEvent out;
    out.type = Type::clock;
    out.generation = generation;
    out.timeMs = timeMs;
    out.hostTimeMs = hostTimeMs;
    out.rate = rate;
    return out;
  }
  static AudioPlayerEvent failed(std::string message) {
    AudioPlayerEvent out;
    out.type = Type::failed;
    out.message = std::move(message);
    return out;
  }
  bool operator==(const AudioPlayerEvent&) const = default;
  static native_bridge::JSType jsType();
};
void encode(platform::json::Encoder& encoder, const AudioPlayerEvent& event);
// A "type" other than the three is a data-corrupted error "<type> is not a AudioPlayerEvent".
void decode(const platform::json::Decoder& decoder, AudioPlayerEvent& out);

}  // namespace halvard::audio_playback
