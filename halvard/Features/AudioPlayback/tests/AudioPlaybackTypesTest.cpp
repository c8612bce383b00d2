// The records the group exchanges with the application: the events' JSON forms and their
// decoding, the inputs' decoding, and the group's list of functions.
#include <gtest/gtest.h>

#include <halvard/audio_playback/AudioPlayback.h>
#include <halvard/audio_playback/AudioPlaybackError.h>
#include <halvard/audio_playback/AudioPlaybackTypes.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace halvard::audio_playback {
namespace {

using platform::json::fromJSON;
using platform::json::toJSON;

TEST(AudioPlaybackTypes, EventsHaveTheirJsonFormsAndReadBack) {
  struct Case {
    AudioPlayerEvent event;
    std::string json;
  };
  for (
      const auto& c : std::vector<Case>{
          {AudioPlayerEvent::started(), R"({"type":"started"})"},
          {AudioPlayerEvent::clock(3, 1500.5, 12345.25, -1),
           R"({"type":"clock","generation":3,"timeMs":1500.5,"hostTimeMs":12345.25,"rate":-1})"},
          {AudioPlayerEvent::failed("The audio output would not start: Connection refused"),
           R"({"type":"failed","message":"The audio output would not start: Connection refused"})"}}) {
    EXPECT_EQ(toJSON(c.event), c.json);
    EXPECT_EQ(fromJSON<AudioPlayerEvent>(c.json), c.event) << c.json;
  }
  try {
    fromJSON<AudioPlayerEvent>(R"({"type":"paused"})");
    ADD_FAILURE() << "decoded an unknown type";
  } catch (const std::exception& error) {
    // The message is searched for the phrase instead of compared whole, so the decoder may put
    // other text around it.
    EXPECT_NE(std::string(error.what()).find("paused is not a AudioPlayerEvent"), std::string::npos)
        << error.what();
  }
}

TEST(AudioPlaybackTypes, InputsDecodeWithTheirOptionalFields) {
  const auto transport = fromJSON<AudioPlayerTransport>(
      R"({"isPlaying":true,"timeMs":250.5,"rate":-2,"generation":7})");
  EXPECT_TRUE(transport.isPlaying);
  EXPECT_EQ(transport.timeMs, 250.5);
  EXPECT_EQ(transport.rate, -2);
  EXPECT_EQ(transport.generation, 7);
  // A position without hostTimeMs still decodes, and the field then tests as false.
  EXPECT_FALSE(fromJSON<AudioScrubPosition>(R"({"timeMs":10})").hostTimeMs);
  EXPECT_EQ(fromJSON<AudioScrubPosition>(R"({"timeMs":10,"hostTimeMs":99})").hostTimeMs, 99);
  EXPECT_EQ(fromJSON<AudioPlayerOptions>(R"({"playerId":"editor-1"})").playerId, "editor-1");
  // The three fields given are valid, so it is the absent generation that makes the decoding
  // throw.
  EXPECT_THROW(fromJSON<AudioPlayerTransport>(R"({"isPlaying":true,"timeMs":0,"rate":1})"),
               std::exception);
}

// The names are compared as an ordered list, so adding, renaming or merely reordering a function
// fails this test.
TEST(AudioPlaybackGroup, DescribesItsSixFunctionsAndNamesUnknownPlayers) {
  const auto& group = AudioPlayback::exposedGroup();
  EXPECT_EQ(group.name, "audioPlayback");
  std::vector<std::string> names;
  for (const auto& method : group.methods) names.push_back(method.name);
  EXPECT_EQ(names, (std::vector<std::string>{"watchAudioPlayer", "setAudioPlayerSegments",
                                             "setAudioPlayerTransport", "setAudioPlayerVolume",
                                             "scrubAudioPlayer", "getHostTimeMs"}));
  try {
    // The test registers no player under this name; the error has to carry the name that was asked
    // for.
    AudioPlayback::setAudioPlayerVolume("nobody", 1);
    ADD_FAILURE() << "found a player that was never opened";
  } catch (const AudioPlaybackError& error) {
    EXPECT_EQ(error.name(), "AudioPlaybackError");
    EXPECT_EQ(error.message(), "No audio player nobody");
  }
  const double before = AudioPlayback::getHostTimeMs();
  // Equal readings pass too, because the clock need not have moved on between two calls this close
  // together.
  EXPECT_LE(before, AudioPlayback::getHostTimeMs());
}

}  // namespace
}  // namespace halvard::audio_playback
