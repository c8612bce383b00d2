/*
 * Checks that a playlist's init segment and media segments are served as one continuous file, both
 * through loading requests and through direct reads. Folder writes parts with known bytes and
 * keeps their concatenation, and request runs one loading request to its end, so answers can be
 * compared with the expected bytes. Some tests pass make a small limit on open files to force
 * closing and reopening, and others alter files after make has measured them.
 */
#include "halvard/media/PlaylistVirtualFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "MediaTestSupport.h"
#include "halvard/media/MediaError.h"

using halvard::media::HLSPlaylist;
using halvard::media::MediaError;
using halvard::media::PlaylistVirtualFile;
using platform::media::LoadingRequest;
using platform::media::PlatformError;

namespace {

// The start value depends on the file and the pattern repeats every 251 bytes, so a byte from the
// wrong file or offset tends to show: byte 999 of file 0 is 246, while byte 0 of file 1 is 7.
uint8_t patternByte(size_t file, size_t i) { return uint8_t((file * 7 + i) % 251); }

// A recording folder whose files have known bytes: file f holds sizes[f] pattern bytes.
struct Folder {
  media_test::TempDir dir;
  HLSPlaylist playlist;
  std::vector<uint8_t> whole;  // the concatenation

  // File 0 becomes the init segment and the rest are listed in order, so whole has the layout the
  // virtual file should have. The contents are plain pattern bytes, not media boxes.
  explicit Folder(const std::vector<size_t>& sizes) {
    playlist.url = dir / "r.m3u8";
    for (size_t f = 0; f < sizes.size(); ++f) {
      std::string name = f == 0 ? "init.mp4" : "s" + std::to_string(f) + ".m4s";
      std::vector<uint8_t> bytes(sizes[f]);
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = patternByte(f, i);
      // The temporary stream closes at the end of this statement, so the file is complete on disk
      // before make measures it.
      std::ofstream(dir / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      whole.insert(whole.end(), bytes.begin(), bytes.end());
      if (f == 0) {
        playlist.initializationSegmentURL = dir / name;
      } else {
        playlist.segments.push_back({dir / name, 2});
      }
    }
  }
};

// An empty error means success; chunks holds the size of each response in order of arrival.
struct Answer {
  std::vector<size_t> chunks;
  std::vector<uint8_t> bytes;
  std::optional<PlatformError> error;
};

Answer request(PlaylistVirtualFile& file, int64_t offset, int64_t length, bool toEnd = false) {
  auto r = std::make_shared<LoadingRequest>(false, true, offset, length, toEnd);
  Answer a;
  // Set before the request is handed over, or early responses could be missed. It writes to a
  // local, so the request must be finished before this function returns.
  r->dataRequest()->setResponseObserver(
      [&](std::span<const uint8_t> bytes) { a.chunks.push_back(bytes.size()); });
  EXPECT_TRUE(file.shouldWaitForLoadingOfRequestedResource(r));
  a.error = r->waitUntilDone();
  a.bytes = r->takeData();
  return a;
}

}  // namespace

TEST(PlaylistVirtualFile, ServesTheConcatenationInChunks) {
  Folder folder({1000, 500000, 2000000});
  auto file = PlaylistVirtualFile::make(folder.playlist);
  EXPECT_EQ(file->totalLength(), 2501000);
  // Part 0 is the init segment, so part 2 is the second media segment and starts at 1000 + 500000.
  EXPECT_EQ(file->parts()[2].offset, 501000);

  Answer across = request(*file, 999, 2);
  // A chunk does not span two parts, so two bytes across the border arrive as two chunks.
  EXPECT_EQ(across.chunks, (std::vector<size_t>{1, 1}));
  EXPECT_EQ(across.bytes, (std::vector<uint8_t>{patternByte(0, 999), patternByte(1, 0)}));

  Answer all = request(*file, 0, 0, true);
  // The last part is split at 1 MiB: 2000000 - 1048576 = 951424.
  EXPECT_EQ(all.chunks, (std::vector<size_t>{1000, 500000, 1048576, 951424}));
  EXPECT_TRUE(all.bytes == folder.whole);

  // Starting at or past the end yields no bytes, and a request that runs over the end is cut:
  // 2501000 - 2500990 = 10.
  EXPECT_TRUE(request(*file, 2501000, 10).bytes.empty());
  EXPECT_TRUE(request(*file, 9999999, 10).bytes.empty());
  EXPECT_EQ(request(*file, 2500990, 100).bytes.size(), 10u);

  // This request asks for the content information only, without data.
  auto info = std::make_shared<LoadingRequest>(true, false);
  EXPECT_TRUE(file->shouldWaitForLoadingOfRequestedResource(info));
  EXPECT_TRUE(info->isFinished());
  EXPECT_EQ(info->contentInformationRequest()->contentLength(), 2501000);
  EXPECT_TRUE(info->contentInformationRequest()->isByteRangeAccessSupported());
  EXPECT_EQ(info->contentInformationRequest()->contentType(), "public.mpeg-4");
}

TEST(PlaylistVirtualFile, EmptySegmentsJoinSeamlessly) {
  Folder folder({10, 0, 20});
  auto file = PlaylistVirtualFile::make(folder.playlist);
  // The empty part and the one after it both start at 10; the lookup must pick the one that holds
  // the byte. 30 is the total length, so it belongs to no part.
  EXPECT_EQ(file->partIndex(10), 2u);
  EXPECT_EQ(file->partIndex(30), std::nullopt);
  Answer all = request(*file, 0, 30);
  // The empty segment adds no zero-length chunk.
  EXPECT_EQ(all.chunks, (std::vector<size_t>{10, 20}));
  EXPECT_TRUE(all.bytes == folder.whole);
}

TEST(PlaylistVirtualFile, ConstructionFailures) {
  Folder folder({10, 20});
  HLSPlaylist empty = folder.playlist;
  empty.segments.clear();
  try {
    PlaylistVirtualFile::make(empty);
    FAIL();
  } catch (const MediaError& e) {
    EXPECT_EQ(e.description(), folder.dir / "r.m3u8" + " lists no segments");
  }
  HLSPlaylist missing = folder.playlist;
  missing.segments.push_back({folder.dir / "gone.m4s", 2});
  // Files are measured up front, so a missing segment fails here and not at the first request.
  EXPECT_THROW(PlaylistVirtualFile::make(missing), PlatformError);
}

TEST(PlaylistVirtualFile, FilesThatChangeAfterMeasuringFailTheRequest) {
  Folder folder({100, 100, 100});
  auto file = PlaylistVirtualFile::make(folder.playlist);
  // The layout keeps the measured sizes, so s1.m4s still covers 100 to 199 and s2.m4s 200 to 299.
  ASSERT_EQ(::truncate((folder.dir / "s1.m4s").c_str(), 50), 0);
  std::filesystem::remove(folder.dir / "s2.m4s");
  Answer shrunk = request(*file, 100, 100);
  ASSERT_TRUE(shrunk.error);
  EXPECT_NE(shrunk.error->localizedDescription().find("shorter"), std::string::npos);
  Answer deleted = request(*file, 200, 100);
  ASSERT_TRUE(deleted.error);
  EXPECT_EQ(deleted.error->code(), ENOENT);
  // Bytes before the damage still come.
  EXPECT_EQ(request(*file, 0, 100).bytes.size(), 100u);
}

TEST(PlaylistVirtualFile, AnHourOfSegmentsKeepsFewFilesOpen) {
  // One init segment and 1800 segments of 2 s make the hour.
  std::vector<size_t> sizes(1801, 64);
  Folder folder(sizes);
  auto file = PlaylistVirtualFile::make(folder.playlist, 16);
  Answer all = request(*file, 0, 0, true);
  EXPECT_TRUE(all.bytes == folder.whole);
  EXPECT_LE(file->openFileCount(), 16u);
  // Going back reopens what was closed.
  EXPECT_EQ(request(*file, 64, 64).bytes,
            std::vector<uint8_t>(folder.whole.begin() + 64, folder.whole.begin() + 128));
}

TEST(PlaylistVirtualFile, ParallelReadersSeeTheirOwnBytes) {
  Folder folder({3000, 70000, 90000, 40000});
  // Four parts share two open files, so the threads compete for them. Neither step divides the
  // part sizes, which moves the requests across the borders at changing places.
  auto file = PlaylistVirtualFile::make(folder.playlist, 2);
  auto reader = [&](int64_t step, bool& ok) {
    ok = true;
    for (int64_t at = 0; at < file->totalLength(); at += step) {
      Answer a = request(*file, at, step);
      // The last request is short: with step 4093 it starts at 200557 and gets 2443 of the 203000
      // bytes.
      size_t n = size_t(std::min<int64_t>(step, file->totalLength() - at));
      // The size is compared first, so the comparison of bytes cannot run past the end of whole.
      ok = ok && a.bytes.size() == n &&
           std::equal(a.bytes.begin(), a.bytes.end(), folder.whole.begin() + at);
    }
  };
  bool ok1 = false, ok2 = false;
  std::thread t1(reader, 4093, std::ref(ok1));
  std::thread t2(reader, 10007, std::ref(ok2));
  t1.join();
  t2.join();
  // Each flag is written by one thread and read only after the joins, so no lock is needed.
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
}

// The media reader's own reads: whole spans across parts, the end, and the same failures as the
// requests.
TEST(PlaylistVirtualFile, DirectReadsSpanPartsAndFailOnChangedFiles) {
  Folder folder({1000, 0, 500000, 3000});
  auto file = PlaylistVirtualFile::make(folder.playlist, 2);
  ASSERT_TRUE(file->readsDirectly());
  std::vector<uint8_t> buffer(1 << 20);
  // The buffer is larger than the file, so the result is the total, 1000 + 500000 + 3000.
  EXPECT_EQ(file->readDirectly(0, buffer), 504000u);
  EXPECT_TRUE(std::equal(folder.whole.begin(), folder.whole.end(), buffer.begin()));
  std::vector<uint8_t> two(2);
  EXPECT_EQ(file->readDirectly(999, two), 2u);
  // Byte 1000 comes from part 2, because part 1 is empty.
  EXPECT_EQ(two, (std::vector<uint8_t>{patternByte(0, 999), patternByte(2, 0)}));
  // One byte is left at 503999; at the end, or at a negative offset, the read returns 0 and does
  // not throw.
  EXPECT_EQ(file->readDirectly(503999, two), 1u);
  EXPECT_EQ(file->readDirectly(504000, two), 0u);
  EXPECT_EQ(file->readDirectly(-1, two), 0u);
  EXPECT_LE(file->openFileCount(), 2u);

  ASSERT_EQ(::truncate((folder.dir / "s2.m4s").c_str(), 10), 0);
  try {
    // This read stays inside the untouched init segment; the next one reaches the part cut from
    // 500000 bytes to 10.
    file->readDirectly(900, two);
    file->readDirectly(1000, buffer);
    ADD_FAILURE() << "a shrunk part was read";
  } catch (const PlatformError& error) {
    EXPECT_NE(error.localizedDescription().find("shorter"), std::string::npos)
        << error.localizedDescription();
  }
}
