/*
 * Holds VideoFile and MediaFacts against what ffprobe says of the same fixtures. Helpers bring
 * ffprobe's JSON into the shapes the library returns, sorted times and a MediaFacts, so that the
 * two can be compared value by value. Recordings, which are playlists of segments, get their own
 * tests: how a name is recognized as one, how much is read, and in what order the segments are
 * taken. Tests that rename or add files work on a copy of the recording in a TempDir, while the
 * others read the shared fixtures in place.
 */
#include "halvard/media/VideoFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "MediaTestSupport.h"
#include "halvard/media/MediaError.h"
#include "halvard/media/MediaFacts.h"
#include "platform/media/AssetReader.h"

using halvard::media::MediaError;
using halvard::media::MediaFacts;
using halvard::media::VideoFile;
using media_test::fixture;

namespace {

// The presentation times ffprobe gives the decoded video frames (edit lists applied).
std::vector<double> ffprobeFrameTimes(const std::string& path) {
  auto j = media_test::ffprobe(path, "frame=best_effort_timestamp_time", "-select_streams v:0");
  std::vector<double> times;
  for (const auto& f : j["frames"]) {
    times.push_back(std::stod(f["best_effort_timestamp_time"].get<std::string>()));
  }
  // Sorted so that the result does not depend on the order ffprobe lists the frames in. As the
  // times are compared index by index, readFrameTimes() has to return them ascending.
  std::sort(times.begin(), times.end());
  return times;
}

// The facts ffprobe reports, with the display size turned by the rotation.
MediaFacts ffprobeFacts(const std::string& path) {
  auto j = media_test::ffprobe(
      path,
      "stream=codec_type,width,height,avg_frame_rate:stream_side_data=rotation:format=duration");
  MediaFacts f;
  // ffprobe gives seconds as a string, so "3.000000" becomes 3000 ms.
  f.durationMs = std::stod(j["format"]["duration"].get<std::string>()) * 1000;
  for (const auto& s : j["streams"]) {
    if (s["codec_type"] == "audio") f.hasAudio = true;
    // A width that is already set means that a video stream was taken, so only the first one
    // counts. Without a video stream, size and rate stay unset, as expected of the sound files.
    if (s["codec_type"] != "video" || f.widthPx) continue;
    int64_t w = s["width"], h = s["height"];
    double rotation = 0;
    // A stream without side data gives an empty list and keeps rotation 0; entries that have no
    // rotation leave the value as it was.
    for (const auto& sd : s.value("side_data_list", nlohmann::json::array())) {
      rotation = sd.value("rotation", rotation);
    }
    // Only quarter turns swap the sides: -90 and 270 both leave 90, while 180 leaves 0. A stored
    // 320x240 turned by 90 degrees becomes 240x320.
    if (std::fmod(std::fabs(rotation), 180) == 90) std::swap(w, h);
    f.widthPx = w;
    f.heightPx = h;
    f.framesPerSecond = media_test::rational(s["avg_frame_rate"]);
  }
  return f;
}

// Bytes this process has read with read(2) and pread(2) so far.
int64_t bytesReadByThisProcess() {
  // The file holds lines such as "rchar: 1234", so reading a word and a number at a time walks
  // through it. The count covers the whole process and includes reads served from the page cache,
  // so a warm cache does not change the result. -1 means the count was not found.
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

}  // namespace

TEST(VideoFile, FrameTimesAgreeWithFfprobe) {
  for (const char* name : {"h264.mp4", "bframes.mp4", "editlist.mp4", "hevc.mp4", "rotated.mp4"}) {
    SCOPED_TRACE(name);
    auto expected = ffprobeFrameTimes(fixture(name));
    auto times = VideoFile::open(fixture(name))->readFrameTimes();
    // Has to stop the test on a mismatch, since the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(times.size(), expected.size());
    // ffprobe prints six decimals, so the times can differ by rounding, well within 1e-5.
    for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i].seconds(), expected[i], 1e-5);
  }
  // The edit list starts the media at 1 s: track time 0 is media time 1 s, and the second of
  // samples before it is left out.
  auto edited = VideoFile::open(fixture("editlist.mp4"))->readFrameTimes();
  EXPECT_EQ(edited.front().seconds(), 0);
  EXPECT_EQ(edited.size(), 90u);
}

