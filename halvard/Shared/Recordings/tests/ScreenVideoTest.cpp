#include <halvard/recordings/ScreenVideo.h>

#include <gtest/gtest.h>

#include <string>

#include <platform/json/Decoder.h>

#include "TempFolder.h"

namespace halvard::recordings {
namespace {

using geometry::Rectangle;
using testing::TempFolder;

RecorderSessionEntry session(const std::string& json) {
  return platform::json::fromJSON<RecorderSessionEntry>(json);
}

constexpr const char* kChange =
    R"({"windowBounds": {"x": 200, "y": 100, "width": 400, "height": 300},
        "contentRect": {"x": 10, "y": 20, "width": 800, "height": 600},
        "recordingScale": 0.5, "processTimeStartMs": 5000, "unixStartMs": 1})";

TEST(ScreenVideo, ADisplaySessionNeedsBoundsAndAPositiveScale) {
  TempFolder folder;
  const std::string bounds = R"("bounds": {"x": 100, "y": 50, "width": 1440, "height": 900})";
  for (const char* type : {"display", "legacyDisplay"}) {
    const auto video = ScreenVideo::make(
        session(R"({"processTimeStartMs": 0, "outputFilename": "display-0.m3u8", )" + bounds +
                R"(, "recordingScale": 0.5, "changesFilename": "never-read.json"})"),
        type, folder.path());
    ASSERT_TRUE(video.has_value()) << type;
    EXPECT_EQ(video->url(), folder.path() / "display-0.m3u8");
    const ScreenGeometry::Region* region = video->geometry().asRegion();
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->boundsPt, Rectangle(100, 50, 1440, 900));
    EXPECT_EQ(region->pointsPerPixel, 0.5);
  }

  for (const std::string& rest :
       {bounds + R"(, "recordingScale": 0)", bounds + R"(, "recordingScale": -1)", bounds,
        std::string(R"("recordingScale": 0.5)")}) {
    EXPECT_FALSE(
        ScreenVideo::make(
            session(R"({"processTimeStartMs": 0, "outputFilename": "d.mp4", )" + rest + "}"),
            "display", folder.path())
            .has_value())
        << rest;
  }
  EXPECT_FALSE(ScreenVideo::make(session(R"({"processTimeStartMs": 0, )" + bounds +
                                         R"(, "recordingScale": 0.5})"),
                                 "display", folder.path())
                   .has_value());
}

TEST(ScreenVideo, AWindowSessionTakesItsPlacementsFromItsChangesFile) {
  TempFolder folder;
  folder.write("window-0-changes.json", std::string("[") + kChange + R"(,
      {"windowBounds": {"x": 0, "y": 0, "width": 400, "height": 300},
       "contentRect": {"x": 0, "y": 0, "width": 400, "height": 300},
       "recordingScale": 1, "processTimeStartMs": 4000}])");
  const auto video =
      ScreenVideo::make(session(R"({"processTimeStartMs": 4500, "outputFilename": "window-0.mp4",
                  "changesFilename": "window-0-changes.json"})"),
                        "window", folder.path());
  ASSERT_TRUE(video.has_value());
  const auto* placements = video->geometry().asWindow();
  ASSERT_NE(placements, nullptr);
  ASSERT_EQ(placements->size(), 2u);
  // Relative to this screen session's start, in file order, unsorted.
  EXPECT_EQ((*placements)[0], (ScreenGeometry::WindowPlacement{500, Rectangle(200, 100, 400, 300),
                                                               Rectangle(10, 20, 800, 600), 0.5}));
  EXPECT_EQ((*placements)[1].fromSessionMs, -500);
  EXPECT_EQ((*placements)[1].pointsPerPixel, 1);
}

TEST(ScreenVideo, AWindowSessionWithoutUsableChangesHasNoVideo) {
  TempFolder root;
  const std::filesystem::path folder = root.path() / "recording";
  root.write("recording/empty.json", "[]");
  root.write("recording/noscale.json", R"([{"windowBounds": {"x": 0, "y": 0, "width": 1,
      "height": 1}, "contentRect": {"x": 0, "y": 0, "width": 1, "height": 1},
      "processTimeStartMs": 0}])");
  root.write("recording/object.json", kChange);
  root.write("recording/nan.json", R"([{"windowBounds": {"x": 0, "y": 0, "width": 1,
      "height": 1}, "contentRect": {"x": 0, "y": 0, "width": 1, "height": 1},
      "processTimeStartMs": 0, "recordingScale": "NaN"}])");
  std::filesystem::create_directory(folder / "dir.json");
  // A valid changes file outside the folder must not be reached through the name.
  const std::filesystem::path outside =
      root.write("outside.json", std::string("[") + kChange + "]");

  for (const std::string& extra :
       {std::string(R"("changesFilename": "empty.json")"),
        std::string(R"("changesFilename": "noscale.json")"),
        std::string(R"("changesFilename": "object.json")"),
        std::string(R"("changesFilename": "nan.json")"),
        std::string(R"("changesFilename": "dir.json")"),
        std::string(R"("changesFilename": "missing.json")"),
        std::string(R"("changesFilename": "../outside.json")"),
        R"("changesFilename": ")" + outside.string() + R"(")",
        std::string(R"("bounds": {"x": 0, "y": 0, "width": 10, "height": 10},
                        "recordingScale": 1)")}) {
    EXPECT_FALSE(
        ScreenVideo::make(
            session(R"({"processTimeStartMs": 0, "outputFilename": "w.mp4", )" + extra + "}"),
            "window", folder)
            .has_value())
        << extra;
  }
  // The same file inside the folder is used.
  root.write("recording/inside.json", std::string("[") + kChange + "]");
  EXPECT_TRUE(ScreenVideo::make(session(R"({"processTimeStartMs": 0, "outputFilename": "w.mp4",
                                            "changesFilename": "inside.json"})"),
                                "window", folder)
                  .has_value());
}

TEST(ScreenVideo, AnOutputNameOutsideTheFolderGivesNoVideo) {
  TempFolder folder;
  for (const char* name : {"../elsewhere.mp4", "/tmp/elsewhere.mp4"}) {
    EXPECT_FALSE(ScreenVideo::make(session(std::string(R"({"processTimeStartMs": 0,
        "bounds": {"x": 0, "y": 0, "width": 10, "height": 10}, "recordingScale": 1,
        "outputFilename": ")") + name + R"("})"),
                                   "display", folder.path())
                     .has_value())
        << name;
  }
}

}  // namespace
}  // namespace halvard::recordings
