// The audio_chain_run driver over takes that sox and espeak-ng make, checked against ffmpeg's
// ebur128 and astats and against the simulated classifier's own window scores.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <platform/audio/SimulatedSoundClassifier.h>
#include <test_support/Shell.h>

#include "SoxFixture.h"

namespace audio_chain {
namespace {

// status is the command's exit code, or −1 when the pipe could not be opened or the command did
// not exit normally.
struct Output {
  int status;
  std::string out;
};

// Runs the command through popen and collects its standard output. Standard error is caught only
// if the command itself redirects it, and for a pipeline the status is that of its last command.
Output shell(const std::string& command) {
  Output o{0, {}};
  FILE* p = popen(command.c_str(), "r");
  if (!p) return {-1, {}};
  std::array<char, 4096> buffer;
  while (size_t n = fread(buffer.data(), 1, buffer.size(), p)) o.out.append(buffer.data(), n);
  // The pipe has been read to its end by now, so the command cannot be stuck on a full pipe while
  // pclose waits for it.
  const int status = pclose(p);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

std::string quoted(const std::string& s) { return test_support::shellQuoted(s); }

class AudioChainRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the variable, the driver is looked up under "build" relative to the working
    // directory.
    const char* bin = std::getenv("TESSERINE_BINARY_DIR");
    driver_ = std::string(bin ? bin : "build") + "/tests/audio_chain_run";
  }
  // The result is already quoted for the shell, so it can be pasted into a command but not opened
  // as a path; folder_.path gives the plain path.
  std::string at(const std::string& name) const { return quoted(folder_.path(name).string()); }
  // The arguments go to the shell as they are, so callers quote file names and JSON themselves.
  // Standard error is merged into out, which lets tests read the driver's error text there.
  Output run(const std::string& arguments) const {
    return shell(quoted(driver_) + " " + arguments + " 2>&1");
  }
  // ffmpeg's metadata key over a file (the last value printed), e.g. lavfi.r128.I.
  double ffmpegValue(const std::string& file, const std::string& filter, const std::string& key,
                     const std::string& input = "") const {
    // Options in `input` stand before -i and so apply to reading the file: "-ss 5" skips its first
    // five seconds. The filters used here print running values for each audio frame, so tail picks
    // the one that covers everything read.
    Output o = shell("ffmpeg -hide_banner -nostats -loglevel error " + input + " -i " + at(file) +
                     " -af " + quoted(filter + ",ametadata=print:file=-") +
                     " -f null - 2>&1 | grep '" + key + "=' | tail -1");
    const size_t eq = o.out.find('=');
    // The status says nothing about ffmpeg, because the pipeline ends in tail. A missing '=' is
    // what shows that no value was printed.
    if (eq == std::string::npos) throw std::runtime_error("ffmpeg gave no " + key + ": " + o.out);
    return std::stod(o.out.substr(eq + 1));
  }
  // The measurement the driver prints, parsed; null after a failure.
  nlohmann::json measure(const std::string& file) const {
    Output o = run("measure " + at(file));
    // EXPECT, because ASSERT returns without a value and cannot be used in a function that returns
    // json. Callers test for null before they rely on the fields.
    EXPECT_EQ(o.status, 0) << o.out;
    return o.status == 0 ? nlohmann::json::parse(o.out) : nlohmann::json();
  }
  // Speaks the text with espeak-ng, then has sox convert it to a stereo float take at the wanted
  // rate. A failed ASSERT leaves only this helper, not the test that called it.
  void speech(const std::string& name, const std::string& text, int rate) const {
    folder_.sox("-n -r 22050 -c 1 blank.wav trim 0 0.01");  // checks sox works here
    ASSERT_EQ(shell("espeak-ng -w " + at("espeak.wav") + " " + quoted(text)).status, 0);
    // The 0.3 s of silence at both ends matters to the classifier test, which counts on it when
    // choosing windows that lie inside the sentences.
    folder_.sox("espeak.wav -r " + std::to_string(rate) + " -c 2 -b 32 -e floating-point " + name +
                " pad 0.3 0.3");
  }

