// The files of a recording folder are opened beneath it: links that lead out, FIFOs, devices and
// oversized files are refused with the reader's error at once, while links that stay inside the
// folder keep working. Every case runs through both ways of resolving a path beneath a folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <halvard/recordings/Recording.h>
#include <halvard/recordings/RecordingError.h>
#include <platform/files/OpenFile.h>
#include <test_support/FifoGuard.h>

#include "TempFolder.h"

namespace halvard::recordings {
namespace {

namespace fs = std::filesystem;
using platform::files::BeneathResolution;
using testing::TempFolder;

// These are the exact reason texts a RecordingError carries, so rewording them in the reader
// breaks the cases below.
constexpr const char* kOutside = "the path leads outside its folder";
constexpr const char* kFifo = "it is a FIFO, not a regular file";

// One input session and one window session. The clicks file sits in "sub" so that a folder on the
// way to it can be swapped for a link.
constexpr const char* kMetadata = R"({"recorders": [
    {"id": "input", "type": "input", "sessions": [{"processTimeStartMs": 1000,
      "mouseMovesFilename": "mousemoves-0.json", "mouseClicksFilename": "sub/clicks.json"}]},
    {"id": "window", "type": "window", "sessions": [{"processTimeStartMs": 900,
      "outputFilename": "window-0.mp4", "changesFilename": "window-changes-0.json"}]}]})";
constexpr const char* kMoves = R"([{"type": "mouseMoved", "processTimeMs": 1500, "x": 1, "y": 2}])";
constexpr const char* kChanges = R"([{"windowBounds": {"x": 0, "y": 0, "width": 4, "height": 3},
    "contentRect": {"x": 0, "y": 0, "width": 4, "height": 3}, "recordingScale": 1,
    "processTimeStartMs": 900}])";

// project/recording with the metadata above, and project/secret: well-formed files outside it
// that a link may try to reach.
class FolderFileAccessTest : public ::testing::TestWithParam<BeneathResolution> {
 public:
  void SetUp() override {
    // Without openat2 the kernel mode cannot be tested, so its cases are skipped and the walk
    // cases still run.
    if (GetParam() == BeneathResolution::kernel && !platform::files::kernelResolvesBeneath()) {
      GTEST_SKIP() << "this kernel has no openat2";
    }
    // The mode outlives the test object, so the earlier one is kept for TearDown to put back.
    previous_ = platform::files::setBeneathResolution(GetParam());
    project_.write("secret/metadata.json", kMetadata);
    project_.write("secret/moves.json", kMoves);
    project_.write("secret/changes.json", kChanges);
    fs::create_directories(folder() / "sub");
  }
  void TearDown() override { platform::files::setBeneathResolution(previous_); }

  // Used by the cases' set-ups.
  fs::path folder() const { return project_.path() / "recording"; }
  void write(const std::string& name, const std::string& contents) {
    project_.write("recording/" + name, contents);
  }
  void link(const std::string& target, const std::string& name) {
    fs::create_symlink(target, folder() / name);
  }
  // A file whose size is beyond the cap, sparse, so nothing is written.
  void oversized(const std::string& name, std::uintmax_t size) {
    write(name, "");
    fs::resize_file(folder() / name, size);
  }

  TempFolder project_;

 private:
  // TearDown also runs after a skip in SetUp; nothing was stored then, and this initial value is
  // what gets set.
  BeneathResolution previous_ = BeneathResolution::automatic;
};

struct Case {
  const char* what;
  std::function<void(FolderFileAccessTest&)> make;
  std::optional<std::string> underlying;  // none: the file is read
};

TEST_P(FolderFileAccessTest, MetadataIsReadOnlyFromARegularFileInsideTheFolder) {
  // The link inside holds a ".." that ends up back in the folder, so what counts is where a path
  // leads, not whether it contains dots. The oversized file is 67108865 bytes, one more than the
  // 64 MiB cap.
  const Case cases[] = {
      {"a regular file", [](auto& t) { t.write("metadata.json", kMetadata); }, std::nullopt},
      {"a link inside",
       [](auto& t) {
         t.write("store/metadata-copy.json", kMetadata);
         t.link("store/../store/metadata-copy.json", "metadata.json");
       },
       std::nullopt},
      {"a link to a file outside",
       [](auto& t) { t.link("../secret/metadata.json", "metadata.json"); }, kOutside},
      {"an absolute link", [](auto& t) { t.link("/dev/zero", "metadata.json"); }, kOutside},
      {"a FIFO", [](auto& t) { test_support::makeFifo(t.folder() / "metadata.json"); }, kFifo},
      {"an oversized file",
       [](auto& t) { t.oversized("metadata.json", (std::uintmax_t(64) << 20) + 1); },
       "the file holds more than 64 MiB, the most this reader takes"},
  };
  for (const Case& c : cases) {
    // Clears what the last case left. remove_all deletes a link itself and not its target, so the
    // files in "secret" survive.
    fs::remove_all(folder());
    fs::create_directories(folder() / "sub");
    c.make(*this);
    // Set up after the file is placed and before the read, so that dismiss() below can tell
    // whether the read got stuck on a FIFO.
    test_support::FifoGuard guard(folder() / "metadata.json");
    try {
      const Recording recording = Recording::fromFolder(folder());
      EXPECT_FALSE(c.underlying) << c.what << " was read";
      // The input recorder's single session counts; the window recorder's does not add another.
      EXPECT_EQ(recording.sessions().size(), 1u) << c.what;
    } catch (const RecordingError& e) {
      // Must be an ASSERT: the expected text is dereferenced below, and a case that should read
      // has none.
      ASSERT_TRUE(c.underlying) << c.what << ": " << e.what();
      EXPECT_EQ(e.kind(), RecordingError::Kind::kUnreadableMetadata);
      EXPECT_EQ(e.description(),
                (folder() / "metadata.json").string() + " cannot be read: " + *c.underlying)
          << c.what;
    }
    EXPECT_FALSE(guard.dismiss()) << c.what << ": the read blocked on the FIFO";
  }
}

