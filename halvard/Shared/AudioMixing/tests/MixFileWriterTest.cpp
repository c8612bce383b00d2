/*
 * Writes small mixes to .m4a files and judges them from outside with ffprobe and ffmpeg, so the
 * writer's own reading code is never the measure. Segments become a MixLayout through a
 * MixSourceCatalog, the writer renders that layout into the target, and the helpers read back
 * codec, length and samples. Tests share the fixture sources but write into a folder of their own,
 * whose listing shows whether partial files were left behind. The last test takes the same path
 * through the command-line driver, from a JSON file of segments to the exit code.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <platform/concurrency/CancellationError.h>
#include <platform/media/PlatformError.h>
#include <test_support/TempDir.h>

#include "MixFixtures.h"
#include "MixSegments.h"
#include "halvard/audio_mixing/MixError.h"
#include "halvard/audio_mixing/MixFileWriter.h"

namespace halvard::audio_mixing {
namespace {

using mix_test::Fixtures;
using mix_test::quoted;
using mix_test::run;

using mix_segments::seg;

// Gives a test an empty folder named after itself. Several tests assert on the complete listing of
// that folder, so whatever a test adds must be the target, be removed again or be expected by
// name.
class MixFileWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = Fixtures::get().dir() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The fixtures' folder lives as long as the process, so a test repeated in one run would
    // otherwise find its earlier output.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  // Every name in the folder but the target's.
  std::vector<std::string> othersThan(const std::string& name) const {
    std::vector<std::string> names;
    // The iteration order of a directory is unspecified. Callers therefore compare against at most
    // one remaining name; a longer expected list would need sorting first.
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      if (entry.path().filename() != name) names.push_back(entry.path().filename().string());
    }
    return names;
  }
  std::filesystem::path dir_;
};

// ffprobe's JSON gives sample_rate, bit_rate and duration as strings but channels as a number,
// which is why callers compare with "48000" but with 2, and pass durations through std::stod.
nlohmann::json stream(const std::string& path) {
  return media_test::ffprobe(path,
                             "stream=codec_name,sample_rate,channels,bits_per_raw_sample,bit_rate,"
                             "duration",
                             "-select_streams a:0")["streams"][0];
}

int64_t decodedFrames(const std::string& path) {
  // The decoding is interleaved stereo at 48 kHz, so two floats make one frame.
  return static_cast<int64_t>(mix_test::decodeWithFfmpeg(path).size() / 2);
}

TEST_F(MixFileWriterTest, WritesAppleLosslessAndAacWithExactLengths) {
  const auto& f = Fixtures::get();
  auto catalog = std::make_shared<MixSourceCatalog>();
  MixLayout layout(
      {seg(f.path("noise.wav"), AudioMixTrack::microphone, 0, std::nullopt, 0),
       seg(f.path("five.wav"), AudioMixTrack::voiceover, 0, std::nullopt, 2000, 1, 0.5)},
      *catalog);
  // The noise fills 10 s, or 480000 frames. The 5 s voiceover starts at 2000 ms, frame 96000, and
  // ends at frame 336000, so it does not lengthen the mix.
  const auto alac = (dir_ / "mix.m4a").string();
  std::vector<double> progress;
  MixFileWriter::write(layout, catalog, alac, MixFileFormat::appleLossless, 480000, nullptr,
                       [&](double p) { progress.push_back(p); });
  auto s = stream(alac);
  EXPECT_EQ(s["codec_name"], "alac");
  EXPECT_EQ(s["bits_per_raw_sample"], "24");
  EXPECT_EQ(s["sample_rate"], "48000");
  EXPECT_EQ(s["channels"], 2);
  EXPECT_EQ(decodedFrames(alac), 480000);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 1.0);
  // Every step but the closing one (exactly 1) is at least 0.005.
  for (size_t i = 1; i + 1 < progress.size(); ++i) {
    EXPECT_GE(progress[i] - progress[i - 1], 0.005 - 1e-12) << i;
  }
  // 117 blocks and one of 768: 118 progress steps at most.
  EXPECT_LE(progress.size(), 118u);
  // Lossless: the noise comes back as rendered (24 bits of it).
  const auto decoded = mix_test::decodeWithFfmpeg(alac);
  const auto source = mix_test::decodeWithFfmpeg(f.path("noise.wav"));
  // Index 2 * 1000 is the left sample of frame 1000, well before the voiceover enters at frame
  // 96000, so the noise is alone there at full volume.
  EXPECT_NEAR(decoded[2 * 1000], source[2 * 1000], 1e-6);

  const auto aac = (dir_ / "mix-aac.m4a").string();
  MixFileWriter::write(layout, catalog, aac, MixFileFormat::aac, 480000, nullptr, nullptr);
  s = stream(aac);
  EXPECT_EQ(s["codec_name"], "aac");
  EXPECT_EQ(s["sample_rate"], "48000");
  EXPECT_EQ(s["channels"], 2);
  // An AAC packet holds 1024 frames, about 21 ms. A tolerance of 1 ms therefore fails if the
  // encoder's priming or the padding of the last packet counts towards the length.
  EXPECT_NEAR(std::stod(s["duration"].get<std::string>()), 10.0, 0.001);
  EXPECT_NEAR(std::stod(s["bit_rate"].get<std::string>()), 192000, 20000);
  // The one other name is mix-aac.m4a; a leftover partial file would make it two.
  EXPECT_EQ(othersThan("mix.m4a").size(), 1u) << "only the two targets";
}

TEST_F(MixFileWriterTest, AnEmptyLayoutIsTheShortestSilence) {
  const auto target = (dir_ / "empty.m4a").string();
  MixFileWriter::write(MixLayout::empty(), std::make_shared<MixSourceCatalog>(), target,
                       MixFileFormat::appleLossless, std::nullopt, nullptr, nullptr);
  const auto decoded = mix_test::decodeWithFfmpeg(target);
  // With no frame count given, the empty layout still yields 4096 frames, which is 8192
  // interleaved floats.
  EXPECT_EQ(decoded.size(), 2u * 4096);
  for (float v : decoded) ASSERT_EQ(v, 0.0f);

  // Asked for no frames, it writes a file without any (the muxer leaves out a track without
  // samples).
  MixFileWriter::write(MixLayout::empty(), std::make_shared<MixSourceCatalog>(), target,
                       MixFileFormat::appleLossless, 0, nullptr, nullptr);
  // The container's duration is read here because there may be no stream to ask. The target still
  // held the 4096 frames of the first write, about 0.085 s, so zero also shows that it was
  // replaced.
  auto format = media_test::ffprobe(target, "format=duration:stream=codec_type")["format"];
  EXPECT_EQ(std::stod(format["duration"].get<std::string>()), 0.0);
}

// Runs several failing writes against one target and ends with a successful one. The order
// matters: the first failing write has to clear the stale partial file, and each later check
// relies on the folder being clean again.
TEST_F(MixFileWriterTest, FailuresAndCancellationLeaveTheTargetAsItWas) {
  const auto& f = Fixtures::get();
  const auto target = (dir_ / "take.m4a").string();
  { std::ofstream(target) << "the earlier mix"; }
  // A stale partial file of the fixed name is cleared; a folder of that name never is.
  { std::ofstream(dir_ / ".take.mixing.m4a") << "stale"; }
  const auto gone = (dir_ / "gone.wav").string();
  std::filesystem::copy_file(f.path("noise.wav"), gone);
  auto catalog = std::make_shared<MixSourceCatalog>();
  MixLayout layout({seg(gone, AudioMixTrack::microphone, 0, std::nullopt, 0)}, *catalog);
  MixLayout later({seg(f.path("noise.wav"), AudioMixTrack::microphone, 0, std::nullopt, 0),
                   seg(gone, AudioMixTrack::voiceover, 0, std::nullopt, 5000)},
                  *catalog);
  // Both layouts needed the file to learn its duration, so it can go only after they are built.
  // From here on its clips exist but their source does not.
  std::filesystem::remove(gone);
  // The catalog used for the layouts already holds the removed file's source. A new one has to
  // open the path again and so meets the missing file.
  auto fresh = [] { return std::make_shared<MixSourceCatalog>(); };
  auto expectUntouched = [&] {
    EXPECT_EQ(test_support::readFile(target), "the earlier mix");
    EXPECT_EQ(othersThan("take.m4a"), std::vector<std::string>{});
  };

  // In the first layout the missing clip starts at frame 0, in the second at 5000 ms, frame
  // 240000, behind a readable one. Both must end in the same error and leave the earlier mix in
  // place.
  for (const MixLayout* failing : {&layout, &later}) {
    try {
      MixFileWriter::write(*failing, fresh(), target, MixFileFormat::aac, std::nullopt, nullptr,
                           nullptr);
      ADD_FAILURE() << "written";
    } catch (const MixError& error) {
      EXPECT_EQ(error.description(),
                "Writing the mix failed: Cannot read the audio of " + gone + ": no such file");
    }
    expectUntouched();
  }

  int polls = 0;
  EXPECT_THROW(MixFileWriter::write(
                   later, fresh(), target, MixFileFormat::appleLossless, std::nullopt,
                   [&] { return ++polls > 3; }, nullptr),
               platform::concurrency::CancellationError);
  // The callback answers false three times and true on the fourth call. A count of 4 shows that
  // the writer does not ask again once told to stop, and that the cancellation came ahead of the
  // missing source's error.
  EXPECT_EQ(polls, 4);
  expectUntouched();

  // A folder in the target's place stays; the move's own error comes through.
  const auto folder = dir_ / "folder.m4a";
  std::filesystem::create_directory(folder);
  EXPECT_THROW(MixFileWriter::write(MixLayout::empty(), fresh(), folder, MixFileFormat::aac,
                                    std::nullopt, nullptr, nullptr),
               platform::media::PlatformError);
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  // The folder has to go before the check, since othersThan would list it.
  std::filesystem::remove(folder);
  expectUntouched();

  // A folder now occupies the partial file's usual name. The write must still succeed, and the
  // folder must survive it.
  std::filesystem::create_directory(dir_ / ".take.mixing.m4a");
  MixLayout fine({seg(f.path("five.wav"), AudioMixTrack::microphone, 0, std::nullopt, 0)},
                 *catalog);
  MixFileWriter::write(fine, catalog, target, MixFileFormat::appleLossless, std::nullopt, nullptr,
                       nullptr);
  // five.wav lasts 5 s: 5 * 48000 = 240000 frames.
  EXPECT_EQ(decodedFrames(target), 240000);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / ".take.mixing.m4a"));
  EXPECT_EQ(othersThan("take.m4a"), std::vector<std::string>{".take.mixing.m4a"});
}

TEST_F(MixFileWriterTest, TheDriverLaysOutAndWrites) {
  const auto& f = Fixtures::get();
  const auto segments = (dir_ / "segments.json").string();
  {
    // The enclosing braces close the stream, so the JSON is on disk before the driver reads it.
    // The path goes through dump() to be quoted and escaped as a JSON string.
    std::ofstream(segments) << R"([{"path":)" << nlohmann::json(f.path("music.wav")).dump()
                            << R"(,"track":"backgroundMusic","fromMs":0,"insertAtMs":0,)"
                            << R"("speed":1,"volume":0.5,"repeatUntilMs":12000}])";
  }
  // The music is a 5 s copy in the shared fixtures folder, so it can be deleted later without
  // harming five.wav.
  std::filesystem::copy_file(f.path("five.wav"), f.dir() / "music.wav",
                             std::filesystem::copy_options::overwrite_existing);
  const std::string driver =
      std::string(std::getenv("TESSERINE_BINARY_DIR")) + "/tests/audio_mix_run";
  auto out = nlohmann::json::parse(run(quoted(driver) + " layout " + quoted(segments)));
  // 12000 ms * 48 = 576000 frames. Passes of 240000 frames start at 0, 240000 and 480000; the
  // third is cut to the remaining 96000 and so fades out over 240 frames.
  EXPECT_EQ(out["frameCount"], 576000);
  ASSERT_EQ(out["clips"].size(), 3u);
  const auto& last = out["clips"][2];
  for (const char* key : {"sourcePath", "track", "sourceStartSeconds", "speed", "startFrame",
                          "frameCount", "volume", "startVolume", "rampInFrames", "fadeOutFrames"}) {
    EXPECT_TRUE(last.contains(key)) << key;
  }
  EXPECT_EQ(last["startFrame"], 480000);
  EXPECT_EQ(last["frameCount"], 96000);
  EXPECT_EQ(last["fadeOutFrames"], 240);
  EXPECT_EQ(last["track"], "backgroundMusic");

  const auto target = (dir_ / "out.m4a").string();
  run(quoted(driver) + " write " + quoted(segments) + " " + quoted(target) + " aac 48000");
  EXPECT_EQ(stream(target)["codec_name"], "aac");
  std::filesystem::remove(f.dir() / "music.wav");
  // Standard error is folded into the output and echo adds the driver's exit status, so one string
  // comparison covers the message, the status and the absence of other output.
  const std::string failed = run(quoted(driver) + " write " + quoted(segments) + " " +
                                 quoted(target) + " 2>&1; echo exit=$?");
  EXPECT_EQ(failed, "Cannot read the audio of " + f.path("music.wav") + ": no such file\nexit=1\n");
}

}  // namespace
}  // namespace halvard::audio_mixing
