// The resumable render and chain building over takes made by espeak-ng and sox; outputs decoded
// by ffmpeg.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <audio_chain/AudioChainError.h>
#include <audio_render/AudioRenderError.h>
#include <audio_render/PartFile.h>
#include <audio_render/Render.h>
#include <graph/CancellationError.h>
#include <graph/Graph.h>
#include <platform/json/Decoder.h>

#include "TakeFolder.h"

namespace audio_render {
namespace {

namespace fs = std::filesystem;
using testing::errorOf;
using testing::TakeFolder;
using Code = AudioRenderErrorCode;

// A list that lacks a required key or names an unknown type throws here, while decoding, before a
// render or chain sees it.
std::vector<AudioProcessor> list(const std::string& json) {
  return platform::json::fromJSON<std::vector<AudioProcessor>>(json);
}

const char* kKeep =
    R"({"type":"keep","sounds":{"speech":{"type":"classifySound","labels":["speech"]},
        "speechConfidence":0.5,"shortestCutMs":500}})";
const char* kNormalize = R"({"type":"normalize","peakDb":-3,"silentChannelBelowDb":40})";

// A spoken take: espeak-ng's words, at `rate` Hz, `repeats` + 1 times over.
void makeSpokenTake(const TakeFolder& t, const std::string& name, int rate, int repeats) {
  t.run(
      "espeak-ng -w words.wav 'She sells sea shells by the sea shore. The quick brown fox "
      "jumps over the lazy dog.'");
  // The silence is padded on before the repeat, so 0.7 s of it follows each pass of the words and
  // not just the last one. That is longer than the 500 ms of kKeep's shortestCutMs.
  t.run("sox words.wav -r " + std::to_string(rate) + " -c 1 " + name + " pad 0 0.7 repeat " +
        std::to_string(repeats));
}

// The output decoded by ffmpeg, as raw float bytes.
std::string decoded(const TakeFolder& t, const std::string& output) {
  // The -y lets a later call overwrite decoded.raw, so the bytes are read back into a string
  // before another decoding can replace them.
  t.run("ffmpeg -v error -y -i '" + output + "' -f f32le decoded.raw");
  return TakeFolder::readBytes(t.path("decoded.raw"));
}

// One render runs straight through; its copy is stopped at 0.6 and then run again. The stop must
// leave a part file and no output, and the second run must carry on from that part file.
TEST(RenderTest, AResumedRenderDecodesToTheSamplesOfAnUninterruptedOne) {
  TakeFolder t;
  makeSpokenTake(t, "take.wav", 48000, 10);  // about 70 s: the resume lies past 30 s
  const auto processors = list(std::string("[") + kNormalize + "," + kKeep + "," + kKeep + "]");
  // Nothing in this list runs a speech model, so the models can be null.
  Render whole{t.path("take.wav"), t.inCache("whole.m4a"), processors, nullptr};
  ASSERT_EQ(whole.run(), RenderState::done());
  const std::string expected = decoded(t, t.inCache("whole.m4a"));
  // A stereo float frame takes 8 bytes, so this asks for more than 60 s: 48000 * 8 * 60 =
  // 23,040,000 bytes. It also keeps the comparison at the end from passing on two empty decodings.
  ASSERT_GT(expected.size(), 48000u * 8 * 60);

  // The copy keeps the input and processors and changes just the output, so a difference in the
  // samples can come only from the stop and resume.
  Render stopped = whole;
  stopped.output = t.inCache("resumed.m4a");
  std::atomic<double> reached = 0;
  stopped.onProgress = [&](double share) { reached = share; };
  // Both callbacks share `reached`, the last share reported, so the render is told to stop at the
  // first check after a report of 0.6 or more.
  stopped.isStopped = [&] { return reached >= 0.6; };
  const RenderState held = stopped.run();
  ASSERT_EQ(held.kind, RenderState::Kind::kPartial);
  EXPECT_GE(held.progress01, 0.6);
  // The state returned by the stopped run must match the one worked out afresh from the files,
  // progress included.
  EXPECT_EQ(RenderState::onDisk(stopped.input, stopped.output), held);
  EXPECT_FALSE(fs::exists(stopped.output));

  std::vector<double> reports;
  stopped.onProgress = [&](double share) { reports.push_back(share); };
  stopped.isStopped = [] { return false; };
  ASSERT_EQ(stopped.run(), RenderState::done());
  ASSERT_FALSE(reports.empty());
  // A render that began again would first report a small share; a first report above 0.6 shows
  // that the work held in the part file was counted.
  EXPECT_GT(reports.front(), 0.6);
  EXPECT_EQ(reports.back(), 1.0);
  EXPECT_FALSE(fs::exists(PartFile::pathBeside(stopped.output)));
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of raw samples, as
  // EXPECT_EQ would.
  EXPECT_TRUE(decoded(t, stopped.output) == expected);
  // Done is answered at once, whatever the list now says.
  stopped.processors = list(R"([{"type":"mossFormer2"}])");
  // With null models, building a chain for mossFormer2 fails with kNeedsVocalith, so getting done
  // here shows that the finished output was found before the new list was used.
  EXPECT_EQ(stopped.run(), RenderState::done());
}

