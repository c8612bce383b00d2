/*
 * Checks which segments of a segmented recording end up in its playlist and what stays on disk
 * when one cannot be stored. Most tests hand byte blocks straight to a
 * SegmentedAssetWriterDelegate, so no encoder takes part; the last two drive a MediaPlaylistWriter
 * with list entries alone. Results are read back from the folder and compared as text, next to
 * counts of segment callbacks and aborts. The abort handler is set through Globals and shared by
 * the whole process, so one Fixture should be alive at a time.
 */
#include <strovel/Session/MediaPlaylistWriter.h>
#include <strovel/Session/SegmentedAssetWriterDelegate.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <system_error>

#include <strovel/Configuration/StrovelError.h>
#include <strovel/Utilities/Globals.h>
#include <test_support/SmallDisk.h>

#include "SessionTestSupport.h"

namespace strovel {
namespace {

namespace media = platform::media;
using media::MediaTime;

// A file that cannot be opened reads as an empty string, so a missing playlist shows up as a text
// mismatch and not as an exception. Binary mode keeps line ends as written.
std::string readText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Expected byte for byte in front of the entries. It holds when the initialization segment comes
// first: that takes number 0000, and the first media segment is 0001. Entries of 2.1 s still fit
// the target duration of 2, since 2.1 rounds to 2.
const char* const kHeader =
    "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-TARGETDURATION:2\n#EXT-X-VERSION:6\n"
    "#EXT-X-MEDIA-SEQUENCE:1\n#EXT-X-INDEPENDENT-SEGMENTS\n#EXT-X-MAP:URI=\"display-0-0000.mp4\"\n";

// Member order matters: the delegate is built from the folder, queue, writer and sink above it, so
// it stands last. It is then also destroyed first, while the counter its callback increments still
// exists.
struct Fixture {
  testing::TempDir dir;
  std::shared_ptr<testing::LogSink> sink = std::make_shared<testing::LogSink>();
  media::AssetWriter writer{media::SegmentedOutput{}};
  std::shared_ptr<platform::concurrency::SerialQueue> queue =
      std::make_shared<platform::concurrency::SerialQueue>("SegmentCallbackQueue");
  // Atomic because the callback is handed over together with a queue and may run on another thread
  // than the test's.
  std::atomic<int> callbacks = 0;
  std::atomic<int> aborts = 0;
  SegmentedAssetWriterDelegate delegate{
      dir.path(), "display-0",
      queue,      [this](const std::filesystem::path&) { ++callbacks; },
      writer,     testing::makeLogger(sink)};

  Fixture() {
    Globals::setHandleRecorderAbortedRecording([this](std::exception_ptr, RecorderAbortMode mode) {
      // Aborts in other modes are not counted, so an expected count of 1 means one failed
      // recording.
      if (mode == RecorderAbortMode::failed) ++aborts;
    });
  }
  // The handler points at this Fixture and must be gone before the counters are.
  ~Fixture() { Globals::setHandleRecorderAbortedRecording(nullptr); }

  // Without `earliest` the segment carries no report, as for an initialization segment. The
  // default duration of 2.1 s is longer than the 2 s between the starts used below, which shows
  // whether an entry took its own duration or the distance to the next start.
  void segment(media::SegmentType type, std::optional<double> earliest = std::nullopt,
               double duration = 2.1) {
    auto data = std::make_shared<std::vector<uint8_t>>(100, uint8_t{7});
    std::optional<media::SegmentReport> report;
    if (earliest) {
      report = media::SegmentReport{
          {media::SegmentTrackReport{MediaTime::fromSeconds(*earliest, 90000),
                                     MediaTime::fromSeconds(duration, 90000), std::nullopt}}};
    }
    // Called on the test's own thread. The tests look at the folder right afterwards, so they rely
    // on the write and the publish being done on return.
    delegate.didOutputSegmentData(writer, data, type, report);
  }
  std::string playlist() { return readText(dir.path() / "display-0.m3u8"); }
};

// Every published version lists a media segment and is ended: nothing is published before the
// first media segment, which is listed as soon as it is written.
TEST(SegmentedPlaylistTest, PublishesACompletePlaylistAfterEverySegment) {
  Fixture f;
  f.segment(media::SegmentType::initialization);
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "display-0.m3u8"));
  f.segment(media::SegmentType::separable, 0.0);
  // With no next segment to measure against, the newest entry shows its own 2.1 s.
  EXPECT_EQ(f.playlist(),
            std::string(kHeader) + "#EXTINF:2.10000,\ndisplay-0-0001.m4s\n#EXT-X-ENDLIST");
  f.segment(media::SegmentType::separable, 2.0);
  f.segment(media::SegmentType::separable, 4.0);
  // Each later start corrects the entry before it: 2.0 - 0.0 and 4.0 - 2.0 give 2.00000, and the
  // last one keeps 2.10000.
  EXPECT_EQ(f.playlist(), std::string(kHeader) +
                              "#EXTINF:2.00000,\ndisplay-0-0001.m4s\n"
                              "#EXTINF:2.00000,\ndisplay-0-0002.m4s\n"
                              "#EXTINF:2.10000,\ndisplay-0-0003.m4s\n#EXT-X-ENDLIST");
  // Closing after the last publish must leave the same text.
  f.delegate.writePlaylist();
  EXPECT_EQ(f.playlist(), std::string(kHeader) +
                              "#EXTINF:2.00000,\ndisplay-0-0001.m4s\n"
                              "#EXTINF:2.00000,\ndisplay-0-0002.m4s\n"
                              "#EXTINF:2.10000,\ndisplay-0-0003.m4s\n#EXT-X-ENDLIST");
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "display-0.m3u8~"));
  for (const char* name : {"display-0-0000.mp4", "display-0-0001.m4s", "display-0-0003.m4s"}) {
    EXPECT_EQ(std::filesystem::file_size(f.dir.path() / name), 100u) << name;
  }
  // The queue is serial, so this empty block runs after the callbacks queued before it. Without it
  // the count could be read too early. Four are due: one initialization segment and three media
  // segments.
  f.queue->sync([] {});
  EXPECT_EQ(f.callbacks.load(), 4);
  EXPECT_EQ(f.aborts.load(), 0);
}

