// The person window with the stand-in model on generated videos (red shapes on black): the
// worked example's window to the last bit, a single person pixel, the 128 threshold, the window
// file reused, rewritten when damaged, and a root that cannot be made.
#include <halvard/media/VideoFile.h>
#include <halvard/person_matte/PersonWindow.h>

#include <fstream>

#include <gtest/gtest.h>
#include <test_support/TempDir.h>

#include "MatteTestSupport.h"

namespace halvard::person_matte {
namespace {

namespace fs = std::filesystem;
using test_support::shellQuoted;
using testing::commandOutput;

class PersonWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { model_ = new fs::path(testing::standinModel()); }
  static void TearDownTestSuite() { delete model_; }

  MatteWindow windowOf(const fs::path& video, const fs::path& root) {
    auto file = media::VideoFile::open(video);
    return PersonWindow::window(file, video.string(), file->readFrameTimes(), "small",
                                model_->string(), root);
  }
  // What python3's json reads of the window file.
  std::string stored(const fs::path& video, const fs::path& root) {
    return commandOutput(
        "/usr/bin/python3 -c 'import json,sys; w=json.load(open(sys.argv[1])); "
        "print(repr((w[\"x\"], w[\"y\"], w[\"width\"], w[\"height\"])))' " +
        shellQuoted(PersonWindow::windowFile(root, video.string(), "small").string()));
  }

  test_support::TempDir dir_{"person-window"};
  static fs::path* model_;
};
fs::path* PersonWindowTest::model_ = nullptr;

void expectWindow(const MatteWindow& window, double x, double y, double width, double height) {
  EXPECT_EQ(window.x, x);
  EXPECT_EQ(window.y, y);
  EXPECT_EQ(window.width, width);
  EXPECT_EQ(window.height, height);
}

TEST_F(PersonWindowTest, TheWorkedExampleToTheLastBitAndItsFile) {
  // A person over columns 384 to 639 and rows 144 to 575 in every sample; the matte's rows and
  // columns next to the box carry 1/8 of it, under the threshold.
  const fs::path video = testing::rgbVideo(dir_.path(), "person.mp4", 45,
                                           "drawbox=x=384:y=144:w=256:h=432:c=red:t=fill");
  const fs::path root = dir_ / "root";
  // Union (0.375, 0.25, 0.25, 0.75), expanded to (0.325, 0.1, 0.35, 0.9), snapped outwards.
  expectWindow(windowOf(video, root), 6 * 0.05, 0.05, 0.7000000000000001 - 0.30000000000000004,
               0.95);
  EXPECT_EQ(stored(video, root), "(0.30000000000000004, 0.05, 0.4, 0.95)\n");
}

TEST_F(PersonWindowTest, ShapesAndThresholds) {
  struct Case {
    const char* name;
    std::string filters;
    int frames;
    MatteWindow expected;
  };
  const std::vector<Case> cases = {
      {"a single person pixel at (512, 288)",
       "drawbox=x=512:y=288:w=1:h=1:c=red:t=fill",
       30,
       {0.45, 0.45, 0.10000000000000003, 0.10000000000000003}},
      // Inside, the matte is 128 and counts; the box's own edge rows and columns read 7/8 of
      // it and do not, so the person is columns 385 to 638 and rows 145 to 430.
      {"red 128 counts",
       "drawbox=x=384:y=144:w=256:h=288:c=0x800000:t=fill",
       30,
       {0.30000000000000004, 0.15000000000000002, 0.4, 0.7000000000000001}},
      // Red 127 is under the threshold; its edges' blend is lower still.
      {"red 127 everywhere is no person", "drawbox=x=0:y=0:w=1024:h=576:c=0x7f0000:t=fill", 30,
       PersonWindow::wholeFrame},
      {"a person filling the frame", "drawbox=x=0:y=0:w=1024:h=576:c=red:t=fill", 30,
       PersonWindow::wholeFrame},
      {"a window over 0.75 of the frame", "drawbox=x=100:y=50:w=800:h=480:c=red:t=fill", 30,
       PersonWindow::wholeFrame},
      {"no person", "", 30, PersonWindow::wholeFrame},
      {"one frame: all samples pick it",
       "drawbox=x=512:y=288:w=1:h=1:c=red:t=fill",
       1,
       {0.45, 0.45, 0.10000000000000003, 0.10000000000000003}},
  };
  int serial = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path video = testing::rgbVideo(
        dir_.path(), "case" + std::to_string(serial++) + ".mp4", c.frames, c.filters);
    const MatteWindow window = windowOf(video, dir_ / "root");
    expectWindow(window, c.expected.x, c.expected.y, c.expected.width, c.expected.height);
  }
}

TEST_F(PersonWindowTest, TheFileIsReusedAndRewrittenWhenDamaged) {
  const fs::path video = testing::rgbVideo(dir_.path(), "person.mp4", 10,
                                           "drawbox=x=384:y=144:w=256:h=432:c=red:t=fill");
  const fs::path root = dir_ / "root";
  fs::create_directories(root);
  const fs::path file = PersonWindow::windowFile(root, video.string(), "small");
  EXPECT_EQ(file.filename().string().rfind("window-", 0), 0u);
  // A valid file comes back unchanged, whatever it holds, and no network is built: a model
  // folder that does not exist would fail.
  std::ofstream(file) << R"({"height":0.4,"width":0.3,"x":0.1,"y":0.2,"other":true})";
  auto opened = media::VideoFile::open(video);
  expectWindow(PersonWindow::window(opened, video.string(), opened->readFrameTimes(), "small",
                                    (dir_ / "no-model").string(), root),
               0.1, 0.2, 0.3, 0.4);
  // Another model has a file of its own.
  EXPECT_NE(PersonWindow::windowFile(root, video.string(), "large"), file);
  for (const char* damaged : {R"({"x":0.1,"y":0.2,"width":0.3})",
                              R"({"x":0.1,"y":0.2,"width":0.3,"height":"0.4"})", "{", ""}) {
    SCOPED_TRACE(damaged);
    std::ofstream(file) << damaged;
    expectWindow(windowOf(video, root), 0.30000000000000004, 0.05, 0.4, 0.95);
    EXPECT_EQ(stored(video, root), "(0.30000000000000004, 0.05, 0.4, 0.95)\n");
  }
  // No frame times: the whole frame, stored.
  const fs::path still = dir_ / "still.mp4";
  fs::copy_file(video, still);
  auto stillFile = media::VideoFile::open(still);
  expectWindow(PersonWindow::window(stillFile, still.string(), {}, "small", model_->string(), root),
               0, 0, 1, 1);
  EXPECT_EQ(stored(still, root), "(0, 0, 1, 1)\n");  // whole numbers are written as such
}

TEST_F(PersonWindowTest, ARootThatCannotBeMadeFailsAfterTheEstimate) {
  const fs::path video = testing::rgbVideo(dir_.path(), "person.mp4", 10,
                                           "drawbox=x=384:y=144:w=256:h=432:c=red:t=fill");
  std::ofstream(dir_ / "file") << "";
  EXPECT_THROW(windowOf(video, dir_ / "file" / "root"), std::filesystem::filesystem_error);
  // A model folder without its programs fails before anything is decoded.
  auto opened = media::VideoFile::open(video);
  EXPECT_THROW(PersonWindow::window(opened, video.string(), opened->readFrameTimes(), "small",
                                    (dir_ / "no-model").string(), dir_ / "root"),
               std::exception);
}

}  // namespace
}  // namespace halvard::person_matte
