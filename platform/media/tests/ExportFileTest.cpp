/*
 * Tests the file handling around an export, on real files in temporary folders. It covers the
 * check of a target path before work starts, the search for an input that the output would
 * overwrite, and the move of finished files into place, which must happen for all of them or for
 * none. Besides the results and error texts, the tests compare folder listings and earlier
 * contents, since a refused or failed step must leave nothing behind. Permission cases also run in
 * a child process stripped of its capabilities.
 */
#include "platform/media/ExportFile.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "MediaTestSupport.h"
#include "platform/media/PlatformError.h"

namespace {

namespace fs = std::filesystem;
using platform::media::checkExportTarget;
using platform::media::ExportFile;
using platform::media::PlatformError;

// The temporary stream closes at the end of the statement, so the text is on file when the
// function returns. Earlier contents are replaced.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Directory iteration has no set order; sorting makes the lists comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// The description checkExportTarget throws for `path`, or "" when it throws nothing.
std::string refusal(const std::string& path) {
  // An empty string stands for acceptance, which lets accepted and refused paths share one table
  // of cases.
  try {
    checkExportTarget(path);
    return "";
  } catch (const PlatformError& error) {
    EXPECT_EQ(error.domain(), "posix");
    return error.localizedDescription();
  }
}

// Runs `body` in a child without any capability (root's too), as a user without them: its exit
// status is what `body` answers.
int withoutCapabilities(const std::function<int()>& body) {
  // Dropping capabilities cannot be undone by the process that does it, so a child takes the loss
  // and the test process keeps its own. The child leaves through _exit, which skips the exit
  // handlers and stream flushing inherited from the parent.
  const pid_t child = ::fork();
  if (child == 0) {
    // Version 3 of the interface spreads the capability sets over two structures, both zeroed
    // here; process id 0 means the caller.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    // Status 100 means the capabilities could not be dropped, and 200 below that the child did not
    // exit normally. Neither can be mistaken for the 0 or 1 of the body used here.
    if (::syscall(SYS_capset, &header, none) != 0) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST(ExportFile, CheckExportTargetNamesThePathAndTheReason) {
  media_test::TempDir dir;
  fs::create_directory(dir / "folder.mp4");
  writeText(dir / "plain.txt", "x");
  writeText(dir / "earlier.mp4", "earlier");
  // Opening a FIFO for writing can wait for a reader, so this case also catches a check that would
  // simply open its target.
  ASSERT_EQ(::mkfifo((dir / "fifo.mp4").c_str(), 0644), 0);
  fs::create_symlink(dir / "nowhere", dir / "dangling.mp4");
  const std::string missing = dir / "missing";
  // An empty description means the path is accepted, which includes a symbolic link whose target
  // does not exist. When the folder is missing, the message leads with the folder and names the
  // output after it.
  const struct {
    std::string path;
    std::string description;
  } cases[] = {
      {dir / "new.mp4", ""},
      {dir / "earlier.mp4", ""},
      {dir / "dangling.mp4", ""},
      {dir / "folder.mp4", (dir / "folder.mp4") + ": Is a directory"},
      {dir / "fifo.mp4", (dir / "fifo.mp4") + ": not a regular file"},
      {missing + "/out.mp4",
       missing + ": No such file or directory (the folder of " + missing + "/out.mp4)"},
      {(dir / "plain.txt") + "/out.mp4", (dir / "plain.txt") + "/out.mp4: Not a directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.path), c.description) << c.path;
  // The check must leave no trace: the earlier file keeps its bytes, and accepting new.mp4 has not
  // created it.
  EXPECT_EQ(readText(dir / "earlier.mp4"), "earlier");
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"dangling.mp4", "earlier.mp4",
                                                           "fifo.mp4", "folder.mp4", "plain.txt"}));

  // A file of mode 0444 is refused whoever asks, root with its capabilities too (as the tests
  // run here); a folder of mode 0555 for a user without root's capabilities.
  writeText(dir / "read-only.mp4", "earlier");
  fs::permissions(dir / "read-only.mp4", fs::perms(0444));
  fs::create_directory(dir / "locked");
  fs::permissions(dir / "locked", fs::perms(0555));
  const std::string readOnly = dir / "read-only.mp4";
  EXPECT_EQ(refusal(readOnly), readOnly + ": Permission denied");
  writeText(dir / "group-writable.mp4", "earlier");
  // Mode 0464 gives the owner no write bit but the group one. Root is accepted here, unlike with
  // 0444 where no write bit is set at all; the case is run only as root, since another owner would
  // be held to the owner's bits.
  fs::permissions(dir / "group-writable.mp4", fs::perms(0464));
  if (::geteuid() == 0) EXPECT_EQ(refusal(dir / "group-writable.mp4"), "");
  const std::string locked = dir / "locked";
  const std::string lockedOut = locked + "/out.mp4";
  // The locked folder is tried only in the child, because root's capabilities override the mode
  // bits of a folder. The child answers 0 when both messages are right.
  const int wrong = withoutCapabilities([&] {
    const bool right =
        refusal(readOnly) == readOnly + ": Permission denied" &&
        refusal(lockedOut) == locked + ": Permission denied (the folder of " + lockedOut + ")";
    return right ? 0 : 1;
  });
  EXPECT_EQ(wrong, 0);
}

// Every spelling of an input, links and hard links included, is found; another file is not.
TEST(ExportFile, InputNamedByOutputFindsTheInputByAnySpelling) {
  media_test::TempDir dir;
  fs::create_directory(dir / "sub");
  writeText(dir / "movie.mp4", "movie");
  writeText(dir / "tone.wav", "tone");
  fs::create_hard_link(dir / "movie.mp4", dir / "hard.mp4");
  fs::create_symlink(dir / "tone.wav", dir / "link.wav");
  // The answer is expected in the spelling of this list, not in that of the output: hard.mp4 gives
  // back movie.mp4.
  const std::vector<std::string> inputs{dir / "movie.mp4", dir / "tone.wav"};
  struct Case {
    std::string output;
    std::optional<std::string> named;
  };
  // The last case shares only its file name with an input; it lies in another folder and must not
  // match.
  const Case cases[] = {
      {dir / "movie.mp4", dir / "movie.mp4"},
      {dir.path().string() + "/./movie.mp4", dir / "movie.mp4"},
      {dir.path().string() + "/sub/../tone.wav", dir / "tone.wav"},
      {dir / "hard.mp4", dir / "movie.mp4"},
      {dir / "link.wav", dir / "tone.wav"},
      {dir / "other.mp4", std::nullopt},
      {dir / "sub/movie.mp4", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::media::inputNamedByOutput(c.output, inputs), c.named) << c.output;
  }
}

// The second target turns into a folder while the files are written: neither file is moved,
// the first target keeps its earlier bytes, and no name is left beside either once the files go.
TEST(ExportFile, MoveAllIntoPlaceMovesNoneWhenOneTargetCannotTakeItsFile) {
  // Both ways of naming the unfinished file must lead to the same results.
  for (ExportFile::Naming naming :
       {ExportFile::Naming::kUnnamedWherePossible, ExportFile::Naming::kNamed}) {
    media_test::TempDir dir;
    writeText(dir / "a.mp4", "earlier a");
    {
      ExportFile a = ExportFile::createBeside(dir / "a.mp4", ".encoding", ".mp4", naming);
      ExportFile b = ExportFile::createBeside(dir / "b.mp4", ".encoding", ".mp4", naming);
      ASSERT_EQ(::write(a.descriptor(), "new a", 5), 5);
      ASSERT_EQ(::write(b.descriptor(), "new b", 5), 5);
      // The folder appears only after both files were created, so the obstacle has to be noticed
      // at the time of the move.
      fs::create_directory(dir / "b.mp4");
      try {
        // The null entry has to be passed over; the error must be about b.mp4.
        platform::media::moveAllIntoPlace({&a, nullptr, &b});
        ADD_FAILURE() << "moved onto a folder";
      } catch (const PlatformError& error) {
        EXPECT_EQ(error.localizedDescription(), (dir / "b.mp4") + ": Is a directory");
      }
      // The first file comes before the blocked one in the list, so moving one by one without
      // regard to the rest would already have replaced a.mp4.
      EXPECT_FALSE(a.isMoved());
      EXPECT_EQ(readText(dir / "a.mp4"), "earlier a");
      // A failed move leaves both files usable: the same objects, with the bytes already written,
      // are moved on the second try.
      fs::remove(dir / "b.mp4");
      // Once the target is free again, both go in place.
      platform::media::moveAllIntoPlace({&a, &b});
      EXPECT_TRUE(a.isMoved() && b.isMoved());
    }
    // Read after the scope has closed, which shows that destroying a moved file leaves its target
    // alone.
    EXPECT_EQ(readText(dir / "a.mp4"), "new a");
    EXPECT_EQ(readText(dir / "b.mp4"), "new b");
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a.mp4", "b.mp4"}));

    // The second round never clears the obstacle, so both files are destroyed without having been
    // moved.
    writeText(dir / "a.mp4", "earlier a");
    {
      ExportFile a = ExportFile::createBeside(dir / "a.mp4", ".encoding", ".mp4", naming);
      ExportFile b = ExportFile::createBeside(dir / "b.mp4", ".encoding", ".mp4", naming);
      // The regular file left by the first round has to go before a folder can take its name.
      fs::remove(dir / "b.mp4");
      fs::create_directory(dir / "b.mp4");
      EXPECT_THROW(platform::media::moveAllIntoPlace({&a, &b}), PlatformError);
    }
    EXPECT_EQ(readText(dir / "a.mp4"), "earlier a");
    // Here b.mp4 is the folder; a leftover unfinished file would show up as a third name.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a.mp4", "b.mp4"}));
  }
}

}  // namespace