// No playlist is ever published without a media segment: a session whose first media segment
// never reached the disk (nor, in the last case, its initialization segment) leaves no file.
TEST(SegmentedPlaylistTest, ClosingWithoutAMediaSegmentPublishesNothingAndRemovesTheSegments) {
  struct Case {
    const char* name;
    const char* blocked;  // a folder where the segment of that name would go
    int aborts;
  };
  for (const Case& c : {Case{"no media segment came", nullptr, 0},
                        Case{"the first media segment failed", "display-0-0001.m4s", 1},
                        Case{"the initialization segment failed", "display-0-0000.mp4", 1}}) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // A folder at the segment's name makes the write fail without needing a full disk.
    if (c.blocked) std::filesystem::create_directory(f.dir.path() / c.blocked);
    f.segment(media::SegmentType::initialization);
    // In the last case this segment follows a failed initialization segment, and the abort count
    // must still be 1.
    if (c.blocked) f.segment(media::SegmentType::separable, 0.0);
    EXPECT_FALSE(f.delegate.writePlaylist());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(f.dir.path())) {
      names.push_back(entry.path().filename());
    }
    // The blocking folder has to survive the cleanup, which takes away the delegate's own
    // segments. At most one name is expected, so the order of the directory listing does not
    // matter.
    EXPECT_EQ(names, c.blocked ? std::vector<std::string>{c.blocked} : std::vector<std::string>{});
    EXPECT_EQ(f.aborts.load(), c.aborts);
  }
}

TEST(SegmentedPlaylistTest, SegmentsThatCannotBeListedAreLeftOut) {
  Fixture f;
  f.segment(media::SegmentType::separable, 0.0);  // before any initialization segment
  EXPECT_EQ(f.sink->count("No playlist writer available to append segment to, dropping segment."),
            1u);
  // Dropped from the list, but written all the same, and it used up number 0000.
  EXPECT_TRUE(std::filesystem::exists(f.dir.path() / "display-0-0000.m4s"));
  try {
    // With no initialization segment handed in yet, closing throws; in the test above, where one
    // was handed in but no media segment was listed, it returns false.
    f.delegate.writePlaylist();
    FAIL();
  } catch (const StrovelError& e) {
    EXPECT_EQ(e.message(), "Unable to write playlist, playlist writer was never created.");
  }
  // The counter advanced: the init segment takes number 0001.
  f.segment(media::SegmentType::initialization);
  EXPECT_TRUE(std::filesystem::exists(f.dir.path() / "display-0-0001.mp4"));
  f.segment(media::SegmentType::separable);  // no report
  EXPECT_EQ(f.sink->count(
                "Missing segmentReport or trackReport to calculate duration, dropping segment."),
            1u);
  EXPECT_TRUE(std::filesystem::exists(f.dir.path() / "display-0-0002.m4s"));

  // Counts the segments handed in, not those listed: the early one, the initialization segment and
  // the one without a report.
  EXPECT_EQ(f.delegate.segmentCount(), 3);
}

