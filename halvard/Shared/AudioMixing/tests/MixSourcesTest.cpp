/*
 * Tests the way from a path to samples: the catalog opens a file and keeps it, and makeReader
 * starts a reader at a time in seconds that delivers 48 kHz stereo. ffmpeg's decoding is the
 * reference, matched sample by sample where the audio is stored without loss and by best alignment
 * where it was coded. Further tests cover sources held in memory, the reasons given for unreadable
 * files, lookups from several threads, and which entries the catalog keeps or drops.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "MixFixtures.h"
#include "halvard/audio_mixing/MixError.h"
#include "halvard/audio_mixing/MixFormat.h"
#include "halvard/audio_mixing/MixLayout.h"
#include "halvard/audio_mixing/MixSourceCatalog.h"

namespace halvard::audio_mixing {
namespace {

using mix_test::Fixtures;

// Filling with 9 first makes a frame that the reader skips differ from both sound and silence.
std::pair<std::vector<float>, std::vector<float>> readFrames(MixSourceReader& reader,
                                                             int64_t count) {
  std::vector<float> left(count, 9.0f), right(count, 9.0f);
  reader.read(left.data(), right.data(), count);
  return {left, right};
}

// Halves round away from zero on both sides, so -0.5 of a frame becomes -1 and 0.5 becomes 1.
// Seconds too large for an int64_t saturate, and NaN becomes 0, where a bare cast would be
// undefined behaviour.
TEST(MixSources, ConvertsSecondsToFramesHalvesAwayFromZero) {
  EXPECT_EQ(MixFormat::frames(2.5), 120000);
  EXPECT_EQ(MixFormat::frames(-0.5 / 48000), -1);
  EXPECT_EQ(MixFormat::frames(0.5 / 48000), 1);
  EXPECT_EQ(MixFormat::frames(1e300), INT64_MAX);
  EXPECT_EQ(MixFormat::frames(std::nan("")), 0);
  EXPECT_EQ(MixFormat::seconds(24000), 0.5);
  EXPECT_EQ(MixFormat::avFormat().sampleRate, 48000);
  EXPECT_EQ(MixFormat::avFormat().channelCount, 2u);
}

TEST(MixSources, AReaderAtATimeDeliversThatFrame) {
  const auto& f = Fixtures::get();
  const auto reference = mix_test::decodeWithFfmpeg(f.path("noise.wav"));
  const int64_t at = 120000;  // 2.5 s
  MixSourceCatalog catalog;
  // Decoded as stored: the very samples.
  for (const char* name : {"noise.wav", "noise.flac"}) {
    SCOPED_TRACE(name);
    auto source = catalog.source(f.path(name));
    EXPECT_NEAR(source->durationSeconds, 10.0, 1e-6);
    // At 10 s the source is too long to be kept in memory, so the reader below has to get its
    // frames from the file.
    EXPECT_FALSE(source->samples);
    auto reader = makeReader(*source, 2.5);
    auto [left, right] = readFrames(*reader, 4800);
    for (int64_t i = 0; i < 4800; ++i) {
      // The reference is interleaved: frame n has its left sample at 2n and its right one at 2n +
      // 1. At 2.5 s the first frame read is 120000.
      ASSERT_EQ(left[i], reference[2 * (at + i)]) << i;
      ASSERT_EQ(right[i], reference[2 * (at + i) + 1]) << i;
    }
    EXPECT_FALSE(reader->failure());
  }
  // Coded and resampled: lined up with the original.
  std::vector<float> referenceLeft(reference.size() / 2), referenceMono(reference.size() / 2);
  // mono44.m4a was mixed down from both channels, so it is compared with their average, while the
  // movie's left channel is compared with the left alone.
  for (size_t i = 0; i < referenceLeft.size(); ++i) {
    referenceLeft[i] = reference[2 * i];
    referenceMono[i] = (reference[2 * i] + reference[2 * i + 1]) / 2;
  }
  for (const char* name : {"mono44.m4a", "movie.mp4"}) {
    SCOPED_TRACE(name);
    auto source = catalog.source(f.path(name));
    EXPECT_NEAR(source->durationSeconds, 10.0, 0.05);
    auto reader = makeReader(*source, 2.5);
    auto [left, right] = readFrames(*reader, 4800);
    const bool mono = std::string(name) == "mono44.m4a";
    // Coding changes the samples, so the position is checked by correlation. A lag of 0 means that
    // the encoder's delay has been allowed for, even after the change from 44.1 kHz.
    EXPECT_EQ(mix_test::bestLag(left, mono ? referenceMono : referenceLeft, at, 200), 0);
    if (mono) {
      EXPECT_EQ(left, right) << "mono plays on both sides";
    }
    EXPECT_FALSE(reader->failure());
  }
}

TEST(MixSources, SoundThatStartsLateGetsLeadingSilence) {
  const auto& f = Fixtures::get();
  const auto reference = mix_test::decodeWithFfmpeg(f.path("noise.wav"));
  MixSourceCatalog catalog;
  auto source = catalog.source(f.path("late.mov"));
  // Half a second of offset plus 10 s of sound: the leading gap counts towards the duration.
  EXPECT_NEAR(source->durationSeconds, 10.5, 1e-6);
  for (double at : {0.0, 0.25}) {
    SCOPED_TRACE(at);
    auto reader = makeReader(*source, at);
    // The sound starts at frame 24000. Reading from 0.25 s, frame 12000, leaves 12000 frames of
    // silence, and the read runs 1000 frames further so that the change from silence to sound
    // falls inside a single call.
    const int64_t lead = 24000 - MixFormat::frames(at);
    auto [left, right] = readFrames(*reader, lead + 1000);
    for (int64_t i = 0; i < lead; ++i) ASSERT_EQ(left[i], 0.0f) << i;
    for (int64_t i = 0; i < 1000; ++i) ASSERT_EQ(left[lead + i], reference[2 * i]) << i;
  }
}

TEST(MixSources, RecordingsAreReadThroughTheirOwnAsset) {
  const auto& f = Fixtures::get();
  const auto upper = f.dir() / "REC.M3U8";
  // The copy stays in the same folder because the playlist names its segments by relative paths.
  // The capital extension checks that a playlist is recognised whatever its case.
  std::filesystem::copy_file(f.path("rec.m3u8"), upper,
                             std::filesystem::copy_options::overwrite_existing);
  MixSourceCatalog catalog;
  auto source = catalog.source(upper.string());
  EXPECT_FALSE(source->flatFileAsset);
  EXPECT_TRUE(source->file->playlistFile());
  // All of it, though the fragments' sound is measured only part way when the movie opens.
  EXPECT_NEAR(source->durationSeconds, 10.0, 0.05);
  // The remuxed recording keeps the encoder's priming as sound: ffmpeg's own decoding of the
  // playlist is the oracle.
  const auto reference = mix_test::decodeWithFfmpeg(upper.string());
  std::vector<float> referenceLeft(reference.size() / 2);
  for (size_t i = 0; i < referenceLeft.size(); ++i) referenceLeft[i] = reference[2 * i];
  for (double at : {0.0, 2.5, 9.0}) {
    SCOPED_TRACE(at);
    auto reader = makeReader(*source, at);
    auto [left, right] = readFrames(*reader, 4800);
    // The search range of 1500 frames is wider than the 1024 of an AAC packet, so a start that is
    // off by one packet is found as a lag and fails.
    EXPECT_EQ(mix_test::bestLag(left, referenceLeft, MixFormat::frames(at), 1500), 0);
    EXPECT_FALSE(reader->failure());
  }
}

TEST(MixSources, ShortSourcesPlayFromMemory) {
  const auto& f = Fixtures::get();
  MixSourceCatalog catalog;
  auto five = catalog.source(f.path("five.wav"));
  // The limit includes 5 s itself: 240000 frames are held in memory, while five001.wav, 48 frames
  // longer, is not.
  ASSERT_TRUE(five->samples);
  EXPECT_EQ(five->samples->left.size(), 240000u);
  EXPECT_FALSE(catalog.source(f.path("five001.wav"))->samples);

  const auto reference = mix_test::decodeWithFfmpeg(f.path("five.wav"));
  auto reader = makeReader(*five, 4.999);  // frame 239952, 48 frames before the end
  auto [left, right] = readFrames(*reader, 100);
  for (int i = 0; i < 100; ++i) {
    // The first 48 frames are the file's last ones; the other 52 must be written as zeros over the
    // 9s.
    const float expected = i < 48 ? reference[2 * (239952 + i)] : 0.0f;
    ASSERT_EQ(left[i], expected) << i;
  }
  // Past the end: zeros, and the position still moves by the whole count.
  auto memory = std::make_unique<MemorySourceReader>(five->samples, -5);
  // A start before the beginning is raised to 0, whereas one beyond the end, as below, is kept as
  // given.
  EXPECT_EQ(memory->position(), 0);
  auto far = MemorySourceReader(five->samples, 10'000'000);
  readFrames(far, 10);
  EXPECT_EQ(far.position(), 10'000'010);
}

TEST(MixSources, FailuresNameThePathAndTheReason) {
  const auto& f = Fixtures::get();
  const std::string missing = f.path("missing.wav");
  const std::string notMedia = f.path("text.m4a");
  { std::ofstream(notMedia) << "not a movie"; }
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {missing, "no such file"},
      {f.path("silent.mp4"), "no audio track"},
      {f.path("empty.wav"), "no audio"},
      {notMedia, "no audio track"},
  };
  MixSourceCatalog catalog;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      catalog.source(c.path);
      ADD_FAILURE() << "opened";
    } catch (const MixError& error) {
      // The kind lets callers tell an unreadable source from other errors without parsing the
      // text.
      EXPECT_EQ(error.kind(), MixError::Kind::unreadable);
      EXPECT_EQ(error.description(), "Cannot read the audio of " + c.path + ": " + c.reason);
    }
  }
  // A failure must not be remembered, or a file that appears later under the same path could not
  // be opened.
  EXPECT_EQ(catalog.size(), 0u) << "nothing is kept of a source that failed";

  // The layout opens the files of silent segments too.
  const AudioMixSegment silent{missing,     AudioMixTrack::microphone, 0, std::nullopt, 0, 1, 0,
                               std::nullopt};
  // Volume 0 would produce no clip, yet the missing file must still be reported.
  try {
    MixLayout layout({silent}, catalog);
    ADD_FAILURE() << "laid out";
  } catch (const MixError& error) {
    EXPECT_EQ(error.description(), "Cannot read the audio of " + missing + ": no such file");
  }
}

// Even workers ask for noise.flac and odd ones for five.wav, so with 4 or 8 threads several
// request the same file at once and must end up sharing one entry. A single thread asks for
// noise.flac alone, hence the expected size of 1.
TEST(MixSources, ThreadsLookUpSourcesTogether) {
  const auto& f = Fixtures::get();
  for (int threads : {1, 2, 4, 8}) {
    SCOPED_TRACE(threads);
    MixSourceCatalog catalog;
    std::vector<std::shared_ptr<const MixSourceCatalog::Source>> found(threads);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
      workers.emplace_back([&, i] {
        // Each worker writes its own element of a vector sized beforehand, so the results need no
        // lock.
        found[i] = catalog.source(f.path(i % 2 ? "five.wav" : "noise.flac"));
        // Runs while other lookups may be under way. It names both paths, so no entry may be lost
        // whatever the timing.
        if (i == 0) catalog.retainOnly({f.path("five.wav"), f.path("noise.flac")});
      });
    }
    // The workers refer to the catalog and the results, so they must finish before either is
    // inspected or destroyed.
    for (auto& worker : workers) worker.join();
    for (const auto& source : found) ASSERT_TRUE(source);
    EXPECT_EQ(catalog.size(), threads > 1 ? 2u : 1u);
  }
}

TEST(MixSources, TheCatalogKeysOnPathDateAndSize) {
  const auto& f = Fixtures::get();
  const auto copy = f.dir() / "copy.wav";
  std::filesystem::copy_file(f.path("five.wav"), copy,
                             std::filesystem::copy_options::overwrite_existing);
  MixSourceCatalog catalog;
  auto first = catalog.source(copy);
  // The same pointer comes back, not merely an equal source.
  EXPECT_EQ(catalog.source(copy), first) << "opened once";
  // Another version of the file is another source; both stay until their path goes.
  std::filesystem::copy_file(f.path("five001.wav"), copy,
                             std::filesystem::copy_options::overwrite_existing);
  auto second = catalog.source(copy);
  EXPECT_NE(second, first);
  // The new file is 5.001 s long, over the limit for memory, so the missing samples confirm that
  // the new content was read.
  EXPECT_FALSE(second->samples);
  auto other = catalog.source(f.path("five.wav"));
  // Two versions of copy.wav plus five.wav.
  EXPECT_EQ(catalog.size(), 3u);
  catalog.retainOnly({copy.string()});
  // Retaining goes by path alone: both versions of copy.wav stay, the outdated one included, and
  // five.wav goes.
  EXPECT_EQ(catalog.size(), 2u);
  catalog.retainOnly({});
  EXPECT_EQ(catalog.size(), 0u);
}

}  // namespace
}  // namespace halvard::audio_mixing
