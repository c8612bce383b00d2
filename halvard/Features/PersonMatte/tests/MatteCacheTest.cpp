// The matte cache: claim order, chunk ranges, manifest rules and folder names, the registry of
// weak instances, listeners, waits, deleting other identities, roots, video keys, and identities
// against python3's hashlib.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <halvard/person_matte/MatteCache.h>
#include <halvard/person_matte/MatteChunkWriter.h>
#include <halvard/person_matte/PersonMatteError.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <test_support/TempDir.h>

#include "MatteTestSupport.h"

namespace halvard::person_matte {
namespace {

namespace fs = std::filesystem;
using test_support::shellQuoted;
using testing::commandOutput;
using Mattes = std::vector<std::vector<std::uint8_t>>;

// Each matte is kMatteBytes long and filled with one value. `count` is not tied to any chunk's
// length, so a caller passes 30 for a full chunk and another number to make one that does not fit.
Mattes blankMattes(std::size_t count, std::uint8_t value = 0) {
  return Mattes(count, std::vector<std::uint8_t>(kMatteBytes, value));
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and the
// next line can read it. Text already in the file is replaced.
void writeText(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// The key goes in without JSON escaping, so it must hold no quote or backslash; the "/" and "|" in
// these tests' keys need none.
std::string manifestText(int formatVersion, const std::string& key, std::int64_t frames,
                         int chunkFrames) {
  return "{\"chunkFrameCount\":" + std::to_string(chunkFrames) +
         ",\"frameCount\":" + std::to_string(frames) +
         ",\"formatVersion\":" + std::to_string(formatVersion) + ",\"videoKey\":\"" + key + "\"}";
}

// The order follows a cost: a chunk d ahead of `near` costs d, one d behind costs 2d, and on a tie
// the one behind comes first. From 10, chunk 11 costs 1 while 9 and 12 both cost 2, which gives
// 10, 11, 9, 12.
TEST(MatteCacheClaims, ClaimOrderFromTheChunkInDemand) {
  struct Case {
    const char* name;
    std::int64_t frameCount;
    std::vector<std::int64_t> stored;  // written first
    std::vector<std::int64_t> claimed;
    // May lie past the last chunk: 600 frames make chunks 0 to 19, so from 25 chunk 19 costs 12,
    // 18 costs 14 and 17 costs 16.
    std::int64_t near;
    std::int64_t count;
    std::vector<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"ahead first, behind at half priority", 600, {}, {}, 10, 4, {10, 11, 9, 12}},
      {"a claimed chunk is passed over", 600, {}, {11}, 10, 4, {10, 9, 12, 13}},
      {"a stored chunk is passed over", 600, {10}, {}, 10, 3, {11, 9, 12}},
      {"beyond the end, the last chunks", 600, {}, {}, 25, 3, {19, 18, 17}},
      {"count 0", 600, {}, {}, 3, 0, {}},
      {"no frames", 0, {}, {}, 0, 5, {}},
      {"fewer missing than asked", 61, {}, {1}, 0, 5, {0, 2}},
  };
  test_support::TempDir dir("matte-cache");
  // Gives each case a folder name of its own, so chunks stored or claimed for one case cannot
  // change the order expected in the next.
  int serial = 0;
  for (const Case& c : cases) {
    auto cache =
        MatteCache::open(dir.path(), "key", "matte-" + std::to_string(serial++), c.frameCount);
    for (auto chunk : c.stored) cache->write(chunk, blankMattes(30));
    for (auto chunk : c.claimed) {
      // Claims exactly `chunk`: it is the cheapest from itself.
      EXPECT_EQ(cache->claimMissing(chunk, 1), std::vector<std::int64_t>{chunk}) << c.name;
    }
    EXPECT_EQ(cache->claimMissing(c.near, c.count), c.expected) << c.name;
  }
  // A negative count is an error, unlike a count of 0, which gives an empty list.
  EXPECT_THROW(MatteCache::open(dir.path(), "key", "matte-x", 30)->claimMissing(0, -1),
               std::invalid_argument);
}

// Claims stay with the instance between calls: asking again from the same chunk gives the next
// cheapest ones until a claim is released or its chunk is written.
TEST(MatteCacheClaims, ClaimedChunksComeBackOnlyAfterARelease) {
  test_support::TempDir dir("matte-cache");
  auto cache = MatteCache::open(dir.path(), "key", "matte-a", 300);
  const auto first = cache->claimMissing(4, 3);
  EXPECT_EQ(first, (std::vector<std::int64_t>{4, 5, 3}));
  // With 3, 4 and 5 claimed, 6 costs 2 and 7 costs 3; then 2 (two behind) and 8 (four ahead) tie
  // at 4, and the one behind wins.
  EXPECT_EQ(cache->claimMissing(4, 3), (std::vector<std::int64_t>{6, 7, 2}));
  cache->release({5, 9});  // 9 was never claimed: nothing changes for it
  // Chunk 5 is free again at cost 1. Next comes 8 at cost 4, ahead of 9 at 5 and of 1, three
  // behind, at 6.
  EXPECT_EQ(cache->claimMissing(4, 2), (std::vector<std::int64_t>{5, 8}));
  cache->write(3, blankMattes(30));  // a claimed chunk written is stored, no longer claimed
  // Releasing a stored chunk must not make it missing again, or it would be handed out and
  // computed a second time.
  cache->release({3});
  EXPECT_TRUE(cache->isStored(3));
  // Missing now: 0, 1, 9 and on; 1 behind costs 4, 0 behind and 9 ahead cost 6.
  EXPECT_EQ(cache->claimMissing(3, 1), std::vector<std::int64_t>{1});
}

TEST(MatteCacheChunks, RangesCountsAndReadsOfTheLastChunk) {
  test_support::TempDir dir("matte-cache");
  // With no frames there are no chunks, so nothing is missing and the cache is complete before any
  // write.
  auto empty = MatteCache::open(dir.path(), "key", "matte-empty", 0);
  EXPECT_EQ(empty->chunkCount(), 0);
  EXPECT_TRUE(empty->isComplete());

  auto cache = MatteCache::open(dir.path(), "key", "matte-61", 61);
  // 61 frames fill two chunks of 30 and leave one frame for a third. Ranges are half open, so
  // chunk 0 is frames 0 to 29 and chunk 2 is frame 60 alone.
  EXPECT_EQ(cache->chunkCount(), 3);
  EXPECT_EQ(MatteCache::chunkIndex(59), 1);
  EXPECT_EQ(cache->frames(0), (FrameRange{0, 30}));
  EXPECT_EQ(cache->frames(2), (FrameRange{60, 61}));
  // Chunks run from 0 to 2, so 3 is the first index past the end.
  EXPECT_THROW(cache->frames(3), std::out_of_range);
  EXPECT_THROW(cache->write(-1, blankMattes(1)), std::out_of_range);

  // Two mattes for a chunk of one frame: written, but refused when read.
  cache->write(2, blankMattes(2));
  // A chunk counts as stored once it is written; its length is compared with the frame range only
  // on reading.
  EXPECT_TRUE(cache->isStored(2));
  try {
    cache->read(2);
    FAIL() << "a chunk of the wrong length was read";
  } catch (const PersonMatteError& error) {
    EXPECT_EQ(error.message(), "Cannot write a matte chunk: chunk 2 holds 2 mattes");
  }
  // Writing a stored chunk again replaces it, so the count below stays at 1 of 3 and the cache is
  // still incomplete.
  cache->write(2, blankMattes(1, 255));
  const auto mattes = cache->read(2);
  // Fatal on failure, because the next line indexes the first matte.
  ASSERT_EQ(mattes.size(), 1u);
  EXPECT_EQ(mattes[0], std::vector<std::uint8_t>(kMatteBytes, 255));
  EXPECT_EQ(cache->storedChunkCount(), 1u);
  EXPECT_FALSE(cache->isComplete());
  EXPECT_TRUE(fs::exists(cache->directory() / "chunk-000002.mp4"));
}

// Opening keeps the chunks found in a folder if its manifest matches in every member or if there
// is no manifest. A manifest that differs, lacks a member or cannot be parsed empties the folder.
// In each case the folder ends up with a correct manifest.
TEST(MatteCacheFolders, ManifestRulesAndChunkNames) {
  test_support::TempDir dir("matte-cache");
  const std::string key = "/v/camera.mov|512|60";
  const fs::path folder = dir / "matte-m";
  struct Case {
    const char* name;
    std::string manifest;  // empty: no manifest file
    // Whether opening must delete the chunk files already there.
    bool emptied;
  };
  const std::vector<Case> cases = {
      {"matching", manifestText(1, key, 90, 30), false},
      {"format version 2", manifestText(2, key, 90, 30), true},
      {"chunks of 25 frames", manifestText(1, key, 90, 25), true},
      {"another video key", manifestText(1, "/v/other.mov|512|60", 90, 30), true},
      {"another frame count", manifestText(1, key, 91, 30), true},
      {"not JSON", "{\"formatVersion\":1,", true},
      {"a member missing", "{\"formatVersion\":1,\"frameCount\":90,\"chunkFrameCount\":30}", true},
      {"no manifest", "", false},
  };
  for (const Case& c : cases) {
    // All cases use the same folder name. The cache of the previous round was released at the end
    // of the loop body, so this open makes a new instance that scans the folder again.
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The number may lack leading zeros or carry a plus sign, so the first two names and "+2"
    // count. A missing number, a letter, a prefix before "chunk-" or a suffix after ".mp4" rules a
    // name out.
    for (const char* name :
         {"chunk-000001.mp4", "chunk-7.mp4", "chunk-.mp4", "chunk-x.mp4", "chunk-+2.mp4",
          ".writing-0B2E4C8A-chunk-000000.mp4", "chunk-000003.mp4.part"}) {
      // The files are empty: the scan goes by name alone and does not open them. For the same
      // reason 7 counts, although 90 frames need only chunks 0 to 2.
      writeText(folder / name, "");
    }
    if (!c.manifest.empty()) writeText(folder / "manifest.json", c.manifest);
    auto cache = MatteCache::open(dir.path(), key, "matte-m", 90);
    if (c.emptied) {
      EXPECT_EQ(cache->storedChunkCount(), 0u) << c.name;
      // Checks the disk as well as the count, since a file left behind would be picked up by a
      // later scan.
      EXPECT_FALSE(fs::exists(folder / "chunk-7.mp4")) << c.name;
    } else {
      EXPECT_EQ(cache->storedChunkCount(), 3u) << c.name;  // 1, 7 and +2
      EXPECT_TRUE(cache->isStored(1) && cache->isStored(7) && cache->isStored(2)) << c.name;
    }
    // The manifest in place now is the cache's own, as python3's json reads it.
    EXPECT_EQ(commandOutput("/usr/bin/python3 -c 'import json,sys; m=json.load(open(sys.argv[1])); "
                            "print(sorted(m.items()))' " +
                            shellQuoted((folder / "manifest.json").string())),
              "[('chunkFrameCount', 30), ('formatVersion', 1), ('frameCount', 90), "
              "('videoKey', '/v/camera.mov|512|60')]\n")
        << c.name;
  }
}

TEST(MatteCacheFolders, OpeningFailsWhenTheFolderCannotBeMade) {
  test_support::TempDir dir("matte-cache");
  // A plain file stands where the root folder should be, so no folder can be made below it.
  writeText(dir / "file", "");
  EXPECT_THROW(MatteCache::open(dir / "file", "key", "matte-a", 30), std::exception);
  // Nothing was registered: the same folder opens once it can be made.
  fs::remove(dir / "file");
  EXPECT_NE(MatteCache::open(dir / "file", "key", "matte-a", 30), nullptr);
}

TEST(MatteCacheRegistry, OneLiveInstancePerFolderHeldWeakly) {
  test_support::TempDir dir("matte-cache");
  auto first = MatteCache::open(dir.path(), "key", "matte-r", 60);
  first->write(0, blankMattes(30));
  // The path is normalised before the lookup: a "." step and a trailing slash still lead to the
  // same instance.
  EXPECT_EQ(MatteCache::open(dir.path() / "." / "", "key", "matte-r", 60), first);
  // Another frame count: a new instance, and the folder starts over.
  auto other = MatteCache::open(dir.path(), "key", "matte-r", 61);
  EXPECT_NE(other, first);
  EXPECT_EQ(other->storedChunkCount(), 0u);
  EXPECT_TRUE(first->isStored(0));  // its holders keep using the replaced instance
  // The registry must not own the cache: once the last holder lets go the instance ends, and a
  // later open makes a new one.
  const std::weak_ptr<MatteCache> watch = other;
  other.reset();
  EXPECT_TRUE(watch.expired());
  auto again = MatteCache::open(dir.path(), "key", "matte-r", 61);
  EXPECT_EQ(again->frameCount(), 61);
}

TEST(MatteCacheListeners, EachWriteCallsEveryListenerOnceUntilRemoved) {
  test_support::TempDir dir("matte-cache");
  auto cache = MatteCache::open(dir.path(), "key", "matte-l", 90);
  int a = 0, b = 0;
  // Adding a listener returns the function that removes it again.
  auto removeA = cache->addStoredListener([&] { ++a; });
  auto removeB = cache->addStoredListener([&] { ++b; });
  cache->write(0, blankMattes(30));
  // The listeners have run by the time the write returns, so plain ints can be read here without
  // waiting.
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
  removeA();
  removeA();  // a second time does nothing
  cache->write(1, blankMattes(30));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  // A failed write calls nobody and stores nothing.
  EXPECT_THROW(cache->write(2, Mattes{std::vector<std::uint8_t>(3)}), PersonMatteError);
  EXPECT_EQ(b, 2);
  EXPECT_FALSE(cache->isStored(2));
  cache.reset();
  // The remover can outlive the cache, so it must cope with the instance being gone.
  removeB();  // the cache has ended: nothing to remove
}

TEST(MatteCacheWaits, StoredAtOnceStopAtOnceOrWokenByAWrite) {
  test_support::TempDir dir("matte-cache");
  auto cache = MatteCache::open(dir.path(), "key", "matte-w", 90);
  cache->write(0, blankMattes(30));
  int asked = 0;
  // The callback counts how often it is asked whether to stop. For a stored chunk the wait returns
  // true without asking, even though the answer would be to stop.
  EXPECT_TRUE(cache->waitUntilStored(0, [&] { return ++asked, true; }));
  EXPECT_EQ(asked, 0);
  // Chunk 1 is not stored, so the callback is asked once, says stop, and the wait reports false.
  EXPECT_FALSE(cache->waitUntilStored(1, [&] { return ++asked, true; }));
  EXPECT_EQ(asked, 1);

  // Set from inside the wait's own callback, so the writer starts only after the wait has found
  // chunk 2 missing. Without it the write could come first and the wake-up would go untested.
  std::atomic<bool> waiting{false};
  std::thread writer([&] {
    while (!waiting) std::this_thread::yield();
    cache->write(2, blankMattes(30));
  });
  EXPECT_TRUE(cache->waitUntilStored(2, [&] {
    waiting = true;
    return false;
  }));
  writer.join();
}

// Two keys name the same video when their paths agree, whatever size and time follow. The path is
// all that precedes the last two "|" fields: cut at the first "|", this key would give "/v/a" and
// wrongly match matte-prefix.
TEST(MatteCacheFolders, DeleteOtherIdentitiesOfTheSameVideoOnly) {
  test_support::TempDir dir("matte-cache");
  const std::string key = "/v/a|b.mov|512|60";  // a "|" inside the video's path
  auto cache = MatteCache::open(dir.path(), key, "matte-own", 30);
  auto manifestFolder = [&](const std::string& name, const std::string& videoKey) {
    fs::create_directories(dir / name);
    writeText(dir / name / "manifest.json", manifestText(1, videoKey, 30, 30));
  };
  manifestFolder("matte-older", "/v/a|b.mov|400|50");  // same file, earlier version
  manifestFolder("matte-model", key);                  // another model or window
  manifestFolder("matte-v2", "/v/a|b.mov|512|60");     // kept below as format 2
  // Only the video named in the manifest counts here, so a folder in another format version is
  // deleted too.
  writeText(dir / "matte-v2" / "manifest.json", manifestText(2, key, 30, 30));
  manifestFolder("matte-prefix", "/v/a|100|5");              // the video "/v/a"
  manifestFolder("matte-elsewhere", "/v/other.mov|512|60");  // another video
  fs::create_directories(dir / "matte-foreign");             // no manifest
  writeText(dir / "window-0123.json", "{}");
  cache->deleteOtherIdentities();
  // A set, because a directory is listed in no particular order.
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    left.insert(entry.path().filename().string());
  }
  EXPECT_EQ(left, (std::set<std::string>{"matte-own", "matte-prefix", "matte-elsewhere",
                                         "matte-foreign", "window-0123.json"}));
}

TEST(MatteCacheNames, IdentitiesAndShortHashesAgreeWithHashlib) {
  const std::string text =
      "1|/v/Demo.tesserine/camera.mov|512|60|small|0.1000,0.0000,0.5000,1.0000";
  // python3 prints a newline after the 20 digits, hence the "\n" added to the hash below and the
  // substr that cuts it off.
  const std::string expected = commandOutput(
      "/usr/bin/python3 -c 'import hashlib,sys; "
      "print(hashlib.sha256(sys.argv[1].encode()).hexdigest()[:20])' " +
      shellQuoted(text));
  EXPECT_EQ(MatteCache::shortHash(text) + "\n", expected);
  EXPECT_EQ(MatteCache::identity("/v/Demo.tesserine/camera.mov|512|60", "small", {0.1, 0, 0.5, 1}),
            "matte-" + expected.substr(0, 20));
  // Windows that agree to four decimals share an identity; one in another form is made standard.
  EXPECT_EQ(MatteCache::identity("k", "m", {0.1, 0, 0.5, 1}),
            MatteCache::identity("k", "m", {0.10000001, 0, 0.50000004, 1}));
  // Negative sizes are turned round: x 0.6 with width -0.5 becomes 0.1 with 0.5, and y 1 with
  // height -1 becomes 0 with 1.
  EXPECT_EQ(MatteCache::identity("k", "m", {0.6, 1, -0.5, -1}),
            MatteCache::identity("k", "m", {0.1, 0, 0.5, 1}));
  EXPECT_NE(MatteCache::identity("k", "m", {0.1, 0, 0.5, 1}),
            MatteCache::identity("k", "m2", {0.1, 0, 0.5, 1}));
  const std::string utf8 = "camera é.mov";
  EXPECT_EQ(MatteCache::shortHash(utf8) + "\n",
            commandOutput("/usr/bin/python3 -c 'import hashlib,sys; "
                          "print(hashlib.sha256(sys.argv[1].encode()).hexdigest()[:20])' " +
                          shellQuoted(utf8)));
}

TEST(MatteCacheNames, VideoKeysFromTheFileAndItsStandardizedPath) {
  test_support::TempDir dir("matte-cache");
  // A missing file still gets a key, with size -1 and time 0. The ".." is resolved on the text
  // alone, as "sub" does not exist.
  EXPECT_EQ(MatteCache::videoKey((dir / "sub" / ".." / "missing.mov").string()),
            (dir / "missing.mov").string() + "|-1|0");
  const fs::path file = dir / "camera.mov";
  writeText(file, std::string(512, 'x'));
  // The first entry is the access time, the second the modification time. The key uses the second
  // in whole seconds, cut and not rounded: 1700000000.9 gives 1700000000.
  const timeval times[2] = {{1000, 0}, {1700000000, 900000}};
  ASSERT_EQ(::utimes(file.c_str(), times), 0);
  EXPECT_EQ(MatteCache::videoKey((dir / "." / "camera.mov").string()),
            file.string() + "|512|1700000000");
  // The working directory belongs to the whole process, so it is put back after the relative path
  // is checked.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_EQ(MatteCache::videoKey("camera.mov"), file.string() + "|512|1700000000");
  fs::current_path(cwd);
}

TEST(MatteCacheNames, RootsInsideProjectsAndInTheUsersTemporaryFolder) {
  test_support::TempDir dir("matte-cache");
  const fs::path project = dir / "Demo.tesserine";
  fs::create_directories(project / "cache" / "video-processing" / "old");
  // Asking for the root also deletes the project's video-processing folder with all it holds;
  // "recording" need not exist.
  EXPECT_EQ(MatteCache::root((project / "recording" / "camera.mov").string()),
            project / "cache" / "camera-matte");
  EXPECT_FALSE(fs::exists(project / "cache" / "video-processing"));  // a stale cache
  EXPECT_EQ(MatteCache::root((project / "inner.tesserine" / "camera.mov").string()),
            project / "cache" / "camera-matte");  // the outermost project folder

  const char* saved = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the pointer from getenv; afterwards `saved` only
  // tells whether the variable was set.
  const std::string savedValue = saved ? saved : "";
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  const fs::path user = dir / ("tesserine-" + std::to_string(::getuid()));
  EXPECT_EQ(MatteCache::root("/elsewhere/camera.mov"), user / "camera-matte");
  struct stat info {};
  // lstat does not follow links, so a link to a folder would fail the directory check that stat
  // would let pass.
  ASSERT_EQ(::lstat(user.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  // A link in its place is not taken: a private folder of this process stands in.
  fs::remove_all(user);
  fs::create_directory(dir / "target");
  fs::create_directory_symlink(dir / "target", user);
  const fs::path fallback = MatteCache::root("/elsewhere/camera.mov").parent_path();
  EXPECT_NE(fallback, user);
  ASSERT_EQ(::lstat(fallback.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  if (saved) {
    ::setenv("TMPDIR", savedValue.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

}  // namespace
}  // namespace halvard::person_matte
