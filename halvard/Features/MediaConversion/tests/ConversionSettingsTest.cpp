/*
 * Checks the parts of the conversions that can be decided without real media: encoder settings,
 * refused sizes and outputs, file types, temporary names and error messages. Most tests call
 * static functions directly with tables of cases. The one that runs a conversion uses a text file
 * as its source and expects the refusal to come before any output exists.
 */
#include <gtest/gtest.h>

#include <limits>

#include <test_support/TempDir.h>

#include "halvard/media_conversion/EditingConversion.h"
#include "halvard/media_conversion/MediaConversionError.h"
#include "halvard/media_conversion/PlaylistFlattening.h"

namespace halvard::media_conversion {
namespace {

using platform::media::compression::kAverageBitRate;

TEST(EditingConversion, TheUprightEncodeRateFollowsSizeAndFrameRateWithAFloor) {
  struct Case {
    double width, height, fps;
    int64_t bitRate;
    int codedWidth, codedHeight;
  };
  // The first rate is 1920 x 1080 x 30 x 0.12 = 7,464,960. At 640 x 480 the same product is
  // 1,105,920, which the floor lifts to 2,000,000.
  const Case cases[] = {
      {1920, 1080, 30, 7'464'960, 1920, 1080},
      {1080, 1920, 30, 7'464'960, 1080, 1920},
      {640, 480, 30, 2'000'000, 640, 480},
      {1920, 1080, 0, 2'000'000, 1920, 1080},  // a rate of 0 counts as 1
      {3840, 2160, 60, 59'719'680, 3840, 2160},
      {641.5, 481, 30, 2'000'000, 640, 480},  // cut to integers, then made even
  };
  for (const Case& c : cases) {
    auto s = EditingConversion::encodedVideoSettings({c.width, c.height}, c.fps);
    // The property has to be stored as an int64_t: `std::get` throws if the variant holds another
    // type, such as a double.
    EXPECT_EQ(std::get<int64_t>(s.compressionProperties.at(kAverageBitRate)), c.bitRate)
        << c.width << "x" << c.height << "@" << c.fps;
    EXPECT_EQ(s.width, c.codedWidth);
    EXPECT_EQ(s.height, c.codedHeight);
    EXPECT_EQ(s.codec, "h264");
  }
}

TEST(EditingConversion, SizesAndRatesFromHeadersAreCheckedBeforeUse) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // NaN compares false with everything, so it is caught because the code negates an in-range test;
  // a check for "too small or too large" would let it through. 20000 exceeds the largest side of
  // 16384, and 1e9 the highest rate of 1000.
  const std::pair<platform::media::Size, double> bad[] = {
      {{0, 1080}, 30},     {{1920, nan}, 30},  {{inf, 1080}, 30},   {{20000, 1080}, 30},
      {{1920, 1080}, nan}, {{1920, 1080}, -1}, {{1920, 1080}, 1e9},
  };
  for (const auto& [size, fps] : bad) {
    EXPECT_THROW(EditingConversion::encodedVideoSettings(size, fps), MediaConversionError)
        << size.width << "x" << size.height << "@" << fps;
  }
}

// One channel is the single count that gives mono: six channels become two, and an unknown count
// of 0 is taken as stereo.
TEST(EditingConversion, SoundIsEncodedMonoOrStereoAt48kHz) {
  for (auto [channels, expected] : {std::pair{1, 1}, {2, 2}, {6, 2}, {0, 2}}) {
    auto s = EditingConversion::encodedAudioSettings(channels);
    EXPECT_EQ(s.channelCount, expected) << channels;
    EXPECT_EQ(s.sampleRate, 48000);
    EXPECT_EQ(s.audioBitRate, 192000);
  }
}

TEST(EditingConversion, OutputsThatNameTheSourceOrEachOtherAreRefusedBeforeAnythingIsTouched) {
  test_support::TempDir dir("conversion");
  const auto source = dir / "source.mp4";
  const auto linked = dir / "linked.mp4";
  std::ofstream(source) << "not a movie";
  std::filesystem::create_symlink(source, linked);
  const auto other = dir / "sub" / ".." / "source.mp4";
  // `sub` has to exist, since the system walks through it to resolve `sub/..` back to the source.
  std::filesystem::create_directory(dir / "sub");
  struct Case {
    std::filesystem::path video, audio;
  };
  // The source is named directly, through a link and through a detour, in either output position;
  // the last case gives both outputs one path that does not exist yet.
  for (const Case& c : {Case{source, dir / "a.m4a"}, Case{dir / "v.mp4", linked},
                        Case{other, dir / "a.m4a"}, Case{dir / "v.mp4", dir / "v.mp4"}}) {
    EditingConversion conversion{source, c.video, c.audio};
    try {
      conversion.run([](double) {});
      ADD_FAILURE() << c.video << " " << c.audio;
    } catch (const MediaConversionError& error) {
      EXPECT_EQ(error.kind(), MediaConversionError::Kind::failed);
      // `rfind` with position 0 can match only at the start, so this tests the prefix and leaves
      // the rest of the text free.
      EXPECT_EQ(error.message().rfind("Converting the video failed: ", 0), 0u) << error.message();
    }
    // A refusal that came too late would show here, as a changed source or a new `v.mp4`.
    EXPECT_EQ(test_support::readFile(source), "not a movie");
    EXPECT_FALSE(std::filesystem::exists(dir / "v.mp4"));
  }
}

TEST(PlaylistFlattening, TheTargetsExtensionChoosesTheFileTypeInAnyCase) {
  struct Case {
    const char* target;
    const char* type;  // nullptr: refused with the message
    const char* message;
  };
  // The extension is lowered for the comparison only, so a refusal quotes it as written: `.WAV`
  // stays in capitals, and a name without an extension leaves a bare dot.
  const Case cases[] = {
      {"/r/mic.m4a", "ipod", nullptr},
      {"/r/camera.mp4", "mp4", nullptr},
      {"/r/camera.MOV", "mov", nullptr},
      {"/r/take.Mp4", "mp4", nullptr},
      {"/r/mic.wav", nullptr, "Converting the video failed: cannot write a .wav file"},
      {"/r/mic.WAV", nullptr, "Converting the video failed: cannot write a .WAV file"},
      {"/r/noextension", nullptr, "Converting the video failed: cannot write a . file"},
  };
  for (const Case& c : cases) {
    if (c.type) {
      EXPECT_EQ(PlaylistFlattening::fileType(c.target), c.type) << c.target;
    } else {
      try {
        PlaylistFlattening::fileType(c.target);
        ADD_FAILURE() << c.target;
      } catch (const MediaConversionError& error) {
        EXPECT_EQ(error.message(), c.message);
      }
    }
  }
  // The temporary name stays in the output's folder, because `rename` cannot cross file systems.
  // Only the last extension is split off: `a.b.MOV` gives the stem `a.b` and keeps `MOV` in
  // capitals.
  EXPECT_EQ(PlaylistFlattening::temporaryURL("/r/camera-1.mp4"), "/r/.camera-1.flattening.mp4");
  EXPECT_EQ(PlaylistFlattening::temporaryURL("/r/a.b.MOV"), "/r/.a.b.flattening.MOV");
}

TEST(MediaConversionError, MessagesOfBothCases) {
  // `noVideo` starts with the path, while `failed` puts its fixed prefix before the text it is
  // given.
  EXPECT_EQ(MediaConversionError::noVideo("/x/a.m4a").message(), "/x/a.m4a has no video");
  EXPECT_EQ(MediaConversionError::failed("reading failed").message(),
            "Converting the video failed: reading failed");
  EXPECT_EQ(MediaConversionError::failed("x").name(), "MediaConversionError");
}

}  // namespace
}  // namespace halvard::media_conversion