TEST(VideoFile, SizesAndDuration) {
  auto rotated = VideoFile::open(fixture("rotated.mp4"));
  EXPECT_EQ(rotated->pixelSize(), (platform::media::Size{240, 320}));
  EXPECT_EQ(VideoFile::open(fixture("h264.mp4"))->pixelSize(), (platform::media::Size{320, 240}));
  EXPECT_NEAR(rotated->durationMs(), 3000, 1e-6);
  auto audioOnly = VideoFile::open(fixture("stereo.wav"));
  try {
    audioOnly->pixelSize();
    // FAIL() returns from the test and does not throw, so the catch below cannot swallow it.
    FAIL();
  } catch (const MediaError& e) {
    EXPECT_EQ(e.description(), fixture("stereo.wav") + " has no video track");
  }
  EXPECT_THROW(audioOnly->readFrameTimes(), MediaError);
  // Opening a missing movie does not throw; its duration is NaN. A missing playlist, in the next
  // test, already fails in open(). NaN is not equal to itself, hence isnan().
  EXPECT_TRUE(std::isnan(VideoFile::open("/nonexistent/x.mp4")->durationMs()));
}

TEST(VideoFile, TheExtensionDecidesWhatIsARecording) {
  media_test::TempDir dir;
  std::filesystem::copy(media_test::fixtures() / "hls", dir.path() / "hls");
  // An upper-case extension must count as a recording too.
  std::filesystem::rename(dir.path() / "hls" / "recording.m3u8", dir.path() / "hls" / "REC.M3U8");
  auto upper = VideoFile::open(dir.path() / "hls" / "REC.M3U8");
  EXPECT_TRUE(upper->playlistFile());
  EXPECT_FALSE(upper->sharedAsset());
  // A recording gives a new asset on each call, a plain file the same one again. Both pointers are
  // alive during the comparison, so different addresses really mean two assets.
  EXPECT_NE(upper->makeAsset(), upper->makeAsset());
  // Neither file exists: the kind is decided from the name alone, and ".m3u" is not enough to make
  // a recording.
  for (const char* name : {"list.m3u", "noextension"}) {
    auto plain = VideoFile::open(dir / name);
    EXPECT_FALSE(plain->playlistFile());
    EXPECT_EQ(plain->makeAsset(), plain->makeAsset());
  }
  // A recording whose playlist is missing fails with the file error, unchanged.
  EXPECT_THROW(VideoFile::open(dir / "missing.m3u8"), platform::media::PlatformError);
}

TEST(MediaFacts, AgreeWithFfprobe) {
  for (const char* name : {"h264.mp4", "rotated.mp4", "editlist.mp4", "bframes.mp4", "hevc.mp4",
                           "stereo.wav", "aac.m4a"}) {
    SCOPED_TRACE(name);
    MediaFacts expected = ffprobeFacts(fixture(name));
    MediaFacts facts = MediaFacts::read(fixture(name));
    ASSERT_TRUE(facts.durationMs);
    EXPECT_NEAR(*facts.durationMs, *expected.durationMs, 1e-3);
    EXPECT_EQ(facts.widthPx, expected.widthPx);
    EXPECT_EQ(facts.heightPx, expected.heightPx);
    EXPECT_EQ(facts.hasAudio, expected.hasAudio);
    // Compares presence first, since the sound files have no frame rate and the values may be read
    // only when both are there.
    EXPECT_EQ(facts.framesPerSecond.has_value(), expected.framesPerSecond.has_value());
    if (facts.framesPerSecond) {
      EXPECT_NEAR(*facts.framesPerSecond, *expected.framesPerSecond, 1e-4);
    }
  }
  // A recording reads like the same content in one movie.
  MediaFacts recording = MediaFacts::read(fixture("hls/recording.m3u8"));
  MediaFacts movie = MediaFacts::read(fixture("hls-source.mp4"));
  EXPECT_EQ(recording.widthPx, movie.widthPx);
  EXPECT_EQ(recording.framesPerSecond, movie.framesPerSecond);
  EXPECT_TRUE(recording.hasAudio);
  ASSERT_TRUE(recording.durationMs);
  // The recording keeps the times of its own segments, so its length may differ a little from the
  // single movie's; 50 ms are allowed.
  EXPECT_NEAR(*recording.durationMs, *movie.durationMs, 50);
}

TEST(MediaFacts, Gifs) {
  // The values are duration in ms, width, height, frames per second and sound.
  EXPECT_EQ(MediaFacts::read(fixture("anim.gif")), (MediaFacts{1000.0, 64, 48, 10.0, false}));
  media_test::TempDir dir;
  media_test::run("/usr/bin/convert -delay 0 -size 8x6 xc:red xc:blue " + dir / "nodelay.gif");
  // With no delay between the pictures there is no length to give and none to derive a rate from,
  // so both stay unset instead of being zero.
  EXPECT_EQ(MediaFacts::read(dir / "nodelay.gif"),
            (MediaFacts{std::nullopt, 8, 6, std::nullopt, false}));
  try {
    // The upper-case extension still leads to the image reader, as the message shows: "not an
    // image" here, "no such file" for the missing movie below.
    MediaFacts::read(dir / "missing.GIF");
    FAIL();
  } catch (const MediaError& e) {
    EXPECT_EQ(e.description(), dir / "missing.GIF" + " cannot be read: not an image");
  }
  try {
    MediaFacts::read(dir / "missing.mp4");
    FAIL();
  } catch (const MediaError& e) {
    EXPECT_EQ(e.description(), dir / "missing.mp4" + " cannot be read: no such file");
  }
}

