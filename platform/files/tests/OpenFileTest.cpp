// Opening files beneath a folder, by the kernel's openat2 and by the component walk, against one
// tree of links, pipes and devices: both ways must give the same outcome for every path.
#include "platform/files/OpenFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/FileError.h"
#include "platform/files/ReadFile.h"
#include "test_support/FifoGuard.h"
#include "test_support/TempDir.h"

namespace platform::files {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// root/outside.json, root/outdir/init.mp4, and root/folder with files, links that stay inside
// and links that lead out.
class Tree {
 public:
  Tree() {
    // The files come first: write() makes the folders on the way, while link() needs the folder of
    // its link to exist.
    write(root_ / "outside.json", "outside");
    write(root_ / "outdir" / "init.mp4", "outside init");
    write(folder() / "a.json", "a");
    write(folder() / "sub" / "b.json", "b");
    // A relative target counts from the folder the link is in: sub/up leads to folder/a.json and
    // stays inside, though it climbs.
    link("../a.json", "sub/up");
    link("sub/b.json", "inlink");
    link("sub", "subl");
    link("./sub/../sub", "subl2");
    link("../outside.json", "out");
    link("../outdir", "l");
    link((folder() / "a.json").string(), "abs");
    link("/dev/zero", "zero");
    // At the root ".." leads back to the root, so the surplus ones do no harm and the link reaches
    // /dev/zero without an absolute target.
    link("../../../../../../../../../../dev/zero", "relzero");
    link("../../outside.json", "sub/esc");
    // A link to itself can never be resolved: ELOOP.
    link("loop", "loop");
    link("nothing.json", "dangling");
    test_support::makeFifo(folder() / "fifo");
  }

  fs::path folder() const { return root_ / "folder"; }
  fs::path root() const { return root_.path(); }

 private:
  void link(const std::string& target, const std::string& name) {
    fs::create_symlink(target, folder() / name);
  }

  test_support::TempDir root_{"files-tree"};
};

// What one open gave: `contents` on success, else `kind` and `code` from the FileError.
struct Outcome {
  std::optional<std::string> contents;  // when opened
  FileError::Kind kind{};
  int code = 0;
};

// Runs each test once per way of resolving. The setting is shared by the whole process, so it is
// put back after each test.
class BeneathTest : public ::testing::TestWithParam<BeneathResolution> {
 protected:
  void SetUp() override {
    if (GetParam() == BeneathResolution::kernel && !kernelResolvesBeneath()) {
      GTEST_SKIP() << "this kernel has no openat2";
    }
    previous_ = setBeneathResolution(GetParam());
  }
  void TearDown() override { setBeneathResolution(previous_); }

  // Opens and reads `relative` beneath the tree's folder. A failure of openFolder() is not caught,
  // so it cannot pass for an outcome of the path under test.
  Outcome open(const fs::path& relative) {
    FileDescriptor folder = openFolder(tree_.folder());
    try {
      FileDescriptor file = openRegularFileBeneath(folder.get(), relative);
      // The file is opened with O_NONBLOCK so that a pipe cannot hold the open; the caller must
      // get it without the flag.
      EXPECT_EQ(::fcntl(file.get(), F_GETFL) & O_NONBLOCK, 0) << relative;
      return {readAll(file, 1 << 20)};
    } catch (const FileError& e) {
      return {std::nullopt, e.kind(), e.code()};
    }
  }

