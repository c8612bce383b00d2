// The render's values as the application sees them: error messages, the render state's JSON and
// the processor list's decoding.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <audio_render/AudioProcessor.h>
#include <audio_render/AudioRenderError.h>
#include <audio_render/RenderState.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace audio_render {
namespace {

using E = AudioRenderError;

// Pins the exact wording, so a changed message, or a number printed another way, fails here.
TEST(AudioRenderErrorTest, MessagesStartWithThePayload) {
  struct Case {
    E error;
    const char* message;
  };
  // Doubles keep a decimal part even when whole, so 5 prints as 5.0 and 1e9 as 1000000000.0, while
  // 1e300 turns to exponent form. The sample rate is printed as an integer, -1. The text after
  // "could not be deleted" is the system's own for ENOENT.
  const Case cases[] = {
      {E::outputIsTheInput("/p/a.m4a"), "/p/a.m4a: the output is the input"},
      {E::notAPartFile("/p/a.part"), "/p/a.part is not a part file"},
      {E::noAudio("/t.wav"), "/t.wav holds no audio"},
      {E::noSpeech("/t.wav"), "/t.wav has no speech level: nothing was measured"},
      {E::notASampleRate(-1), "-1 Hz is not a sample rate"},
      {E::notAParameterAddress("0x10"), "0x10 is not a parameter address"},
      {E::needsVocalith("tfRestormer"),
       "tfRestormer runs a speech model, and only the vocalith service has them"},
      {E::noContent("/t.wav"),
       "/t.wav has nothing to restore: no frequency rises above noise floor"},
      {E::notDeleted("/p/a.part", ENOENT),
       "/p/a.part could not be deleted: No such file or directory"},
      {E::outputExists("/p/a.m4a"), "/p/a.m4a already exists"},
      {E::outputCutShort("/p/a.m4a"),
       "/p/a.m4a holds fewer frames than its part file: the disk is full, or the part file "
       "changed"},
      {E::notARange(5, 2), "5.0 to 2.0 is not a range"},
      {E::notARange(0.1, -3.25), "0.1 to -3.25 is not a range"},
      {E::outputNotInCache("/p/a.m4a"), "/p/a.m4a is not under a cache folder"},
      {E::partFileInUse("/p/cache/audio-render/a.m4a.part"),
       "/p/cache/audio-render/a.m4a.part is being written by another render"},
      {E::notATime(30), "30.0 is not a time in a take"},
      {E::notATime(1e300), "1e+300 is not a time in a take"},
      {E::notATime(1e9), "1000000000.0 is not a time in a take"},
      {E::settingTooLarge("leveler", "lookMs", "1000000000.0", "60000.0"),
       "leveler lookMs 1000000000.0 is more than 60000.0, the most it can hold"},
      {E::notFiniteFromChain("/t.wav", 1.5),
       "/t.wav comes out of the chain with a sample that is not a finite number at 1.5 s: a "
       "processor's setting drives it beyond any level"},
      {E::notFiniteInPartFile("/p/a.m4a.part", 0),
       "/p/a.m4a.part holds a sample that is not a finite number at 0.0 s: it was emptied, and "
       "the next render starts from the beginning"},
      {E::notFiniteInTake("/t.wav", 2.25),
       "/t.wav holds a sample that is not a finite number at 2.25 s: the take cannot be "
       "measured"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    // The name is the same whatever the code, so telling errors apart takes the code or the
    // message.
    EXPECT_EQ(c.error.name(), "AudioRenderError");
  }
}

// T appears only in the return type, so each call has to name it. Text that does not fit T comes
// out as an exception, which the refusal tests below catch.
template <class T>
T decoded(const std::string& text) {
  return platform::json::fromJSON<T>(text);
}

// Here T is deduced from the argument, so a decoded value can be passed straight in.
template <class T>
std::string encoded(const T& value) {
  return platform::json::toJSON(value);
}

// The shares 0.5 and 0.25 are exact in binary, so comparing them for equality, and as text, leaves
// no room for rounding.
TEST(RenderStateTest, JsonBothWays) {
  EXPECT_EQ(decoded<RenderState>(R"({"type":"done"})"), RenderState::done());
  EXPECT_EQ(decoded<RenderState>(R"({"type":"partial","progress01":0.5})"),
            RenderState::partial(0.5));
  EXPECT_EQ(decoded<RenderState>(R"({"type":"nothing"})"), RenderState::nothing());
  EXPECT_EQ(encoded(RenderState::partial(0.25)), R"({"type":"partial","progress01":0.25})");
  EXPECT_EQ(encoded(RenderState::done()), R"({"type":"done"})");
  // An unknown type must throw and not fall back to a state such as nothing. The search accepts
  // the phrase anywhere in the message, so the decoder may add its own words around it.
  try {
    decoded<RenderState>(R"({"type":"paused"})");
    FAIL() << "decoded an unknown state";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("paused is not a RenderState"), std::string::npos)
        << e.what();
  }
}

// Values are compared after a second decoding, not the texts, so the order of keys, the spacing
// and the way numbers are written do not matter. A key that the decoder drops goes unnoticed by
// this comparison, which is why peakDb is checked separately below.
TEST(AudioProcessorTest, DecodesEveryCaseAndEncodesItBack) {
  // The position of an entry matters: lists[5], the dynamicEq without referenceHz, is used again
  // after the loop, so an entry added before it shifts that index. Decoding looks at shape more
  // than meaning: a matchEq target of three values and an audioUnit parameter named "x" both pass
  // here.
  const char* lists[] = {
      R"({"type":"resample","sampleRate":48000})",
      R"({"type":"audioUnit","componentType":"aufx","componentSubType":"dcmp",
          "componentManufacturer":"appl","params":{}})",
      R"({"type":"audioUnit","componentType":"aufx","componentSubType":"dcmp",
          "componentManufacturer":"appl","params":{"x":1}})",
      R"({"type":"normalize","peakDb":-3,"silentChannelBelowDb":40})",
      R"({"type":"matchEq","target":[0,1,2],"correctionDb":{"min":-6,"max":6}})",
      R"({"type":"dynamicEq","frame":2048,"detectorHz":{"low":5000,"high":9000},
          "allowedDb":3,"ratio":4,"maxCutDb":12,"cutHz":{"low":4000,"high":12000},
          "taperOctaves":0.5,"attackMs":5,"releaseMs":80})",
      R"({"type":"dynamicEq","frame":2048,"detectorHz":{"low":5000,"high":9000},
          "referenceHz":{"low":100,"high":4000},"allowedDb":3,"ratio":4,"maxCutDb":12,
          "cutHz":{"low":4000,"high":12000},"taperOctaves":0.5,"attackMs":5,"releaseMs":80})",
      R"({"type":"leveler","targetDb":-20,"holdBelowSpeechDb":10,"floorDb":-60,
          "gainRangeDb":{"min":-10,"max":10},"windowMs":400,"lookMs":200,"fallMs":300,
          "riseMs":900})",
      R"({"type":"keep","sounds":{"speech":{"type":"classifySound","labels":["speech"]},
          "speechConfidence":0.5,"shortestCutMs":500}})",
      R"({"type":"keep","sounds":{"speech":{"type":"classifySound","labels":["speech"]},
          "speechConfidence":0.5,"nearSpeech":{"classifier":{"type":"classifySound",
          "labels":["silence"]},"confidence":0.4,"withinMs":500},"shortestCutMs":500}})",
      R"({"type":"restoreSibilance","detectorHz":{"low":5000,"high":9000},
          "referenceHz":{"low":100,"high":4000},"fillHz":{"low":6000,"high":12000},
          "overReferenceDb":6,"overFloorDb":12,"floorWindowMs":2000,"floorShare":0.1,
          "lengthMs":{"min":30,"max":300},"nearSpeechMs":300,"pauseBelowSpeechDb":20,
          "underRecordingDb":10,"fadeMs":5})",
      R"({"type":"tfRestormer","bandEndsBelowPeakDb":60,"pauseBelowSpeechDb":20,
          "pauseLevelDb":{"min":-60,"max":-40},"shortestSilenceMs":300,
          "keptAroundSpeechMs":100,"fadeMs":10})",
      R"({"type":"mossFormer2"})",
      R"({"type":"mossFormer2","peakDb":-3})",
  };
  for (const char* text : lists) {
    // Names the failing entry in the output, since the loop uses the same expectation for all of
    // them.
    SCOPED_TRACE(text);
    const auto value = decoded<AudioProcessor>(text);
    EXPECT_EQ(decoded<AudioProcessor>(encoded(value)), value);
  }
  // A key that mossFormer2 does not have is ignored on the way in, so it is gone on the way out.
  EXPECT_EQ(encoded(decoded<AudioProcessor>(R"({"type":"mossFormer2","peakDb":-3})")),
            R"({"type":"mossFormer2"})");
  // An absent referenceHz must stay absent when encoded; the key may not appear even with a null
  // value.
  const auto noReference = decoded<AudioProcessor>(lists[5]);
  EXPECT_EQ(encoded(noReference).find("referenceHz"), std::string::npos);
}