// Opening a recording and copying its samples reads its files about once: the demuxer that
// loaded the asset goes on to read it, and indexing the fragments reads their headers only.
TEST(VideoFile, ARecordingIsReadOnceByACopyOfItsSamples) {
  const auto folder = media_test::fixtures() / "hls";
  int64_t size = 0;
  // Sums up every file in the folder, the playlist included, as the measure of one full read.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) size += entry.file_size();
  const int64_t before = bytesReadByThisProcess();
  // Without a valid starting count the difference taken below would mean nothing.
  ASSERT_GE(before, 0);
  auto video = VideoFile::open(folder / "recording.m3u8");
  auto asset = video->makeAsset();
  platform::media::AssetReader reader(asset);
  reader.addOutput(video->videoTrack(*asset),
                   platform::media::PassthroughOutput{.onTrackTimeline = true});
  ASSERT_TRUE(reader.startReading());
  int64_t samples = 0;
  while (reader.copyNextSampleBuffer()) ++samples;
  // The loop only shows that samples stopped coming; the status tells a real end from a failed
  // read.
  EXPECT_EQ(reader.status(), platform::media::ReaderStatus::completed);
  EXPECT_EQ(samples, 180);
  const int64_t read = bytesReadByThisProcess() - before;
  // A quarter more than one pass leaves room for the headers, while a second pass over the
  // segments would come to about twice the size.
  EXPECT_LT(read, size + size / 4) << read << " bytes read for a recording of " << size;
}

// A playlist that lists its segments out of order is read in the order of their own times (the
// movie fragments' decode times of both tracks), as the same segments listed in order are;
// where some segment says no time, the order is not guessed: the playlist is refused.
TEST(VideoFile, ARecordingIsReadByItsSegmentsOwnTimes) {
  media_test::TempDir dir;
  std::filesystem::copy(media_test::fixtures() / "hls", dir.path() / "hls");
  const auto folder = dir.path() / "hls";
  // Writes a playlist and returns its path. The stream is closed when the lambda returns, so the
  // text is on disk before VideoFile::open() sees the path.
  const auto listing = [&](const std::string& name, const std::vector<std::string>& segments) {
    std::ofstream out(folder / name);
    out << "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-MAP:URI=\"init.mp4\"\n";
    for (const auto& segment : segments) out << "#EXTINF:2.0,\n" << segment << "\n";
    out << "#EXT-X-ENDLIST\n";
    return folder / name;
  };
  const auto inOrder = VideoFile::open(folder / "recording.m3u8")->readFrameTimes();
  ASSERT_EQ(inOrder.size(), 180u);
  for (const auto& order :
       std::vector<std::vector<std::string>>{{"segment2.m4s", "segment0.m4s", "segment1.m4s"},
                                             {"segment1.m4s", "segment0.m4s", "segment2.m4s"}}) {
    const auto video = VideoFile::open(listing("shuffled.m3u8", order));
    EXPECT_EQ(video->readFrameTimes(), inOrder) << order[0];
    // Three segments of 2 s give 6000 ms, whatever their order in the list.
    EXPECT_NEAR(video->durationMs(), 6000, 50);
    EXPECT_EQ(video->playlistFile()->parts()[1].url, folder / "segment0.m4s");
  }
  std::ofstream(folder / "untimed.m4s") << "no boxes of a movie fragment";
  try {
    // Both conditions of the refusal are needed here: segment0 starts before segment1 but is
    // listed after it, and the file between them has no time to sort it by. The message names
    // segment0, the first one found too early.
    VideoFile::open(listing("untimed.m3u8", {"segment1.m4s", "untimed.m4s", "segment0.m4s"}));
    FAIL() << "opened";
  } catch (const MediaError& e) {
    EXPECT_EQ(e.description(), (folder / "untimed.m3u8").string() +
                                   " cannot be read: its segments are listed out of the order "
                                   "of their times, and some carry no time to order them by (" +
                                   (folder / "segment0.m4s").string() +
                                   " starts before the one listed before it)");
  }
}