  testing::SoxFolder folder_;
  std::string driver_;
};

// Rich in s and sh sounds, so the restoration test finds plenty of loud frames above 4 kHz; the
// classifier test uses the same text as plain speech.
const char* kSentences =
    "She sells sea shells by the sea shore. The sixth sick sheikh's sixth sheep is sick. "
    "Success is a series of small steps, and speech is made of sounds.";

TEST_F(AudioChainRun, MeasuresPeakAndChannelLevelsAsFfmpegDoes) {
  // The left channel mixes 0.4 of the sine with 0.3 of the noise, and the right one holds 0.2 of
  // the noise alone. The levels differ, so swapped channels would fail the comparison below.
  folder_.sox(
      "-n -r 44100 -c 2 -b 32 -e floating-point take.wav synth 4 sine 440 pinknoise "
      "remix 1v0.4,2v0.3 2v0.2");
  nlohmann::json m = measure("take.wav");
  ASSERT_FALSE(m.is_null());
  EXPECT_EQ(m["rate"], 44100);
  EXPECT_EQ(m["samples"], 4 * 44100);
  // The driver prints linear amplitudes, and ffmpeg's sample peak is linear too, so both are
  // turned into decibels before the 0.1 dB tolerance applies.
  const double peak = 20 * std::log10(m["peak"].get<double>());
  const double ffPeak = 20 * std::log10(ffmpegValue("take.wav", "ebur128=metadata=1:peak=sample",
                                                    "lavfi.r128.sample_peak"));
  EXPECT_NEAR(peak, ffPeak, 0.1);
  for (int c = 0; c < 2; ++c) {
    const double rms = 20 * std::log10(m["channelLevels"][c].get<double>());
    // ffmpeg numbers channels from 1, the driver's array from 0.
    const double ff = ffmpegValue("take.wav", "astats=metadata=1",
                                  "lavfi.astats." + std::to_string(c + 1) + ".RMS_level");
    EXPECT_NEAR(rms, ff, 0.1) << c;
  }
  ASSERT_EQ(m["bandLevels"].size(), 25u);
  // Band levels are relative to band 12, so that band reads exactly 0 whatever the signal.
  EXPECT_EQ(m["bandLevels"][12], 0.0);

  // 1000 samples are too few for one analysis frame. The values that come from the spectrum are
  // then null rather than zero, and the driver still succeeds.
  folder_.sox("-n -r 48000 -c 2 short.wav trim 0 1000s");
  nlohmann::json s = measure("short.wav");
  EXPECT_TRUE(s["typicalLoudLevel"].is_null());
  EXPECT_TRUE(s["bandLevels"].is_null());
  EXPECT_TRUE(s["highestFrequencyWithContent"].is_null());
}

TEST_F(AudioChainRun, NormalizesToThePeakAndLevelsAToneToTheTarget) {
  // A sine of amplitude 0.044721 has a mean square of 0.044721² / 2 = 0.001, which is −30 dB. That
  // equals the leveler's speech level below, so reaching −20 takes 10 dB, within the allowed 12.
  folder_.sox("-n -r 48000 -c 2 -b 32 -e floating-point tone.wav synth 10 sine 1000 vol 0.044721");
  ASSERT_EQ(run("process " + at("tone.wav") + " " + at("norm.wav") +
                " 'normalize={\"peak\":-1,\"silentChannelBelow\":30}'")
                .status,
            0);
  EXPECT_NEAR(20 * std::log10(ffmpegValue("norm.wav", "ebur128=metadata=1:peak=sample",
                                          "lavfi.r128.sample_peak")),
              -1.0, 0.05);
  // Levels here are unweighted: at 1 kHz K-weighting nets 0 and two channels add 3.01 dB.
  Output o = run("process " + at("tone.wav") + " " + at("level.wav") +
                 " 'leveler={\"speech\":-30,\"target\":-20,\"holdBelowSpeech\":20,\"floor\":-60,"
                 "\"gainRange\":[-12,12],\"window\":0.4,\"look\":0.1,\"fall\":0.2,\"rise\":0.5}'");
  ASSERT_EQ(o.status, 0) << o.out;
  // Skipping the first five seconds keeps the stretch where the gain is still moving out of the
  // integrated loudness. The expected value is −20 + 3.01 = −16.99.
  EXPECT_NEAR(ffmpegValue("level.wav", "ebur128=metadata=1", "lavfi.r128.I", "-ss 5"), -20 + 3.01,
              0.1);
}

TEST_F(AudioChainRun, MatchAndRestorerLeaveATakeAloneWhereNothingIsToDo) {
  // The low-pass holds the 4 to 12 kHz band well under the 200 to 4000 Hz reference, so the
  // restorer finds no ess to refill.
  folder_.sox(
      "-n -r 48000 -c 2 -b 32 -e floating-point take.wav synth 3 pinknoise vol 0.3 "
      "lowpass 3000");
  // The take's own balance is the target, so the correction works out at 0 dB in each band.
  const std::string target = measure("take.wav")["bandLevels"].dump();
  const std::string restore =
      "'restoreSibilance={\"detector\":[4000,12000],\"reference\":[200,4000],"
      "\"fill\":[4000,12000],\"overReference\":10,\"overFloor\":6,\"floorWindow\":0.5,"
      "\"floorShare\":0.5,\"length\":[0.03,0.3],\"gain\":0,\"speech\":-20,\"nearSpeech\":0.2,"
      "\"pauseBelowSpeech\":20,\"underRecording\":6,\"fade\":0.02,\"start\":0}'";
  for (const std::string& node :
       {"'matchEq={\"target\":" + target + ",\"correction\":[-12,12]}'", restore}) {
    Output o = run("process " + at("take.wav") + " " + at("out.wav") + " " + node);
    ASSERT_EQ(o.status, 0) << o.out;
    PCMBuffer in = testing::readFloatWav(folder_.path("take.wav"));
    PCMBuffer out = testing::readFloatWav(folder_.path("out.wav"));
    // Equal lengths are required before the loop, which indexes both buffers with the same i.
    ASSERT_EQ(out.frames(), in.frames());
    float worst = 0;
    for (size_t i = 0; i < in.left.size(); ++i) {
      worst = std::max(
          {worst, std::fabs(out.left[i] - in.left[i]), std::fabs(out.right[i] - in.right[i])});
    }
    EXPECT_LT(worst, 1e-5f) << node;
  }
}

TEST_F(AudioChainRun, RestoresEssesADeEsserTookAway) {
  speech("take.wav", kSentences, 48000);
  // A dynamic EQ that always cuts 4 to 12 kHz by 30 dB.
  const std::string deEss =
      "'dynamicEq={\"frame\":1024,\"detector\":[4000,12000],\"reference\":[100,4000],"
      "\"allowed\":-200,\"ratio\":100,\"maxCut\":30,\"cut\":[4000,12000],"
      "\"taperOctaves\":0.01,\"attack\":0,\"release\":0}'";
  // The settings look for esses and refill between 4 and 11 kHz, inside the 4 to 12 kHz the
  // de-esser cuts. A gain of 0 asks for the recorded level, not more.
  const std::string restore =
      "'restoreSibilance={\"detector\":[4000,11000],\"reference\":[200,4000],"
      "\"fill\":[4000,11000],\"overReference\":3,\"overFloor\":6,\"floorWindow\":1,"
      "\"floorShare\":0.3,\"length\":[0.02,0.5],\"gain\":0,\"speech\":-25,"
      "\"nearSpeech\":0.2,\"pauseBelowSpeech\":25,\"underRecording\":6,\"fade\":0.02,"
      "\"start\":0}'";
  ASSERT_EQ(run("process " + at("take.wav") + " " + at("cut.wav") + " " + deEss).status, 0);
  // The restorer follows the de-esser in one run, so it receives audio that has already lost the
  // band. cut.wav, made above with the de-esser alone, shows what was lost.
  Output o =
      run("process " + at("take.wav") + " " + at("restored.wav") + " " + deEss + " " + restore);
  ASSERT_EQ(o.status, 0) << o.out;
  // Per 10 ms, the level of the band inside the fill band (sox's steep band-pass, ffmpeg's RMS).
  auto levels = [&](const std::string& file) {
    // The band-pass stops 200 Hz inside both edges of the fill band, so the slopes at its edges do
    // not enter the comparison.
    folder_.sox(file + " band-" + file + " sinc 4200-10800");
    // 480 samples are 10 ms at 48 kHz, and reset=1 restarts the statistics for each such block,
    // giving one level per block instead of a running one.
    Output l = shell("ffmpeg -hide_banner -nostats -loglevel error -i " + at("band-" + file) +
                     " -af 'asetnsamples=n=480,astats=metadata=1:reset=1,ametadata=print:"
                     "key=lavfi.astats.Overall.RMS_level:file=-' -f null - | grep RMS_level");
    std::vector<double> out;
    for (size_t at = 0; (at = l.out.find('=', at)) != std::string::npos; ++at) {
      const std::string v = l.out.substr(at + 1, l.out.find('\n', at) - at - 1);
      // A block of digital silence prints -inf. Mapping it to −200 keeps the later arithmetic
      // finite and the block far below the loud ones.
      out.push_back(v == "-inf" ? -200 : std::stod(v));
    }
    return out;
  };
  const std::vector<double> recorded = levels("take.wav");
  const std::vector<double> cut = levels("cut.wav");
  const std::vector<double> restored = levels("restored.wav");
  // meanLevel applies one index to all three lists, so they must describe the same 10 ms blocks.
  ASSERT_EQ(recorded.size(), cut.size());
  ASSERT_EQ(recorded.size(), restored.size());
  // The esses: the 10 ms frames whose band level lies within 10 dB of the loudest.
  const double loudest = *std::max_element(recorded.begin(), recorded.end());
  // Averages over the blocks that were loud in the recording, whichever list is passed, so the
  // three results cover the same moments. It averages power, not decibels: −20 and −30 dB give
  // (0.01 + 0.001) / 2 = 0.0055, or about −22.6 dB. The loudest block qualifies itself, so n is at
  // least 1.
  auto meanLevel = [&](const std::vector<double>& l) {
    double sum = 0;
    int n = 0;
    for (size_t i = 0; i < recorded.size(); ++i) {
      if (recorded[i] > loudest - 10) {
        sum += std::pow(10.0, l[i] / 10);
        ++n;
      }
    }
    return 10 * std::log10(sum / n);
  };
  // Without this check the next one could pass on a de-esser that did nothing. The cut is set to
  // 30 dB, and 25 leaves some room.
  EXPECT_LT(meanLevel(cut), meanLevel(recorded) - 25) << "the de-esser should take them away";
  EXPECT_NEAR(meanLevel(restored), meanLevel(recorded), 3.0);
}

TEST_F(AudioChainRun, UnitsAndResamplingThroughTheDriver) {
  folder_.sox("-n -r 48000 -c 2 -b 32 -e floating-point take.wav synth 0.5 whitenoise vol 0.3");
  Output o = run("process " + at("take.wav") + " " + at("out.wav") +
                 " 'audioUnit={\"type\":\"aufx\",\"subtype\":\"1914\",\"manufacturer\":\"ldsp\","
                 "\"parameters\":{\"0\":10}}' 'resample={\"from\":48000,\"to\":44100}'");
  ASSERT_EQ(o.status, 0) << o.out;
  PCMBuffer out = testing::readFloatWav(folder_.path("out.wav"));
  EXPECT_EQ(out.sampleRate.value(), 44100u);
  // 0.5 s is 24000 frames in, and 24000 × 44100 / 48000 = 22050 out. The unit in front of the
  // resampler must therefore not change the length, whatever latency it reports.
  EXPECT_EQ(out.frames(), 22050);

  struct Case {
    std::string node;
    std::string firstLine;
  };
  // Each node parses but is refused by the chain: an unknown unit, an unknown parameter, a rate
  // that differs from the file's, a ratio with no converter and a negative time.
  for (const Case& c :
       {Case{"'audioUnit={\"type\":\"aufx\",\"subtype\":\"0001\",\"manufacturer\":\"ldsp\"}'",
             "AudioChainError noSuchAudioUnit"},
        Case{"'audioUnit={\"type\":\"aufx\",\"subtype\":\"1049\",\"manufacturer\":\"ldsp\","
             "\"parameters\":{\"9\":1}}'",
             "AudioChainError noSuchParameter"},
        Case{"'resample={\"from\":44100,\"to\":48000}'", "AudioChainError wrongSampleRate"},
        Case{"'resample={\"from\":48000,\"to\":4294967295}'", "AudioChainError noConverter"},
        Case{"'leveler={\"speech\":-30,\"target\":-20,\"holdBelowSpeech\":20,\"floor\":-60,"
             "\"gainRange\":[-12,12],\"window\":0.4,\"look\":0.1,\"fall\":-1,\"rise\":0.5}'",
             "AudioChainError notADuration"}}) {
    Output e = run("process " + at("take.wav") + " " + at("bad.wav") + " " + c.node);
    EXPECT_EQ(e.status, 1) << c.node;
    // The driver prints the error's name, then a colon and details. Without a colon, find gives
    // npos and the whole output is compared, which fails and shows the text.
    EXPECT_EQ(e.out.substr(0, e.out.find(':')), c.firstLine) << c.node;
  }
}

// The stand-in's scores: inside spoken sentences speech wins, and neither silence, noise nor a
// held tone counts as speech.
TEST_F(AudioChainRun, ClassifierScoresSpeechAndNothingElse) {
  speech("speech.wav", kSentences, 44100);
  folder_.sox("-n -r 48000 -c 2 -b 32 -e floating-point silence.wav trim 0 4");
  // 0.0316 puts the noise 30 dB below full scale, so it is clearly audible and not mistaken for
  // silence.
  folder_.sox("-n -r 48000 -c 2 -b 32 -e floating-point noise.wav synth 4 whitenoise vol 0.0316");
  folder_.sox("-n -r 48000 -c 2 -b 32 -e floating-point tone.wav synth 4 sine 440 vol 0.3");
  // Feeds the classifier directly, without the driver, at the take's own rate: the speech is at
  // 44.1 kHz and the other takes at 48 kHz. complete() then hands back the scored windows.
  auto scores = [&](const std::string& name) {
    PCMBuffer take = testing::readFloatWav(folder_.path(name));
    platform::audio::SimulatedSoundClassifier c(take.sampleRate.value());
    for (const PCMBuffer& b : testing::split(take, {4096})) {
      c.analyze(b.left.data(), b.right.data(), b.left.size());
    }
    return c.complete();
  };
  auto spoken = scores("speech.wav");
  ASSERT_GE(spoken.size(), 10u);
  EXPECT_EQ(spoken[0].start, 0);
  // Windows that lie wholly inside the sentences (after the 0.3 s of padding and before it).
  PCMBuffer take = testing::readFloatWav(folder_.path("speech.wav"));
  const double length = static_cast<double>(take.frames()) / take.sampleRate.value();
  // The last window must reach the end of the take, or its tail would go without a score.
  EXPECT_GE(spoken.back().start + spoken.back().duration, length);
  for (const auto& w : spoken) {
    if (w.start >= 0.3 && w.start + w.duration <= length - 0.3) {
      EXPECT_GE(w.confidences.at("speech"), 0.5) << "window at " << w.start;
    }
  }
  for (const std::string name : {"silence.wav", "noise.wav", "tone.wav"}) {
    auto windows = scores(name);
    EXPECT_EQ(windows.size(), 7u) << name;  // 4 s: windows from 0 to 3 s
    for (const auto& w : windows) EXPECT_LT(w.confidences.at("speech"), 0.1) << name << w.start;
  }

  // Runs the same take through the driver, which turns window scores into kept ranges of seconds.
  // A null nearSpeech leaves speech as the only reason to keep anything.
  Output kept = run("classify " + at("speech.wav") +
                    " '{\"speech\":[\"speech\"],\"speechConfidence\":0.5,\"nearSpeech\":null,"
                    "\"shortestCut\":0.5}'");
  ASSERT_EQ(kept.status, 0) << kept.out;
  nlohmann::json ranges = nlohmann::json::parse(kept.out);
  ASSERT_GE(ranges.size(), 1u);
  EXPECT_LT(ranges[0][0].get<double>(), 1.0);
  // The speech ends 0.3 s before the file does, and a range can end only where a window does,
  // hence the wide tolerance.
  EXPECT_NEAR(ranges.back()[1].get<double>(), length, 0.6);
  Output none = run("classify " + at("tone.wav") +
                    " '{\"speech\":[\"speech\"],\"speechConfidence\":0.5,\"nearSpeech\":null,"
                    "\"shortestCut\":0.5}'");
  // Nothing kept is a normal result, printed as an empty array.
  EXPECT_EQ(none.out, "[]\n");
}

}  // namespace
}  // namespace audio_chain
