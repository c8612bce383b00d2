/*
 * Checks the audio reader against fixtures with known tones, and the decimator against constant
 * input. Sound is judged by its sample count and by a pitch estimated from zero crossings, so no
 * stored reference samples are needed. The reader's failures are expected while reading, not while
 * constructing it.
 */
#include "halvard/media/AudioSampleReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "Decimator.h"
#include "MediaTestSupport.h"
#include "halvard/media/MediaError.h"

using halvard::media::AudioSampleReader;
using halvard::media::Decimator;
using halvard::media::MediaError;
using media_test::fixture;

namespace {

// The first callback is the cancellation check; answering false lets the read run to its end.
std::vector<float> readAll(const AudioSampleReader& reader) {
  std::vector<float> all;
  reader.read([] { return false; },
              [&](std::span<const float> s) { all.insert(all.end(), s.begin(), s.end()); });
  return all;
}

// The frequency of a steady tone from its rising zero crossings, skipping the edges.
double frequency(const std::vector<float>& s, double rate) {
  // For 1000 samples this examines 101 to 899, each compared with the one before it.
  size_t from = s.size() / 10, to = s.size() - s.size() / 10;
  std::vector<size_t> rising;
  for (size_t i = from + 1; i < to; ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) rising.push_back(i);
  }
  // One crossing would make the span below zero, and the division meaningless.
  if (rising.size() < 2) return 0;
  // n crossings enclose n - 1 periods: 45 crossings spread over 1600 samples at 16000 Hz give 44 *
  // 16000 / 1600 = 440.
  return (rising.size() - 1) * rate / double(rising.back() - rising.front());
}

}  // namespace

TEST(AudioSampleReader, RatesAndChannels) {
  const std::string wav = fixture("stereo.wav");  // 10 s, 440 Hz left, 1000 Hz right
  AudioSampleReader native{wav, std::nullopt, AudioSampleReader::Channels::mixedToMono};
  EXPECT_EQ(native.deliveredSampleRate(), 48000);
  EXPECT_EQ(readAll(native).size(), 480000u);

  AudioSampleReader hundred{wav, 100.0, AudioSampleReader::Channels::mixedToMono};
  EXPECT_EQ(hundred.deliveredSampleRate(), 100);
  // Both tones lie far above what 100 Hz can carry, so only the count is checked.
  EXPECT_EQ(readAll(hundred).size(), 1000u);

  // The first channel alone keeps the left tone, resampled directly or through the decimator.
  for (double rate : {16000.0, 2000.0}) {
    SCOPED_TRACE(rate);
    auto left = readAll({wav, rate, AudioSampleReader::Channels::first});
    EXPECT_NEAR(left.size(), 10 * rate, 1);
    EXPECT_NEAR(frequency(left, rate), 440, 1);
  }
  auto rightOnly = readAll({wav, 16000.0, AudioSampleReader::Channels::mixedToMono});
  EXPECT_NE(std::round(frequency(rightOnly, 16000)), 440);  // both tones are in the mix
}

TEST(AudioSampleReader, RefusesRatesOutsideTheRange) {
  const std::pair<double, const char*> cases[] = {
      {0, "no audio at 0.0 Hz"},           {-1, "no audio at -1.0 Hz"},
      {192001, "no audio at 192001.0 Hz"}, {NAN, "no audio at nan Hz"},
      {0.5, "no audio at 0.5 Hz"},         {1e-300, "no audio at 1e-300 Hz"},
      {INFINITY, "no audio at inf Hz"},
  };
  for (const auto& [rate, text] : cases) {
    // Nothing is opened: a missing file still fails on the rate.
    AudioSampleReader reader{"/nonexistent/a.wav", rate, AudioSampleReader::Channels::first};
    try {
      reader.read([] { return false; }, [](std::span<const float>) {});
      ADD_FAILURE() << rate;
    } catch (const MediaError& e) {
      EXPECT_EQ(e.description(), std::string("/nonexistent/a.wav cannot be read: ") + text);
    }
  }
  // 1 Hz is still accepted, while 0.5 Hz is refused above.
  EXPECT_NO_THROW(readAll({fixture("aac.m4a"), 1.0, AudioSampleReader::Channels::first}));
}

TEST(AudioSampleReader, CancellationFailuresAndMissingSound) {
  AudioSampleReader reader{fixture("stereo.wav"), 16000.0, AudioSampleReader::Channels::first};
  int calls = 0;
  // A cancelled read returns normally without delivering anything, and the same reader can be used
  // again below.
  reader.read([] { return true; }, [&](std::span<const float>) { ++calls; });
  EXPECT_EQ(calls, 0);
  EXPECT_THROW(reader.read([] { return false; },
                           [&](std::span<const float>) {
                             // An exception from the consumer leaves read and ends delivery at
                             // once, so the count stays at 3.
                             if (++calls == 3) throw std::runtime_error("stop");
                           }),
               std::runtime_error);
  EXPECT_EQ(calls, 3);
  try {
    readAll({fixture("bframes.mp4"), std::nullopt, AudioSampleReader::Channels::first});
    FAIL();
  } catch (const MediaError& e) {
    EXPECT_EQ(e.description(), fixture("bframes.mp4") + " has no audio track");
  }
}

TEST(AudioSampleReader, ARecordingSoundsLikeTheSameMovie) {
  auto recording =
      readAll({fixture("hls/recording.m3u8"), 8000.0, AudioSampleReader::Channels::mixedToMono});
  auto movie =
      readAll({fixture("hls-source.mp4"), 8000.0, AudioSampleReader::Channels::mixedToMono});
  // The lengths may differ by 0.05 s, which is 400 samples at this rate.
  EXPECT_NEAR(recording.size(), movie.size(), 8000 * 0.05);
  EXPECT_NEAR(frequency(recording, 8000), 440, 1);
}

TEST(Decimator, TapsSumToOneAndKeepAConstant) {
  Decimator d(80);
  // 1281 is 16 * 80 + 1, so the taps reach 640 inputs, or 8 outputs, to either side of the middle
  // one.
  EXPECT_EQ(d.taps().size(), 1281u);
  EXPECT_NEAR(std::accumulate(d.taps().begin(), d.taps().end(), 0.0), 1.0, 1e-5);
  std::vector<float> out;
  auto emit = [&](std::span<const float> s) { out.insert(out.end(), s.begin(), s.end()); };
  std::vector<float> ones(80 * 100, 1.0f);
  // 3000 is not a multiple of 80 (it makes 37.5 outputs), so the decimator has to carry its state
  // from one push to the next.
  d.push({ones.data(), 3000}, emit);
  d.push({ones.data() + 3000, ones.size() - 3000}, emit);
  d.finish(emit);
  ASSERT_EQ(out.size(), 100u);
  // The first and last 8 outputs are left out because there the taps reach past the data and the
  // sum falls short of 1.
  for (size_t i = 8; i + 8 < out.size(); ++i) EXPECT_NEAR(out[i], 1.0f, 1e-5) << i;
  // N inputs give N / k outputs rounded up; no input gives none.
  Decimator e(3);
  out.clear();
  std::vector<float> seven(7, 0.5f);
  e.push(seven, emit);
  e.finish(emit);
  // 7 / 3 rounded up is 3.
  EXPECT_EQ(out.size(), 3u);
  Decimator none(2);
  out.clear();
  none.finish(emit);
  EXPECT_TRUE(out.empty());
}