// A stand-in for a speech network whose sound depends on every frame it has heard since it
// started, as a network's state does: a gain that ramps with the frames it has seen. Started
// anywhere but at the take's first frame, it would sound different.
struct Ramp {
  using Item = audio_chain::PCMBuffer;
  // Carries on from one buffer to the next, so the gain depends on the position in the stream and
  // not on how the stream is cut into buffers.
  int64_t seen = 0;
  void process(audio_chain::PCMBuffer& buffer) {
    for (size_t i = 0; i < buffer.left.size(); ++i, ++seen) {
      // The gain climbs from 0.5 towards 1.0 over 96000 frames and then drops back: frame 0 gets
      // 0.5, frame 48000 gets 0.75, frame 96000 gets 0.5 again.
      const float gain = 0.5f + 0.5f * static_cast<float>(seen % 96000) / 96000.0f;
      buffer.left[i] *= gain;
      buffer.right[i] *= gain;
    }
  }
};

class RampModels : public SpeechModelNodes {
 public:
  AudioGraph restoreSpeech(audio_chain::Hertz, audio_chain::Level,
                           audio_chain::PauseGate) override {
    // Each call hands out a new Ramp with `seen` at 0, so no state passes from one chain to
    // another.
    return AudioGraph::node(Ramp{});
  }
  AudioGraph removeNoise() override {
    // Counts the calls to removeNoise alone; restoreSpeech leaves the count as it is.
    ++built;
    return AudioGraph::node(Ramp{});
  }
  int built = 0;
};

TEST(RenderTest, AChainWithASpeechModelResumesFromTheStartAndKeepsThePart) {
  TakeFolder t;
  makeSpokenTake(t, "take.wav", 48000, 6);  // about 45 s
  // The test keeps its own pointer because it reads `built` after the renders, which share this
  // one object through their copies.
  auto models = std::make_shared<RampModels>();
  const auto processors = list(R"([{"type":"mossFormer2"}])");
  Render whole{t.path("take.wav"), t.inCache("whole.m4a"), processors, models};
  ASSERT_EQ(whole.run(), RenderState::done());
  Render stopped = whole;
  stopped.output = t.inCache("resumed.m4a");
  std::atomic<double> reached = 0;
  stopped.onProgress = [&](double share) { reached = share; };
  stopped.isStopped = [&] { return reached >= 0.8; };
  ASSERT_EQ(stopped.run().kind, RenderState::Kind::kPartial);
  const std::string held = TakeFolder::readBytes(PartFile::pathBeside(stopped.output));
  // The bound is 31 s of 8-byte frames plus 8 bytes: 8 + 8 * 48000 * 31 = 11,904,008. Stopping at
  // 0.8 of about 45 s leaves some 36 s in the part file, which clears it.
  ASSERT_GT(held.size(), 8u + 8 * 48000 * 31);  // a resume point past 0, were it not a model
  std::vector<double> reports;
  stopped.onProgress = [&](double share) { reports.push_back(share); };
  stopped.isStopped = [] { return false; };
  ASSERT_EQ(stopped.run(), RenderState::done());
  // One chain for each run: the whole render, the stopped one and the resumed one.
  EXPECT_EQ(models->built, 3);
  ASSERT_FALSE(reports.empty());
  // Although the model hears the take again from its first frame, the reported progress does not
  // fall below the share already held.
  EXPECT_GE(reports.front(), 0.8);
  EXPECT_TRUE(decoded(t, stopped.output) == decoded(t, whole.output));
}

