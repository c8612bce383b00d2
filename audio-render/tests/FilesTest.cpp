// The render's file rules, its states on disk and the take reader, on real files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <audio_render/AudioFile.h>
#include <audio_render/AudioRenderError.h>
#include <audio_render/PartFile.h>
#include <audio_render/RenderFiles.h>
#include <audio_render/RenderState.h>
#include <platform/media/PlatformError.h>

#include "TakeFolder.h"

namespace audio_render {
namespace {

namespace fs = std::filesystem;
using testing::errorOf;
using testing::TakeFolder;
using Code = AudioRenderErrorCode;

// A std::string copy, so that the cases below can append frame bytes to the magic with +.
const std::string kMagic(PartFile::kMagic);

// isInFolder resolves the links of the file's folder and then compares the last names of the real
// path, case included. The file itself need not exist.
TEST(RenderFilesTest, CacheFolderRule) {
  TakeFolder t;
  fs::create_directories(t.path("cache/audio-render/sub"));
  fs::create_directories(t.path("Cache/audio-render"));
  fs::create_directories(t.path("other/audio-render"));
  fs::create_directories(t.path("elsewhere/cache/other"));
  fs::create_directory_symlink(t.path("cache"), t.path("link-to-cache"));
  fs::create_directories(t.path("cache2/cache"));
  // The opposite of link-to-cache: this path is spelled like a cache folder, but its real folder
  // ends in cache/other, so it has to fail.
  fs::create_directory_symlink(t.path("elsewhere/cache/other"),
                               t.path("cache2/cache/audio-render"));
  TakeFolder::writeBytes(t.inCache("real.m4a"), "x");
  fs::create_symlink(t.inCache("real.m4a"), t.inCache("link.m4a"));
  struct Case {
    std::string path;
    bool passes;
  };
  // The "missing/.." case passes although no such folder exists, because the path is normalised
  // lexically before its links are resolved. The sub case fails because the names must be the last
  // ones of the folder, not just appear in it.
  const Case cases[] = {
      {t.inCache("take.m4a"), true},
      {t.path("cache/audio-render/sub/take.m4a"), false},
      {t.path("Cache/audio-render/take.m4a"), false},
      {t.path("other/audio-render/take.m4a"), false},
      {t.path("link-to-cache/audio-render/take.m4a"), true},
      {t.path("cache2/cache/audio-render/take.m4a"), false},
      {t.inCache("link.m4a"), false},
      {t.path("cache/audio-render/missing/../take.m4a"), true},
      // The folder itself names no file, however it is written.
      {t.path("cache/audio-render/"), false},
      {t.path("cache/audio-render/."), false},
      {t.path("cache/audio-render/sub/.."), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadonlyFS::isInFolder(c.path, kRenderCacheFolder), c.passes) << c.path;
  }
}

TEST(RenderFilesTest, PartFileOpeningRefusesLinksForeignFilesAndASecondWriter) {
  TakeFolder t;
  // The target holds a valid magic, so a.part can only be refused for being a link, not for its
  // content.
  TakeFolder::writeBytes(t.inCache("target"), kMagic);
  fs::create_symlink(t.inCache("target"), t.inCache("a.part"));
  fs::create_symlink(t.inCache("nowhere"), t.inCache("dangling.part"));
  TakeFolder::writeBytes(t.inCache("foreign.part"), "RIFF1234WAVE");
  fs::create_directories(t.path("elsewhere/cache/other"));
  fs::create_directories(t.path("c2/cache"));
  fs::create_directory_symlink(t.path("elsewhere/cache/other"), t.path("c2/cache/audio-render"));

  EXPECT_EQ(errorOf([&] { UnsafeReadWriteFS::openPartFile(t.inCache("a.part"), kMagic); }),
            Code::kOutputNotInCache);
  // The folder is judged by the real path of its opened descriptor, which ends in cache/other
  // here. That happens before any file is created, so b.part must not turn up behind the link.
  EXPECT_EQ(errorOf([&] {
              UnsafeReadWriteFS::openPartFile(t.path("c2/cache/audio-render/b.part"), kMagic);
            }),
            Code::kOutputNotInCache);
  EXPECT_FALSE(fs::exists(t.path("elsewhere/cache/other/b.part")));
  // A dangling link passes the check for links to files, as its target cannot be found. The
  // exclusive create then fails because the name is taken, and the second open refuses to follow
  // the link. That is a system error without a render code, hence EXPECT_THROW.
  EXPECT_THROW(UnsafeReadWriteFS::openPartFile(t.inCache("dangling.part"), kMagic),
               platform::media::PlatformError);
  EXPECT_FALSE(fs::exists(t.inCache("nowhere")));
  EXPECT_EQ(errorOf([&] { UnsafeReadWriteFS::openPartFile(t.inCache("foreign.part"), kMagic); }),
            Code::kNotAPartFile);
  // The magic is compared before anything is written, so a refused file keeps its bytes.
  EXPECT_EQ(TakeFolder::readBytes(t.inCache("foreign.part")), "RIFF1234WAVE");

  FileDescriptor first = UnsafeReadWriteFS::openPartFile(t.inCache("c.part"), kMagic);
  EXPECT_EQ(TakeFolder::readBytes(t.inCache("c.part")), kMagic);
  // The lock belongs to the open file and not to the process, so a second open conflicts even
  // within this one test.
  EXPECT_EQ(errorOf([&] { UnsafeReadWriteFS::openPartFile(t.inCache("c.part"), kMagic); }),
            Code::kPartFileInUse);
  // Assigning an empty descriptor closes the first one and with it drops the lock. The next open
  // then finds an existing file with its magic and accepts it.
  first = FileDescriptor();
  EXPECT_EQ(errorOf([&] { UnsafeReadWriteFS::openPartFile(t.inCache("c.part"), kMagic); }),
            std::nullopt);

  // An empty file is one that never got its magic (a full disk, a kill): it is given it.
  TakeFolder::writeBytes(t.inCache("empty.part"), "");
  EXPECT_EQ(errorOf([&] { UnsafeReadWriteFS::openPartFile(t.inCache("empty.part"), kMagic); }),
            std::nullopt);
  EXPECT_EQ(TakeFolder::readBytes(t.inCache("empty.part")), kMagic);
}

TEST(RenderFilesTest, CreatingAndRemovingNeverReplaceOrFollow) {
  TakeFolder t;
  TakeFolder::writeBytes(t.inCache("done.m4a"), "earlier output");
  TakeFolder::writeBytes(t.path("outside.m4a"), "not ours");
  fs::create_symlink(t.path("outside.m4a"), t.inCache("link.m4a"));
  fs::create_symlink(t.path("missing.m4a"), t.inCache("dangling.m4a"));
  // An output that exists is refused when the pending file is created, before any encoding is
  // spent on it.
  EXPECT_EQ(errorOf([&] { UnsafeReadWriteFS::createPendingFile(t.inCache("done.m4a")); }),
            Code::kOutputExists);
  EXPECT_EQ(TakeFolder::readBytes(t.inCache("done.m4a")), "earlier output");
  EXPECT_EQ(errorOf([&] { UnsafeReadWriteFS::createPendingFile(t.inCache("link.m4a")); }),
            Code::kOutputNotInCache);
  // Looked up without following links, the dangling link itself counts as something at the output.
  // link.m4a got the other code because its target exists, which the folder check refuses earlier.
  EXPECT_EQ(errorOf([&] { UnsafeReadWriteFS::createPendingFile(t.inCache("dangling.m4a")); }),
            Code::kOutputExists);
  EXPECT_FALSE(fs::exists(t.path("missing.m4a")));
  EXPECT_EQ(TakeFolder::readBytes(t.path("outside.m4a")), "not ours");

  // A pending file shows nowhere until it is committed, and leaves nothing when dropped.
  {
    // Never committed: its destructor at the end of this block has to leave no name behind,
    // whether the file system made it unnamed or under a hidden temporary name.
    PendingFile dropped = UnsafeReadWriteFS::createPendingFile(t.inCache("dropped.m4a"));
    ASSERT_EQ(::write(dropped.fd(), "abc", 3), 3);
    PendingFile kept = UnsafeReadWriteFS::createPendingFile(t.inCache("kept.m4a"));
    ASSERT_EQ(::write(kept.fd(), "whole", 5), 5);
    EXPECT_FALSE(fs::exists(t.inCache("kept.m4a")));
    kept.commit();
    EXPECT_EQ(TakeFolder::readBytes(t.inCache("kept.m4a")), "whole");
    // The name is free at creation and taken before the commit. Commit links the file into place,
    // which fails on an existing name, where a rename would have replaced the other file.
    PendingFile late = UnsafeReadWriteFS::createPendingFile(t.inCache("late.m4a"));
    TakeFolder::writeBytes(t.inCache("late.m4a"), "came first");
    EXPECT_EQ(errorOf([&] { late.commit(); }), Code::kOutputExists);
    EXPECT_EQ(TakeFolder::readBytes(t.inCache("late.m4a")), "came first");
  }
  EXPECT_FALSE(fs::exists(t.inCache("dropped.m4a")));
  // The iterator lists hidden names too, so a leftover temporary file would raise this count.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(t.path("cache/audio-render")), fs::directory_iterator()),
      5);  // done, link, dangling, kept, late