  Tree tree_;
  // TearDown() runs even when SetUp() skips, and then sets this initial value.
  BeneathResolution previous_ = BeneathResolution::automatic;
};

TEST_P(BeneathTest, LinksInsideTheFolderAreFollowed) {
  const std::pair<std::string, std::string> cases[] = {
      {"a.json", "a"},        {"sub/b.json", "b"}, {"./sub//b.json", "b"},
      {"sub/../a.json", "a"}, {"inlink", "b"},     {"subl/b.json", "b"},
      {"sub/up", "a"},        {"subl/up", "a"},    {"subl2/b.json", "b"},
  };
  // A refused path has no contents and so differs from the expected text; the code in the message
  // tells why.
  for (const auto& [relative, contents] : cases) {
    const Outcome got = open(relative);
    EXPECT_EQ(got.contents, contents) << relative << " failed with code " << got.code;
  }
}

TEST_P(BeneathTest, RefusesWhatLeadsOutOrIsNoRegularFile) {
  using Kind = FileError::Kind;
  // Names a file inside the folder, yet is refused: an absolute path does not start from the
  // folder.
  const std::string absolute = (tree_.folder() / "a.json").string();
  // EXDEV is the kernel's own answer for a path that leaves the folder, and the walk must give the
  // same. "sub/../../outside.json" shows that ".." is allowed until it climbs above the start: the
  // first leads back to the folder, the second out of it.
  const struct {
    std::string relative;
    Kind kind;
    int code;
  } cases[] = {
      {"out", Kind::outsideFolder, EXDEV},
      {"l/init.mp4", Kind::outsideFolder, EXDEV},
      {"abs", Kind::outsideFolder, EXDEV},  // absolute links are refused even when inside
      {"zero", Kind::outsideFolder, EXDEV},
      {"relzero", Kind::outsideFolder, EXDEV},
      {"sub/esc", Kind::outsideFolder, EXDEV},
      {"../outside.json", Kind::outsideFolder, EXDEV},
      {"sub/../../outside.json", Kind::outsideFolder, EXDEV},
      {absolute, Kind::outsideFolder, EXDEV},
      {"fifo", Kind::notRegularFile, EINVAL},
      {"sub", Kind::system, EISDIR},
      {".", Kind::system, EISDIR},
      {"subl", Kind::system, EISDIR},
      {"missing.json", Kind::system, ENOENT},
      {"missing/a.json", Kind::system, ENOENT},
      {"dangling", Kind::system, ENOENT},
      {"", Kind::system, ENOENT},
      {"loop", Kind::system, ELOOP},
      {"a.json/", Kind::system, ENOTDIR},
      {"a.json/x", Kind::system, ENOTDIR},
  };
  // Set up before the first open and asked after the last, so that it covers the "fifo" case.
  test_support::FifoGuard guard(tree_.folder() / "fifo");
  for (const auto& c : cases) {
    const Outcome got = open(c.relative);
    // The message is built only when the check fails, so there are contents to dereference.
    EXPECT_FALSE(got.contents) << c.relative << " was opened: " << *got.contents;
    EXPECT_EQ(got.kind, c.kind) << c.relative;
    EXPECT_EQ(got.code, c.code) << c.relative;
  }
  EXPECT_FALSE(guard.dismiss()) << "an open blocked on the FIFO";
}

INSTANTIATE_TEST_SUITE_P(Resolutions, BeneathTest,
                         ::testing::Values(BeneathResolution::kernel, BeneathResolution::walk),
                         [](const auto& info) {
                           // The name ends that of the test, as in
                           // "Resolutions/BeneathTest.LinksInsideTheFolderAreFollowed/walk".
                           return info.param == BeneathResolution::kernel ? "kernel" : "walk";
                         });

// A path the caller chose is followed through links, but must still end at a regular file.
TEST(OpenRegularFile, FollowsLinksAndRefusesPipesAndDevices) {
  Tree tree;
  // The same link is refused with EXDEV when opened beneath the folder.
  EXPECT_EQ(readAll(openRegularFile(tree.folder() / "out"), 100), "outside");
  // The device is tried by its own path and through a link: both must give the same text, since
  // the file is examined once open, after links are followed.
  const struct {
    fs::path path;
    FileError::Kind kind;
    int code;
    const char* text;
  } cases[] = {
      {"/dev/zero", FileError::Kind::notRegularFile, EINVAL,
       "it is a character device, not a regular file"},
      {tree.folder() / "zero", FileError::Kind::notRegularFile, EINVAL,
       "it is a character device, not a regular file"},
      {tree.folder() / "fifo", FileError::Kind::notRegularFile, EINVAL,
       "it is a FIFO, not a regular file"},
      {tree.folder() / "sub", FileError::Kind::system, EISDIR, "Is a directory"},
      {tree.folder() / "missing", FileError::Kind::system, ENOENT, "No such file or directory"},
  };
  test_support::FifoGuard guard(tree.folder() / "fifo");
  for (const auto& c : cases) {
    try {
      openRegularFile(c.path);
      // Does not end the test, so the remaining cases still run.
      ADD_FAILURE() << c.path << " was opened";
    } catch (const FileError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.path;
      EXPECT_EQ(e.code(), c.code) << c.path;
      EXPECT_STREQ(e.what(), c.text) << c.path;
    }
  }
  EXPECT_FALSE(guard.dismiss()) << "an open blocked on the FIFO";
}

TEST(OpenFolder, RefusesWhatIsNoFolder) {
  Tree tree;
  // A link to a folder is followed here, as the caller chose the path.
  EXPECT_TRUE(openFolder(tree.folder() / "subl").isOpen());
  // One exists but is no folder, the other does not exist; both must throw rather than return a
  // closed descriptor.
  for (const fs::path& path : {tree.folder() / "a.json", tree.folder() / "missing"}) {
    EXPECT_THROW(openFolder(path), FileError) << path;
  }
}

}  // namespace
}  // namespace platform::files