TEST(RenderTest, OutputAtAnotherRateThan48kHzIsRefusedBeforeItIsWritten) {
  TakeFolder t;
  makeSpokenTake(t, "take.wav", 44100, 0);
  // Normalize leaves the rate alone, so the chain's output stays at the take's 44.1 kHz.
  Render render{t.path("take.wav"), t.inCache("out.m4a"), list(std::string("[") + kNormalize + "]"),
                nullptr};
  try {
    render.run();
    FAIL() << "rendered 44.1 kHz output as 48 kHz";
  } catch (const audio_chain::AudioChainError& e) {
    EXPECT_EQ(e, audio_chain::AudioChainError::wrongSampleRate(*audio_chain::SampleRate::of(44100),
                                                               audio_chain::SampleRate::kHz48k));
  }
  // The part file has been created by the time of the refusal but holds no frames, so a retry with
  // other processors cannot pick up samples at the wrong rate.
  EXPECT_EQ(TakeFolder::readBytes(t.inCache("out.m4a.part")), std::string(PartFile::kMagic));
  EXPECT_FALSE(fs::exists(t.inCache("out.m4a")));
  // The same render is tried again over the part file left behind, now with a resample to 48 kHz
  // ahead of normalize.
  render.processors =
      list(R"([{"type":"resample","sampleRate":48000},)" + std::string(kNormalize) + "]");
  EXPECT_EQ(render.run(), RenderState::done());
}

TEST(RenderTest, RefusalsAndStopsOnDisk) {
  TakeFolder t;
  t.run("sox -n -r 48000 -c 2 take.wav synth 2 pinknoise vol 0.3");
  t.run("sox -n -r 48000 -c 2 empty.wav trim 0 0");
  // The input must itself lie in the cache for the first case; otherwise kOutputNotInCache would
  // be an equally good reason to refuse it.
  fs::copy_file(t.path("take.wav"), t.inCache("take.wav"));
  const std::string take = t.path("take.wav");
  const std::string out = t.inCache("out.m4a");
  struct Case {
    const char* what;
    std::string input, output;
    std::function<void()> before;
    Code code;
  };
  const Case cases[] = {
      {"output is the input", t.inCache("take.wav"), t.inCache("take.wav"), [] {},
       Code::kOutputIsTheInput},
      {"output outside the cache", take, t.path("out.m4a"), [] {}, Code::kOutputNotInCache},
      {"output and part file", take, out,
       [&] {
         // An output alone is answered as done; an output with a part file beside it is refused.
         TakeFolder::writeBytes(out, "aac");
         TakeFolder::writeBytes(out + ".part", std::string(PartFile::kMagic));
       },
       Code::kOutputExists},
      {"part file without its magic", take, out,
       [&] { TakeFolder::writeBytes(out + ".part", "TQP"); }, Code::kNotAPartFile},
      {"take without frames", t.path("empty.wav"), out, [] {}, Code::kNoAudio},
      // Never answered done without a render, nor written through.
      {"a FIFO at the output", take, out, [&] { ASSERT_EQ(mkfifo(out.c_str(), 0644), 0); },
       Code::kOutputExists},
      {"a folder at the output", take, out, [&] { fs::create_directory(out); },
       Code::kOutputExists},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The leftovers of the previous case go before `before` sets up the next one. fs::remove
    // accepts a missing path, and it also clears the FIFO and the empty folder.
    fs::remove(out);
    fs::remove(out + ".part");
    c.before();
    // A case that throws nothing gives nullopt, which differs from each expected code and so
    // fails.
    EXPECT_EQ(errorOf([&] { Render{c.input, c.output, {}, nullptr}.run(); }), c.code);
  }
  fs::remove(out);
  fs::remove(out + ".part");
  // A stop during the measurement leaves a part file of its magic alone.
  Render stopped{take, out, {}, nullptr};
  stopped.isStopped = [] { return true; };
  // No frame was written, so the state is nothing and not a partial of 0.
  EXPECT_EQ(stopped.run(), RenderState::nothing());
  EXPECT_EQ(TakeFolder::readBytes(out + ".part"), std::string(PartFile::kMagic));
  // A part file with a torn last frame is continued over that frame.
  TakeFolder::writeBytes(out + ".part",
                         std::string(PartFile::kMagic) + std::string(8 * 3 + 5, '\0'));
  // The 8 * 3 + 5 = 29 bytes after the magic are three whole frames and 5 bytes of a fourth. The
  // outer parentheses keep the macro from splitting its arguments at the commas inside the braces.
  EXPECT_EQ((Render{take, out, {}, nullptr}.run()), RenderState::done());
  // A render of an output already being written fails at once.
  fs::remove(out);
  // `writing` holds the part file until the end of the test, so it is still in use when the render
  // tries to open it.
  PartFile writing(out);
  EXPECT_EQ(errorOf([&] { Render{take, out, {}, nullptr}.run(); }), Code::kPartFileInUse);
}