  // Each of the first, second and fourth files breaks one rule of removal: x.m4a has the magic but
  // not the .part extension, y.part the extension but not the magic, and w.part has both but lies
  // outside the cache folder. Only z.part meets all three.
  TakeFolder::writeBytes(t.inCache("x.m4a"), kMagic);
  TakeFolder::writeBytes(t.inCache("y.part"), "RIFF");
  TakeFolder::writeBytes(t.inCache("z.part"), kMagic + "12345678");
  TakeFolder::writeBytes(t.path("w.part"), kMagic);
  EXPECT_EQ(errorOf([&] { UnsafeReadWriteFS::unlinkIfStartsWith(kMagic, t.inCache("x.m4a")); }),
            Code::kNotAPartFile);
  EXPECT_EQ(errorOf([&] { UnsafeReadWriteFS::unlinkIfStartsWith(kMagic, t.inCache("y.part")); }),
            Code::kNotAPartFile);
  EXPECT_EQ(errorOf([&] { UnsafeReadWriteFS::unlinkIfStartsWith(kMagic, t.path("w.part")); }),
            Code::kOutputNotInCache);
  EXPECT_TRUE(fs::exists(t.inCache("x.m4a")) && fs::exists(t.inCache("y.part")) &&
              fs::exists(t.path("w.part")));
  UnsafeReadWriteFS::unlinkIfStartsWith(kMagic, t.inCache("z.part"));
  EXPECT_FALSE(fs::exists(t.inCache("z.part")));
}

TEST(RenderFilesTest, SameFile) {
  TakeFolder t;
  TakeFolder::writeBytes(t.path("take.wav"), "x");
  fs::create_hard_link(t.path("take.wav"), t.path("hard.wav"));
  fs::create_symlink(t.path("take.wav"), t.path("soft.wav"));
  EXPECT_TRUE(ReadonlyFS::isSameFile(t.path("take.wav"), t.path("hard.wav")));
  EXPECT_TRUE(ReadonlyFS::isSameFile(t.path("take.wav"), t.path("soft.wav")));
  // Neither the file nor the folder sub exists, so there is no file identity to compare and the
  // match has to come from the normalised paths.
  EXPECT_TRUE(ReadonlyFS::isSameFile(t.path("new.m4a"), t.path("./sub/../new.m4a")));
  EXPECT_FALSE(ReadonlyFS::isSameFile(t.path("take.wav"), t.path("new.m4a")));
}

TEST(RenderStateTest, ReadFromDisk) {
  TakeFolder t;
  // One second at the output rate makes the take's total exactly 48000 frames, so a part file's
  // share is its frame count divided by 48000.
  t.run("sox -n -r 48000 -c 1 take.wav synth 1 sine 440");  // 48000 frames
  const std::string take = t.path("take.wav");
  const std::string out = t.inCache("out.m4a");
  const std::string part = out + ".part";
  // One stereo frame: two 4-byte floats, left then right.
  const std::string frame(8, '\0');
  struct Case {
    const char* what;
    std::optional<std::string> output;
    std::optional<std::string> partBytes;
    std::optional<RenderState> state;  // nullopt: notAPartFile
  };
  // Seven bytes after the magic are less than one 8-byte frame and count as none. 12000 frames of
  // 48000 give 0.25, and 60000 would give 1.25 but are capped at 1. A part file that has its magic
  // outweighs an output beside it, so the last two cases are not done.
  const Case cases[] = {
      {"neither", std::nullopt, std::nullopt, RenderState::nothing()},
      {"output only", "aac", std::nullopt, RenderState::done()},
      {"magic only", std::nullopt, kMagic, RenderState::nothing()},
      {"torn first frame", std::nullopt, kMagic + "1234567", RenderState::nothing()},
      {"3 bytes", std::nullopt, std::string("TQP"), std::nullopt},
      // An empty part file never got its magic: it holds nothing, and is no part file.
      {"empty", std::nullopt, std::string(), RenderState::nothing()},
      {"output and an empty part file", "aac", std::string(), RenderState::done()},
      {"foreign", std::nullopt, std::string("RIFF....WAVE"), std::nullopt},
      {"a quarter", std::nullopt, kMagic + std::string(8 * 12000, '\0'),
       RenderState::partial(0.25)},
      {"more than the take", std::nullopt, kMagic + std::string(8 * 60000, '\0'),
       RenderState::partial(1)},
      {"output and one frame", "aac", kMagic + frame, RenderState::partial(1.0 / 48000)},
      {"output and magic", "aac", kMagic, RenderState::nothing()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files go before each case, since one left from the case before would change the state.
    fs::remove(out);
    fs::remove(part);
    if (c.output) TakeFolder::writeBytes(out, *c.output);
    if (c.partBytes) TakeFolder::writeBytes(part, *c.partBytes);
    if (c.state) {
      EXPECT_EQ(RenderState::onDisk(take, out), *c.state);
    } else {
      EXPECT_EQ(errorOf([&] { RenderState::onDisk(take, out); }), Code::kNotAPartFile);
    }
  }
  // Something at the output that is not a regular file is no rendered output.
  fs::remove(part);
  fs::remove(out);
  // A FIFO has a size for stat, so only the check for a regular file keeps it from reading as
  // done. The same holds for the folder below.
  ASSERT_EQ(mkfifo(out.c_str(), 0644), 0);
  EXPECT_EQ(RenderState::onDisk(take, out), RenderState::nothing());
  fs::remove(out);
  fs::create_directory(out);
  EXPECT_EQ(RenderState::onDisk(take, out), RenderState::nothing());
  fs::remove(out);
  // Done is answered without opening the take.
  fs::remove(part);
  TakeFolder::writeBytes(out, "aac");
  // A missing take would make the partial branch fail when it opens the input. With an output and
  // no part file, onDisk returns before that.
  EXPECT_EQ(RenderState::onDisk(t.path("no-such-take.wav"), out), RenderState::done());
}

// All frames of a take from `from` seconds, with the largest block seen.
struct Read {
  std::vector<float> left, right;
  // Both stay 0 when no block is read.
  int64_t largestBlock = 0, lastBlock = 0;
};
// Reads block by block until next() returns none, so lastBlock ends up as the size of the final,
// possibly short, block.
Read readAll(const std::string& path, double from) {
  AudioFile file(path, from);
  Read r;
  while (auto block = file.next()) {
    r.left.insert(r.left.end(), block->left.begin(), block->left.end());
    r.right.insert(r.right.end(), block->right.begin(), block->right.end());
    r.largestBlock = std::max(r.largestBlock, block->frames());
    r.lastBlock = block->frames();
  }
  return r;
}

TEST(AudioFileTest, ExactLengthAndSampleAccurateStarts) {
  TakeFolder t;
  // 1.5 s of stereo noise at 44.1 kHz: 66150 frames, the last block short.
  t.run("sox -n -r 44100 -c 2 -b 16 take.wav synth 1.5 whitenoise");
  t.run("sox -n -r 22050 -c 1 -b 16 mono.wav synth 0.5 sine 300");
  t.run("ffmpeg -v error -i take.wav -c:a aac -b:a 192k take.m4a");
  AudioFile wav(t.path("take.wav"), 0);
  EXPECT_EQ(wav.rate().value(), 44100u);
  EXPECT_EQ(wav.length(), 66150);
  const Read whole = readAll(t.path("take.wav"), 0);
  EXPECT_EQ(whole.left.size(), 66150u);
  EXPECT_EQ(whole.largestBlock, 4096);
  // 66150 frames are 16 blocks of 4096 and a last one of 614.
  EXPECT_EQ(whole.lastBlock, 66150 % 4096);
  // The noise differs between the channels, so a reader that copied one channel into both would be
  // caught here.
  EXPECT_NE(whole.left, whole.right);
  // These starts are frames 11025, 22051 and 44100, none of them a multiple of 4096, so each falls
  // inside a block. Noise does not repeat like a tone, so a start one frame off would not match.
  for (double from : {0.25, 0.5 + 1.0 / 44100, 1.0}) {
    const Read part = readAll(t.path("take.wav"), from);
    // Rounded, because the product for the middle start may come out just under 22051 and
    // truncation would then lose a frame.
    const size_t skip = static_cast<size_t>(std::llround(from * 44100));
    // An ASSERT, since the comparisons below walk the whole of part and would run past the end of
    // whole if part were longer.
    ASSERT_EQ(part.left.size(), whole.left.size() - skip) << from;
    EXPECT_TRUE(std::equal(part.left.begin(), part.left.end(), whole.left.begin() + skip));
    EXPECT_TRUE(std::equal(part.right.begin(), part.right.end(), whole.right.begin() + skip));
  }
  // A start past the end is a valid time that gives no frames, unlike the bad times at the end of
  // this test.
  EXPECT_TRUE(readAll(t.path("take.wav"), 2).left.empty());
  const Read mono = readAll(t.path("mono.wav"), 0);
  // Half a second at 22050 Hz: the reader keeps the file's own rate, and the single channel is
  // given to both sides.
  EXPECT_EQ(mono.left.size(), 11025u);
  EXPECT_EQ(mono.left, mono.right);
  // The AAC's priming is dropped: the decoded take is as long as the one encoded.
  AudioFile aac(t.path("take.m4a"), 0);
  // AAC codes 1024 frames at a time and 66150 is no multiple of that, so the padding at the end is
  // not counted either.
  EXPECT_EQ(aac.length(), 66150);

  TakeFolder::writeBytes(t.path("text.wav"), "not audio at all");
  EXPECT_ANY_THROW(AudioFile(t.path("text.wav"), 0));
  t.run("ffmpeg -v error -f lavfi -i color=c=black:s=64x64:d=1 -c:v libx264 video.mp4");
  // This file opens as media but has only a video stream, which gets a code of its own.
  EXPECT_EQ(errorOf([&] { AudioFile(t.path("video.mp4"), 0); }), Code::kNoAudio);
  // Negative, not a number, too large for a frame position, and infinite.
  for (double bad : {-1.0, std::nan(""), 1e300, HUGE_VAL}) {
    EXPECT_EQ(errorOf([&] { AudioFile(t.path("take.wav"), bad); }), Code::kNotATime) << bad;
  }
}

}  // namespace
}  // namespace audio_render
