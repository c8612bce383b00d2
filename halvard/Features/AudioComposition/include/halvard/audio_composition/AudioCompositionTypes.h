// AudioCompositionTypes: the codings an export's sound may take: the mix file's and the final
// movie's audio track's.
#pragma once

#include <native_bridge/JSRepresentable.h>
#include <native_bridge/JSType.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

#include <halvard/audio_mixing/MixFileWriter.h>

namespace halvard::audio_composition {

// The mix file's coding: "apple-lossless" or "aac".
enum class MixedAudioFormat { appleLossless = 1, aac };

// The final movie's audio coding when the audio files are summed: "aac" or "pcm".
enum class MuxAudioCodec { aac = 1, pcm };

const char* rawValue(MixedAudioFormat format);
const char* rawValue(MuxAudioCodec codec);
audio_mixing::MixFileFormat mixFileFormat(MixedAudioFormat format);

void decode(const platform::json::Decoder& decoder, MixedAudioFormat& out);
void encode(platform::json::Encoder& encoder, MixedAudioFormat format);
void decode(const platform::json::Decoder& decoder, MuxAudioCodec& out);
void encode(platform::json::Encoder& encoder, MuxAudioCodec codec);

}  // namespace halvard::audio_composition

template <>
struct native_bridge::JSTypeOf<halvard::audio_composition::MixedAudioFormat> {
  static native_bridge::JSType get();
};

template <>
struct native_bridge::JSTypeOf<halvard::audio_composition::MuxAudioCodec> {
  static native_bridge::JSType get();
};