TEST(AudioProcessorTest, RefusesWhatIsNotAProcessor) {
  // `inError` is a part of the expected message, mostly the key at fault, so the rest of the
  // wording is free to change.
  struct Case {
    const char* text;
    const char* inError;
  };
  // Type names are case-sensitive, so "Normalize" is refused. A null counts as a wrong value and
  // not as a missing one with a default. Fractions such as 48000.5 and 2048.5 are refused where a
  // whole number is needed, not rounded. referenceHz may be left out of dynamicEq but not out of
  // restoreSibilance. A nested value is checked too, as the classifier type "yamnet" shows.
  const Case cases[] = {
      {R"({"peakDb":-3})", "type"},
      {R"({"type":3})", "type"},
      {R"({"type":"Normalize","peakDb":-3,"silentChannelBelowDb":40})",
       "Normalize is not a AudioProcessor"},
      {R"({"type":"normalize","peakDb":-3})", "silentChannelBelowDb"},
      {R"({"type":"normalize","peakDb":null,"silentChannelBelowDb":40})", "peakDb"},
      {R"({"type":"resample","sampleRate":48000.5})", "sampleRate"},
      {R"({"type":"dynamicEq","frame":2048.5,"detectorHz":{"low":5000,"high":9000},
          "allowedDb":3,"ratio":4,"maxCutDb":12,"cutHz":{"low":4000,"high":12000},
          "taperOctaves":0.5,"attackMs":5,"releaseMs":80})",
       "frame"},
      {R"({"type":"restoreSibilance","detectorHz":{"low":5000,"high":9000},
          "fillHz":{"low":6000,"high":12000},"overReferenceDb":6,"overFloorDb":12,
          "floorWindowMs":2000,"floorShare":0.1,"lengthMs":{"min":30,"max":300},
          "nearSpeechMs":300,"pauseBelowSpeechDb":20,"underRecordingDb":10,"fadeMs":5})",
       "referenceHz"},
      {R"({"type":"keep","sounds":{"speech":{"type":"yamnet","labels":["speech"]},
          "speechConfidence":0.5,"shortestCutMs":500}})",
       "yamnet is not a Classifier"},
      {R"({"type":"matchEq","target":[0],"correctionDb":[1,2]})", "correctionDb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      // The result is dropped, because the call is made for the exception it should throw.
      decoded<AudioProcessor>(c.text);
      // ADD_FAILURE records the failure and lets the loop go on to the remaining cases, where FAIL
      // would return from the test.
      ADD_FAILURE() << "decoded";
    } catch (const std::exception& e) {
      // Printing the whole message on failure shows what the decoder objected to, which may be
      // another key than the one under test.
      EXPECT_NE(std::string(e.what()).find(c.inError), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace audio_render
