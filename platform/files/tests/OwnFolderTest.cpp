// Folders of the user's own under a shared folder: made 0700, taken when sound, and never a way
// into a link or a folder another user could change (planted by another user where one can be
// made: the tests run as root, else those cases are skipped).
#include "platform/files/OwnFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "platform/files/FileError.h"
#include "test_support/TempDir.h"

namespace platform::files {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode;
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A folder of another user's, with a file in it, and a link to it owned by that user.
struct Planted {
  explicit Planted(const test_support::TempDir& dir) : theirs(dir / "theirs") {
    fs::create_directory(theirs);
    std::ofstream(theirs / "kept.txt") << "theirs";
    isPossible = ::chown(theirs.c_str(), kOtherUser, kOtherUser) == 0;
  }
  void linkAt(const fs::path& at) const {
    fs::create_directory_symlink(theirs, at);
    ASSERT_EQ(::lchown(at.c_str(), kOtherUser, kOtherUser), 0);
  }
  fs::path theirs;
  bool isPossible = false;
};

// Runs with $TMPDIR set to `folder`, then puts the old value back.
class TemporaryFolderSetTo {
 public:
  explicit TemporaryFolderSetTo(const fs::path& folder) {
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TemporaryFolderSetTo() {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(OwnFolders, AreMadeWithMode0700AndTakenAgain) {
  test_support::TempDir dir("own-folder");
  {
    FileDescriptor folder = openOwnFolders(dir.path(), {"root", "cache"});
    EXPECT_TRUE(folder.isOpen());
  }
  EXPECT_EQ(modeOf(dir / "root") & 07777, 0700u);
  EXPECT_EQ(modeOf(dir / "root/cache") & 07777, 0700u);
  std::ofstream(dir / "root/cache/chunk") << "kept";
  // A folder readable by others but changeable by none is taken, and closed to them.
  ::chmod((dir / "root").c_str(), 0755);
  openOwnFolders(dir.path(), {"root", "cache"});
  EXPECT_EQ(modeOf(dir / "root") & 07777, 0700u);
  EXPECT_EQ(test_support::readFile(dir / "root/cache/chunk"), "kept");
}

TEST(OwnFolders, RefuseAFirstFolderThatOthersCouldHaveChanged) {
  test_support::TempDir dir("own-folder");
  Planted planted(dir);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    bool needsOtherUser;
  };
  const std::vector<Case> cases{
      {"it is a symbolic link",
       [&](const fs::path& at) { fs::create_directory_symlink(dir.path(), at); }, false},
      {"others may write in it",
       [](const fs::path& at) {
         fs::create_directory(at);
         ::chmod(at.c_str(), 0777);
       },
       false},
      {"it is not a folder", [](const fs::path& at) { std::ofstream(at) << "x"; }, false},
      {"it belongs to user 65534, not to this user",
       [](const fs::path& at) {
         fs::create_directory(at);
         ASSERT_EQ(::chown(at.c_str(), kOtherUser, kOtherUser), 0);
         ::chmod(at.c_str(), 0700);
       },
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    if (c.needsOtherUser && !planted.isPossible) continue;
    const std::string name = "root-" + std::to_string(n++);
    c.make(dir / name);
    try {
      openOwnFolders(dir.path(), {name, "cache"});
      ADD_FAILURE() << c.what << ": taken";
    } catch (const FileError& error) {
      EXPECT_EQ(std::string(error.what()), (dir / name).string() + ": " + c.what);
      EXPECT_EQ(error.code(), EPERM);
    }
  }
  EXPECT_EQ(namesIn(planted.theirs), std::vector<std::string>{"kept.txt"});
}

TEST(OwnFolders, ReplaceALinkOrAFolderOthersCouldChangeInsideAnOwnOne) {
  test_support::TempDir dir("own-folder");
  Planted planted(dir);
  if (!planted.isPossible) GTEST_SKIP() << "no other user's files can be made here";
  openOwnFolders(dir.path(), {"root"});
  planted.linkAt(dir / "root/cache");
  openOwnFolders(dir.path(), {"root", "cache"});
  EXPECT_TRUE(S_ISDIR(modeOf(dir / "root/cache")));
  EXPECT_EQ(modeOf(dir / "root/cache") & 07777, 0700u);
  EXPECT_EQ(namesIn(dir / "root"), std::vector<std::string>{"cache"});  // the link is gone
  // A folder of another user there is moved aside and a fresh one made.
  fs::remove(dir / "root/cache");
  fs::create_directory(dir / "root/cache");
  std::ofstream(dir / "root/cache/planted") << "x";
  ASSERT_EQ(::chown((dir / "root/cache").c_str(), kOtherUser, kOtherUser), 0);
  openOwnFolders(dir.path(), {"root", "cache"});
  EXPECT_TRUE(namesIn(dir / "root/cache").empty());
  const auto names = namesIn(dir / "root");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].rfind(".cache.untrusted-", 0), 0u) << names[0];
  EXPECT_EQ(namesIn(planted.theirs), std::vector<std::string>{"kept.txt"});
}

TEST(UserCacheFolders, UseAPrivateFolderWhenTheSharedOneIsOpenToOthers) {
  test_support::TempDir dir("own-folder");
  Planted planted(dir);
  const TemporaryFolderSetTo temporary(dir.path());
  const fs::path shared = dir / ("tesserine-" + std::to_string(::getuid()));
  UserCacheFolder cache = userCacheFolder("camera-matte");
  EXPECT_EQ(cache.path, shared / "camera-matte");
  EXPECT_EQ(cache.whyNotShared, "");

  // Left open to everyone, with a link planted in it: neither is used.
  ::chmod(shared.c_str(), 0777);
  fs::remove(shared / "camera-matte");
  if (planted.isPossible) {
    planted.linkAt(shared / "camera-matte");
  } else {
    fs::create_directory_symlink(planted.theirs, shared / "camera-matte");
  }
  cache = userCacheFolder("camera-matte");
  EXPECT_EQ(cache.whyNotShared, shared.string() + ": others may write in it");
  EXPECT_EQ(cache.path.parent_path().parent_path(), dir.path());
  EXPECT_EQ(cache.path.parent_path().filename().string().rfind(shared.filename().string() + "-", 0),
            0u);
  EXPECT_EQ(modeOf(cache.path.parent_path()) & 07777, 0700u);
  EXPECT_EQ(modeOf(cache.path) & 07777, 0700u);
  EXPECT_EQ(modeOf(shared) & 07777, 0777u);  // not the process's to change
  // The same private folder for the process's next cache, made again once it has gone.
  EXPECT_EQ(userCacheFolder("camera-matte").path, cache.path);
  fs::remove_all(cache.path.parent_path());
  EXPECT_EQ(userCacheFolder("camera-matte").path, cache.path);
  EXPECT_EQ(modeOf(cache.path.parent_path()) & 07777, 0700u);
  EXPECT_EQ(namesIn(planted.theirs), std::vector<std::string>{"kept.txt"});
}

}  // namespace
}  // namespace platform::files
