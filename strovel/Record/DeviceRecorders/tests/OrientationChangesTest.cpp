// The orientation change file of a turned device's session, the engine's construction errors
// and its error texts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <platform/capture/ScriptedCaptureInput.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/DeviceRecorders/CaptureHelper.h>
#include <strovel/DeviceRecorders/DeviceError.h>
#include <strovel/DeviceRecorders/VideoOrientationChangesMetadataWriter.h>

#include <test_support/TempDir.h>

#include "SessionTestSupport.h"

namespace strovel {
namespace {

namespace media = platform::media;
using platform::capture::ScriptedCaptureInput;
using platform::capture::ScriptedSegment;
using test_support::readFile;
using testing::LogSink;
using testing::TempDir;

// A sample as the session writer passes it on: landscape as captured, or a portrait capture
// turned back (kept beside it), or one without an image.
media::SampleBuffer sample(const char* kind, double seconds) {
  const auto time = media::MediaTime::fromSeconds(seconds, 1000);
  const auto duration = media::MediaTime(1, 30);
  ScriptedSegment landscape;
  landscape.width = 64;
  landscape.height = 36;
  if (std::string(kind) == "none") {
    return media::SampleBuffer::audio({0.0f}, 1, 48000, time);
  }
  if (std::string(kind) == "plain") {
    return media::SampleBuffer::image(ScriptedCaptureInput::picture(landscape), time, duration);
  }
  ScriptedSegment portrait = landscape;
  std::swap(portrait.width, portrait.height);
  portrait.turn = std::string(kind) == "clockwise" ? media::QuarterTurn::clockwise
                                                   : media::QuarterTurn::counterClockwise;
  auto captured = ScriptedCaptureInput::picture(portrait);
  auto turnedBack = std::make_shared<media::PixelBuffer>(media::PixelFormat::bgra32, 64, 36);
  media::rotateQuarterTurn(*captured, *turnedBack, media::QuarterTurn::counterClockwise);
  return media::SampleBuffer::image(turnedBack, time, duration)
      .withAttachment(media::kVideoRotatedAttachment, true)
      .withAttachment(media::kCapturedImageAttachment,
                      std::shared_ptr<const media::PixelBuffer>(captured));
}

// The items of a change file as "<angle> <animation> <processTimeStartMs rounded>", read by
// python3's json module.
std::vector<std::string> items(const std::filesystem::path& file) {
  const std::string out = testing::run(
      "python3 -c 'import json,sys\n"
      "for i in json.load(open(sys.argv[1])): "
      "print(int(i[\"videoRotationAngleForHorizontalLevel\"]),"
      " i[\"animation\"], round(i[\"unixStartMs\"] - i[\"processTimeStartMs\"]))' " +
      testing::quote(file));
  std::vector<std::string> lines;
  std::stringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(OrientationChanges, OneItemForTheFirstSampleAndOneForEveryFlip) {
  struct Case {
    const char* name;
    std::vector<const char*> samples;
    std::vector<std::string> expected;  // "<angle> <animation>"
  };
  const std::vector<Case> cases = {
      {"never turned", {"plain", "plain", "plain"}, {"0 instant"}},
      {"turned from the start", {"clockwise", "clockwise"}, {"90 instant"}},
      {"turned clockwise once",
       {"plain", "plain", "clockwise", "clockwise"},
       {"0 instant", "90 clockwise"}},
      {"turned counter-clockwise and back",
       {"plain", "counterClockwise", "plain"},
       {"0 instant", "90 counterClockwise", "0 clockwise"}},
      {"an imageless first sample counts as not turned", {"none", "plain", "plain"}, {}},
      {"a flip right after an imageless sample has nothing to compare",
       {"none", "none", "clockwise"},
       {"90 instant"}},
      {"no samples", {}, {}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto sink = std::make_shared<LogSink>();
    {
      VideoOrientationChangesMetadataWriter writer("dev-0", dir.path(),
                                                   AssetWriterSettings::video("h264", 64, 36, {}),
                                                   testing::makeLogger(sink));
      EXPECT_EQ(writer.outputURL(), dir.path() / "dev-0-changes.json");
      double t = 100;
      for (const char* kind : c.samples) writer.append(sample(kind, t += 0.5));
      writer.finish();
      EXPECT_THROW(
          {
            try {
              writer.finish();
            } catch (const StrovelError& error) {
              EXPECT_EQ(error.message(), "Lost reference to continuation.");
              throw;
            }
          },
          StrovelError);
    }
    std::vector<std::string> got;
    for (const auto& line : items(dir.path() / "dev-0-changes.json")) {
      got.push_back(line.substr(0, line.rfind(' ')));
    }
    EXPECT_EQ(got, c.expected) << c.name;
    if (c.samples.empty()) {
      EXPECT_EQ(readFile(dir.path() / "dev-0-changes.json"), "[\n\n]");
    }
    // An imageless sample is reported once per writer.
    const bool imageless = !c.samples.empty() && std::string(c.samples[0]) == "none";
    EXPECT_EQ(sink->count("Unable to write metadata, sample buffer has no image buffer. (This "
                          "error will only be logged once.)"),
              imageless ? 1u : 0u)
        << c.name;
  }
}

TEST(OrientationChanges, RefusesAudioSettingsAndIdsThatAreNotFileNames) {
  TempDir dir;
  auto sink = std::make_shared<LogSink>();
  const auto logger = testing::makeLogger(sink);
  try {
    VideoOrientationChangesMetadataWriter("dev-0", dir.path(), AssetWriterSettings::audio(48000, 2),
                                          logger);
    ADD_FAILURE() << "audio settings taken";
  } catch (const StrovelError& error) {
    EXPECT_EQ(
        error.errorTitle(),
        "internalError: VideoOrientationChangesMetadataWriter only works with mediaType video");
  }
  for (const char* id : {"../escape", "a/b", "", ".."}) {
    EXPECT_THROW(VideoOrientationChangesMetadataWriter(
                     id, dir.path(), AssetWriterSettings::video("h264", 64, 36, {}), logger),
                 StrovelError)
        << id;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(CaptureEngine, DescribesItsErrorsAndRefusesWhatItCannotRecord) {
  EXPECT_STREQ(DeviceError::cantFindDevice("cam-1").what(),
               "DeviceError.cantFindDevice(\"cam-1\")");
  EXPECT_STREQ(DeviceError::make(DeviceError::Case::missingImageBuffer).what(),
               "DeviceError.missingImageBuffer");

  TempDir dir;
  auto sink = std::make_shared<LogSink>();
  const auto logger = testing::makeLogger(sink);
  auto video = std::make_shared<ScriptedCaptureInput>(platform::capture::CaptureScript{});
  auto make = [&](std::string id, std::shared_ptr<platform::capture::CaptureInput> input,
                  AssetWriterSettings settings) {
    return CaptureHelper::make(id, input, false, false, settings, dir.path(), false, false, false,
                               UserMessage::noFramesWebcamTryDifferentCamera, nullptr, nullptr,
                               logger);
  };
  auto videoSettings = AssetWriterSettings::video("h264", 64, 36, {});
  EXPECT_NO_THROW(make("cam", video, videoSettings));
  try {
    make("mic", video, AssetWriterSettings::audio(48000, 1));
    ADD_FAILURE() << "an audio engine took a video input";
  } catch (const DeviceError& error) {
    EXPECT_EQ(error.kind(), DeviceError::Case::cantFindEnabledConnection);
  }
  try {
    make("cam", nullptr, videoSettings);
    ADD_FAILURE() << "no input taken";
  } catch (const DeviceError& error) {
    EXPECT_EQ(error.kind(), DeviceError::Case::cantAddDeviceToSession);
  }
  AssetWriterSettings other = videoSettings;
  other.mediaType = media::MediaType::other;
  try {
    make("cam", video, other);
    ADD_FAILURE() << "a media type neither video nor audio taken";
  } catch (const StrovelError& error) {
    EXPECT_EQ(error.errorTitle(), "internalError: CaptureHelper not supporting AVMediaType");
  }
  EXPECT_THROW(make("../cam", video, videoSettings), StrovelError);
  // A cleanup without set-up or sessions stops what there is and returns nothing.
  EXPECT_TRUE(make("cam", video, videoSettings)->cleanup().empty());
}

}  // namespace
}  // namespace strovel
