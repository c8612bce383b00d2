// The frame index of files ffmpeg makes, against ffprobe: B-frames, an edit list shifting the
// track by 2 s, two samples sharing a time, and an HLS recording read as one movie.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <MediaTestSupport.h>
#include <halvard/media/VideoFile.h>
#include <halvard/native_scrubbing/VideoFrameIndex.h>
#include <test_support/TempDir.h>

namespace halvard::native_scrubbing {
namespace {

using media_test::quoted;
using media_test::run;

// Joins one command string, so callers pass each path through quoted(). The -y flag lets a command
// overwrite its output instead of stopping to ask.
void ffmpeg(const std::string& args) { run("ffmpeg -nostdin -v error -y " + args); }

struct Probed {
  std::vector<double> seconds;  // distinct presentation times, ascending
  std::set<double> keyframes;
};

// ffprobe's packets: times with the edit list applied unless `mediaTimes`.
Probed probe(const std::string& path, bool mediaTimes = false) {
  const auto json = media_test::ffprobe(
      path, "packet=pts_time,flags",
      std::string(mediaTimes ? "-ignore_editlist 1 " : "") + "-select_streams v:0");
  // ffprobe lists packets in decode order. The set sorts them by time and merges equal times, so
  // position i here means the i-th frame shown, even with B-frames.
  std::set<double> times;
  Probed probed;
  for (const auto& packet : json["packets"]) {
    const double t = std::stod(packet["pts_time"].get<std::string>());
    times.insert(t);
    // One key packet is enough to mark a time, even when another packet at the same time is not
    // key.
    if (packet["flags"].get<std::string>().find('K') != std::string::npos) {
      probed.keyframes.insert(t);
    }
  }
  probed.seconds.assign(times.begin(), times.end());
  return probed;
}

VideoFrameIndex indexOf(const std::string& path) {
  const auto video = media::VideoFile::open(path);
  const auto asset = video->makeAsset();
  return VideoFrameIndex::build(*asset, video->videoTrack(*asset));
}

// Pairs the two probes by position, so media needs at least as many times as shown. A failed count
// check returns from this helper only; the calling test goes on.
void expectMatches(const VideoFrameIndex& index, const Probed& shown, const Probed& media) {
  ASSERT_EQ(index.count(), static_cast<std::int64_t>(shown.seconds.size()));
  for (std::int64_t i = 0; i < index.count(); ++i) {
    const auto& frame = index.frames()[i];
    EXPECT_NEAR(frame.presentationSeconds, shown.seconds[i], 1e-6) << i;
    EXPECT_NEAR(frame.mediaTime.seconds(), media.seconds[i], 1e-6) << i;
    // Exact lookup of a double works here because both containers hold the same parsed value.
    EXPECT_EQ(frame.isKeyframe, media.keyframes.count(media.seconds[i]) == 1) << i;
    EXPECT_EQ(index.frameIndex(frame.mediaTime), i);
    EXPECT_EQ(index.frameIndex(frame.presentationSeconds), i);
  }
}

// GoogleTest builds a new fixture for each test, so two tests can both write b.mp4 without
// meeting.
class FrameIndexFiles : public ::testing::Test {
 protected:
  test_support::TempDir dir{"frame-index"};
  std::string path(const std::string& name) { return (dir / name).string(); }
};

TEST_F(FrameIndexFiles, BFramesAreInPresentationOrder) {
  ffmpeg(
      "-f lavfi -i testsrc2=s=64x48:r=30 -frames:v 45 -c:v libx264 -bf 3 -g 15 -pix_fmt "
      "yuv420p " +
      quoted(path("b.mp4")));
  const auto index = indexOf(path("b.mp4"));
  expectMatches(index, probe(path("b.mp4")), probe(path("b.mp4"), true));
  EXPECT_TRUE(index.frames()[0].isKeyframe);
  // With -g 15 the second group starts at frame 15, shown at 0.5 s.
  EXPECT_TRUE(index.frames()[15].isKeyframe);
}

TEST_F(FrameIndexFiles, AnEditListShiftsTheTrackByTwoSeconds) {
  ffmpeg(
      "-f lavfi -i testsrc2=s=64x48:r=30 -frames:v 30 -c:v libx264 -bf 0 -g 10 -pix_fmt "
      "yuv420p " +
      quoted(path("plain.mp4")));
  ffmpeg("-itsoffset 2 -i " + quoted(path("plain.mp4")) + " -c copy " + quoted(path("late.mp4")));
  const auto index = indexOf(path("late.mp4"));
  const Probed shown = probe(path("late.mp4"));
  // Checks the made file before the index is judged by it: the copy must really start at 2 s.
  ASSERT_NEAR(shown.seconds.front(), 2.0, 1e-6);
  expectMatches(index, shown, probe(path("late.mp4"), true));
  for (const auto& frame : index.frames()) {
    EXPECT_NEAR(frame.presentationSeconds, frame.mediaTime.seconds() + 2, 1e-6);
  }
  // 1.0 s falls before the first frame, shown at 2 s; the lookup gives frame 0 rather than
  // failing.
  EXPECT_EQ(index.frameIndex(1.0), 0);
}

TEST_F(FrameIndexFiles, TwoSamplesSharingATimeAreOneFrame) {
  ffmpeg(
      "-f lavfi -i testsrc2=s=64x48:r=30 -frames:v 10 -c:v libx264 -bf 2 -g 30 -pix_fmt "
      "yuv420p " +
      quoted(path("b.mp4")));
  // The third sample (a B-frame shown at 1/30 s) is moved onto the first one's time.
  ffmpeg("-i " + quoted(path("b.mp4")) +
         " -c copy -bsf:v \"setts=pts='if(eq(N,2),PTS-512,PTS)'\" " + quoted(path("dup.mp4")));
  const Probed media = probe(path("dup.mp4"), true);
  // Ten samples give nine times: 0 twice, nothing at 1/30, then 2/30 to 9/30.
  ASSERT_EQ(media.seconds.size(), 9u);
  const auto index = indexOf(path("dup.mp4"));
  expectMatches(index, probe(path("dup.mp4")), media);
  // The keyframe and the moved B-frame share time 0, and the merged frame must still count as a
  // keyframe.
  EXPECT_TRUE(index.frames()[0].isKeyframe);
}

TEST_F(FrameIndexFiles, AnHlsRecordingIsOneMovie) {
  ffmpeg(
      "-f lavfi -i testsrc2=s=64x48:r=30 -frames:v 150 -c:v libx264 -bf 0 -g 30 -pix_fmt "
      "yuv420p -f hls -hls_segment_type fmp4 -hls_time 2 -hls_playlist_type vod "
      "-hls_fmp4_init_filename init.mp4 -hls_segment_filename " +
      quoted(path("rec-%d.m4s")) + " " + quoted(path("rec.m3u8")));
  // The 5 s recording is cut at 2 s and 4 s, so frame 60 opens the second segment. Its time must
  // read 2.0, not start again from 0.
  const auto index = indexOf(path("rec.m3u8"));
  ASSERT_EQ(index.count(), 150);
  for (std::int64_t i = 0; i < index.count(); ++i) {
    EXPECT_NEAR(index.frames()[i].presentationSeconds, i / 30.0, 1e-6) << i;
    EXPECT_EQ(index.frames()[i].isKeyframe, i % 30 == 0) << i;
  }
}

TEST_F(FrameIndexFiles, AFileWithoutSamplesMakesNoIndex) {
  ffmpeg("-f lavfi -i testsrc2=s=64x48:r=30 -frames:v 0 -c:v libx264 " + quoted(path("empty.mp4")));
  // The exception may come from opening the file or from building the index; either one passes,
  // while an empty index would not.
  EXPECT_ANY_THROW(indexOf(path("empty.mp4")));
}

}  // namespace
}  // namespace halvard::native_scrubbing