TEST_P(FolderFileAccessTest, MouseFilesAreReadOnlyFromRegularFilesInsideTheFolder) {
  // The cap for mouse files is higher than for the metadata: the last case is 1073741825 bytes,
  // one more than 1024 MiB.
  const Case cases[] = {
      {"a regular file", [](auto& t) { t.write("mousemoves-0.json", kMoves); }, std::nullopt},
      {"a link inside",
       [](auto& t) {
         t.write("sub/moves.json", kMoves);
         t.link("sub/moves.json", "mousemoves-0.json");
       },
       std::nullopt},
      {"a link to a file outside",
       [](auto& t) { t.link("../secret/moves.json", "mousemoves-0.json"); }, kOutside},
      {"a link to /dev/zero", [](auto& t) { t.link("/dev/zero", "mousemoves-0.json"); }, kOutside},
      {"a FIFO", [](auto& t) { test_support::makeFifo(t.folder() / "mousemoves-0.json"); }, kFifo},
      {"an oversized file",
       [](auto& t) { t.oversized("mousemoves-0.json", (std::uintmax_t(1) << 30) + 1); },
       "the file holds more than 1024 MiB, the most this reader takes"},
  };
  for (const Case& c : cases) {
    // Removed first because create_symlink fails on a name that exists; the first round has
    // nothing to remove, which fs::remove accepts.
    fs::remove(folder() / "mousemoves-0.json");
    write("metadata.json", kMetadata);
    c.make(*this);
    test_support::FifoGuard guard(folder() / "mousemoves-0.json");
    // Outside the try: the metadata is sound in each case, and a bad mouse file must not show
    // before mouseMoves() asks for it.
    const Recording recording = Recording::fromFolder(folder());
    try {
      const auto moves = recording.sessions().at(0).mouseMoves();
      EXPECT_FALSE(c.underlying) << c.what << " was read";
      EXPECT_EQ(moves.size(), 1u) << c.what;
    } catch (const RecordingError& e) {
      ASSERT_TRUE(c.underlying) << c.what << ": " << e.what();
      EXPECT_EQ(e.kind(), RecordingError::Kind::kUnreadableEvents);
      EXPECT_EQ(e.description(),
                (folder() / "mousemoves-0.json").string() + " cannot be read: " + *c.underlying)
          << c.what;
    }
    EXPECT_FALSE(guard.dismiss()) << c.what << ": the read blocked on the FIFO";
  }
}

// The name is checked by more than its spelling: "sub" is a link to the folder outside.
TEST_P(FolderFileAccessTest, AFolderLinkOnTheWayCannotLeadOut) {
  write("metadata.json", kMetadata);
  // SetUp made "sub" an empty folder, which fs::remove can delete; the link then takes its name.
  fs::remove(folder() / "sub");
  link("../secret", "sub");
  project_.write("secret/clicks.json", kMoves);
  const Recording recording = Recording::fromFolder(folder());
  try {
    // "sub/clicks.json" has no dots, yet through the link it names secret/clicks.json beside the
    // folder. That file exists and would decode, so an error here comes from the refusal.
    recording.sessions().at(0).mouseClicks();
    FAIL() << "a file outside the folder was read through a linked folder";
  } catch (const RecordingError& e) {
    EXPECT_EQ(e.underlying(), kOutside);
  }
  // A linked folder inside works.
  fs::remove(folder() / "sub");
  project_.write("recording/store/clicks.json", kMoves);
  link("store", "sub");
  // The same Recording is used again: the path is resolved at the call, so the new link is
  // followed without opening the folder anew.
  EXPECT_EQ(recording.sessions().at(0).mouseClicks().size(), 1u);
}

TEST_P(FolderFileAccessTest, AWindowChangesFileOutsideOrUnreadableGivesNoScreenVideo) {
  write("metadata.json", kMetadata);
  // Here the expected text serves as a yes or no: a changes file that cannot be used gives no
  // screen, and the reason is dropped.
  const Case cases[] = {
      {"a regular file", [](auto& t) { t.write("window-changes-0.json", kChanges); }, std::nullopt},
      {"a link to a file outside",
       [](auto& t) { t.link("../secret/changes.json", "window-changes-0.json"); }, kOutside},
      {"a FIFO", [](auto& t) { test_support::makeFifo(t.folder() / "window-changes-0.json"); },
       kFifo},
  };
  for (const Case& c : cases) {
    fs::remove(folder() / "window-changes-0.json");
    c.make(*this);
    test_support::FifoGuard guard(folder() / "window-changes-0.json");
    const Recording recording = Recording::fromFolder(folder());
    // The regular file gives a screen although "window-0.mp4" was not created, so the video file
    // need not exist.
    EXPECT_EQ(recording.sessions().at(0).screen().has_value(), !c.underlying) << c.what;
    EXPECT_FALSE(guard.dismiss()) << c.what << ": the read blocked on the FIFO";
  }
}

// Runs each test twice; "kernel" and "walk" end the test names, so a failure shows which way of
// resolving broke.
INSTANTIATE_TEST_SUITE_P(Resolutions, FolderFileAccessTest,
                         ::testing::Values(BeneathResolution::kernel, BeneathResolution::walk),
                         [](const auto& info) {
                           return info.param == BeneathResolution::kernel ? "kernel" : "walk";
                         });

}  // namespace
}  // namespace halvard::recordings