TEST(ChainTest, RefusesSettingsWhenTheChainIsBuilt) {
  TakeFolder t;
  t.run("sox -n -r 48000 -c 2 noise.wav synth 1 pinknoise vol 0.3");
  t.run("sox -n -r 48000 -c 2 empty.wav trim 0 0");
  const std::string leveler =
      R"({"type":"leveler","targetDb":-20,"holdBelowSpeechDb":10,"floorDb":-60,
          "gainRangeDb":{"min":3,"max":3},"windowMs":400,"lookMs":200,"fallMs":300,
          "riseMs":900})";
  // pauseLevelDb runs from -40 down to -60, yet the case below expects kNeedsVocalith: without
  // models, that is the error reported.
  const std::string tfRestormer =
      R"({"type":"tfRestormer","bandEndsBelowPeakDb":60,"pauseBelowSpeechDb":20,
          "pauseLevelDb":{"min":-40,"max":-60},"shortestSilenceMs":300,
          "keptAroundSpeechMs":100,"fadeMs":10})";
  auto dynamicEq = [](double low, double high) {
    return R"({"type":"dynamicEq","frame":2048,"detectorHz":{"low":)" + std::to_string(low) +
           R"(,"high":)" + std::to_string(high) +
           R"(},"allowedDb":3,"ratio":4,"maxCutDb":12,"cutHz":{"low":4000,"high":12000},
               "taperOctaves":0.5,"attackMs":5,"releaseMs":80})";
  };
  // A `code` of nullopt means that the chain must build; an empty `message` means that the text is
  // not checked.
  struct Case {
    std::string processors;
    const char* take;
    std::optional<Code> code;
    std::string message;
  };
  // The sample rates probe both ends of the range: 0 and -1 are refused, 4294967295 (2^32 - 1) is
  // accepted and 4294967296 is refused. A detector band of 5000 to 5000 is refused as empty, while
  // the leveler's gain range of 3 to 3 is accepted.
  const Case cases[] = {
      {R"({"type":"resample","sampleRate":0})", "noise.wav", Code::kNotASampleRate,
       "0 Hz is not a sample rate"},
      {R"({"type":"resample","sampleRate":-1})", "noise.wav", Code::kNotASampleRate, ""},
      {R"({"type":"resample","sampleRate":4294967296})", "noise.wav", Code::kNotASampleRate, ""},
      {R"({"type":"resample","sampleRate":4294967295})", "noise.wav", std::nullopt, ""},
      {dynamicEq(5000, 5000), "noise.wav", Code::kNotARange, "5000.0 to 5000.0 is not a range"},
      {dynamicEq(5000, 9000), "noise.wav", std::nullopt, ""},
      {R"({"type":"matchEq","target":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],
           "correctionDb":{"min":5,"max":2}})",
       "noise.wav", Code::kNotARange, "5.0 to 2.0 is not a range"},
      {R"({"type":"audioUnit","componentType":"aufx","componentSubType":"dcmp",
           "componentManufacturer":"appl","params":{"0x10":1}})",
       "noise.wav", Code::kNotAParameterAddress, "0x10 is not a parameter address"},
      {leveler, "noise.wav", std::nullopt, ""},
      {leveler, "empty.wav", Code::kNoSpeech, ""},
      {std::string(kNormalize) + "," + tfRestormer, "noise.wav", Code::kNeedsVocalith,
       "tfRestormer runs a speech model, and only the vocalith service has them"},
      {R"({"type":"mossFormer2"})", "noise.wav", Code::kNeedsVocalith, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.processors);
    try {
      Render::chain(list("[" + c.processors + "]"), t.path(c.take), 0, nullptr);
      EXPECT_FALSE(c.code) << "built";
    } catch (const AudioRenderError& e) {
      // Wrapping the code in an optional lets one comparison also catch an error in a case that
      // should have built.
      EXPECT_EQ(std::optional(e.code()), c.code) << e.message();
      if (!c.message.empty()) {
        EXPECT_EQ(e.message(), c.message);
      }
    }
  }
  // A stop during the measurement ends it with the cancellation error.
  EXPECT_THROW(Render::chain({}, t.path("noise.wav"), 0, nullptr, [] { return true; }),
               graph::CancellationError);
}

}  // namespace
}  // namespace audio_render
