/*
 * Pins the JSON spellings of the two audio enums, their mapping to mix file formats, and the name
 * and texts of AudioCompositionError. The spellings and messages are compared literally, so
 * changing one in the code means changing it here too.
 */
#include <gtest/gtest.h>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <platform/json/Error.h>

#include "halvard/audio_composition/AudioCompositionError.h"
#include "halvard/audio_composition/AudioCompositionTypes.h"

namespace halvard::audio_composition {
namespace {

using platform::json::fromJSON;
using platform::json::toJSON;

TEST(AudioCompositionTypes, StringUnionsRoundTripTheirValuesAndRefuseOthers) {
  EXPECT_EQ(fromJSON<MixedAudioFormat>(R"("apple-lossless")"), MixedAudioFormat::appleLossless);
  EXPECT_EQ(fromJSON<MixedAudioFormat>(R"("aac")"), MixedAudioFormat::aac);
  EXPECT_EQ(fromJSON<MuxAudioCodec>(R"("aac")"), MuxAudioCodec::aac);
  EXPECT_EQ(fromJSON<MuxAudioCodec>(R"("pcm")"), MuxAudioCodec::pcm);
  EXPECT_EQ(toJSON(MixedAudioFormat::appleLossless), R"("apple-lossless")");
  EXPECT_EQ(toJSON(MuxAudioCodec::pcm), R"("pcm")");
  EXPECT_EQ(mixFileFormat(MixedAudioFormat::aac), audio_mixing::MixFileFormat::aac);
  EXPECT_EQ(mixFileFormat(MixedAudioFormat::appleLossless),
            audio_mixing::MixFileFormat::appleLossless);
  // Matching is exact and case-sensitive, and values that are not strings are refused as well.
  // "pcm" belongs to MuxAudioCodec alone, just as "apple-lossless" below belongs to
  // MixedAudioFormat alone.
  for (const char* text : {R"("pcm")", R"("AAC")", R"("")", "1", "null"}) {
    EXPECT_THROW(fromJSON<MixedAudioFormat>(text), platform::json::Error) << text;
  }
  for (const char* text : {R"("apple-lossless")", R"("PCM")", "true"}) {
    EXPECT_THROW(fromJSON<MuxAudioCodec>(text), platform::json::Error) << text;
  }
}

TEST(AudioCompositionError, MixShowsItsDetailAndTheOthersTheirPrefix) {
  // mix passes its text through untouched, while unreadable and muxFailed put a fixed prefix
  // before theirs.
  const struct {
    AudioCompositionError error;
    std::string message;
  } cases[] = {
      {AudioCompositionError::mix("Writing the mix failed: x"), "Writing the mix failed: x"},
      {AudioCompositionError::unreadable("/a.wav"), "Cannot read the audio of /a.wav"},
      {AudioCompositionError::muxFailed("no video"),
       "Putting the audio beside the video failed: no video"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.name(), "AudioCompositionError");
    EXPECT_EQ(c.error.message(), c.message);
    // what() returns a C string, so the characters are compared rather than the pointers, and it
    // must agree with message().
    EXPECT_STREQ(c.error.what(), c.message.c_str());
  }
}

}  // namespace
}  // namespace halvard::audio_composition