// A segment that cannot be written (a full disk) is not listed and fails the recording; the
// segments before it keep their own durations, and none after the gap is written or listed,
// where it would stand two seconds early.
TEST(SegmentedPlaylistTest, AGapEndsTheListing) {
  Fixture f;
  f.segment(media::SegmentType::initialization);
  f.segment(media::SegmentType::separable, 0.0, 2.0);
  f.segment(media::SegmentType::separable, 2.0, 2.0);
  std::filesystem::create_directory(f.dir.path() / "display-0-0003.m4s");
  f.segment(media::SegmentType::separable, 4.0, 2.0);
  EXPECT_EQ(f.aborts.load(), 1);
  // Follows the failed segment, so it must be refused although nothing blocks its own name.
  f.segment(media::SegmentType::separable, 6.0, 2.0);
  const std::string listed = std::string(kHeader) +
                             "#EXTINF:2.00000,\ndisplay-0-0001.m4s\n"
                             "#EXTINF:2.00000,\ndisplay-0-0002.m4s\n#EXT-X-ENDLIST";
  EXPECT_EQ(f.playlist(), listed);
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "display-0-0004.m4s"));
  f.delegate.writePlaylist();
  EXPECT_EQ(f.playlist(), listed);
  // Numbering goes on past the gap: the initialization segment, two listed, one failed and one
  // refused make five.
  EXPECT_EQ(f.delegate.segmentCount(), 5);
}

// A full disk has no room for the copy a publish makes: the playlist stays as published, and
// close() lists the segment whose publish failed, with nothing left beside the playlist.
TEST(SegmentedPlaylistTest, OnAFullDiskTheCloseListsTheSegmentWhosePublishFailed) {
  testing::TempDir folder;
  // Declared after the folder that holds it, so it is destroyed before that folder is removed.
  test_support::SmallDisk disk(folder.path() / "disk", "256k");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  auto sink = std::make_shared<testing::LogSink>();
  const auto playlist = disk.path() / "p.m3u8";
  MediaPlaylistWriter writer(playlist, testing::makeLogger(sink));
  writer.writeInitializationSegment("p-0000.mp4", 2);
  // Builds a list entry only. No segment file is put on the disk, which is why the final directory
  // listing shows none.
  auto segment = [](const char* name, double earliest) {
    return MediaPlaylistWriter::Segment{name, MediaTime::fromSeconds(earliest, 90000),
                                        MediaTime::fromSeconds(2, 90000), 100, std::nullopt};
  };
  writer.writeSegment(segment("p-0001.m4s", 0));
  const std::string first = readText(playlist);
  disk.fill();
  // The publish throws, yet the writer keeps the entry, as the text after close() shows.
  EXPECT_THROW(writer.writeSegment(segment("p-0002.m4s", 2)), std::system_error);
  EXPECT_EQ(readText(playlist), first);
  // The disk is still full here, so closing has to manage without room for a second copy.
  writer.close();
  const std::string text = readText(playlist);
  EXPECT_NE(text.find("#EXTINF:2.00000,\np-0001.m4s\n#EXTINF:2.00000,\np-0002.m4s\n"
                      "#EXT-X-ENDLIST"),
            std::string::npos)
      << text;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(disk.path())) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  // "filler" is what fill() left; any other extra name would be a leftover of the failed publish.
  EXPECT_EQ(names, (std::vector<std::string>{"filler", "p.m3u8"}));
}

// An entry lasts up to the next segment's start only when that follows on from it.
TEST(SegmentedPlaylistTest, EntriesKeepTheirOwnDurationsAcrossAGap) {
  testing::TempDir folder;
  auto sink = std::make_shared<testing::LogSink>();
  MediaPlaylistWriter writer(folder.path() / "p.m3u8", testing::makeLogger(sink));
  writer.writeInitializationSegment("p-0000.mp4", 2);
  auto segment = [](const char* name, double earliest, double duration) {
    return MediaPlaylistWriter::Segment{name, MediaTime::fromSeconds(earliest, 90000),
                                        MediaTime::fromSeconds(duration, 90000), 100, std::nullopt};
  };
  // Ends at 1.99, and the next starts at 2.0: close enough to follow on, so it is listed with
  // 2.00000.
  writer.writeSegment(segment("p-0001.m4s", 0.0, 1.99));
  writer.writeSegment(segment("p-0002.m4s", 2.0, 2.0));
  // The entry before ends at 4.0, two seconds before this start. It must keep its own 2.0 and not
  // be stretched to 6.0 - 2.0 = 4.0.
  writer.writeSegment(segment("p-0003.m4s", 6.0, 1.5));
  writer.close();
  const std::string text = readText(folder.path() / "p.m3u8");
  EXPECT_NE(text.find("#EXTINF:2.00000,\np-0001.m4s\n#EXTINF:2.00000,\np-0002.m4s\n"
                      "#EXTINF:1.50000,\np-0003.m4s\n#EXT-X-ENDLIST"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace strovel
