// The face follower on short videos made by ffmpeg (a textured patch on a flat page), with
// sightings injected as observations and a scripted change timeline.
#include <halvard/sensitive_data/FaceFollower.h>
#include <halvard/sensitive_data/Tracker.h>

#include <gtest/gtest.h>
#include <test_support/Shell.h>
#include <test_support/TempDir.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace halvard::sensitive_data {
namespace {

using geometry::Rectangle;

constexpr int64_t kWidth = 320, kHeight = 240;
const char* const kTexture =
    "geq=lum='128+55*sin(X/5.3)*cos(Y/7.1)+45*sin((X+2*Y)/13.7)+20*cos(X*Y/900)':cb=128:cr=128";

class FaceFollowerTest : public ::testing::Test {
 protected:
  // A folder of the test process's own: runs side by side on one machine must not share the
  // videos while one of them is still writing them.
  static std::string dir() { return folder_->path().string(); }
  static void SetUpTestSuite() {
    folder_ = new test_support::TempDir("face-follower");
    const std::string d = test_support::shellQuoted(dir());
    const std::string ff = "ffmpeg -nostdin -v error -y ";
    const std::string x264 = " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 20 -bf 0 ";
    const std::string page = "color=c=0x808080:s=320x240:r=10";
    const std::vector<std::string> commands = {
        ff + "-f lavfi -i \"nullsrc=s=64x64,format=gray," + kTexture + "\" -frames:v 1 " + d +
            "/patch.png",
        ff + "-f lavfi -i \"nullsrc=s=320x240,format=gray," + kTexture + "\" -frames:v 1 " + d +
            "/page.png",
        // Still for 40 s.
        ff + "-f lavfi -i " + page + ":d=40 -i " + d + "/patch.png -filter_complex " +
            "\"[0][1]overlay=x=100:y=80\"" + x264 + d + "/still.mp4",
        // Moving right at 60 px/s from 1 s on, out of the picture by 4.7 s.
        ff + "-f lavfi -i " + page + ":d=6 -i " + d + "/patch.png -filter_complex " +
            "\"[0][1]overlay=x='100+60*max(t-1\\,0)':y=80\"" + x264 + d + "/leaving.mp4",
        // Textured everywhere, flat from 2 s to 3 s.
        ff + "-loop 1 -framerate 10 -i " + d + "/page.png -f lavfi -i " + page +
            " -filter_complex \"[0][1]overlay=enable='between(t,1.95,2.95)'\" -t 5" + x264 + d +
            "/blink.mp4",
    };
    for (const std::string& command : commands)
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  static Options optionsFor(const std::string& name) {
    Options options;
    options.videoPath = dir() + "/" + name;
    return options;
  }

  // Samples every 100 ms; those in `changedMs` (or all, with everyChanged) change every tile.
  static ChangeTimeline timeline(int64_t durationMs, const std::vector<int64_t>& changedMs,
                                 bool everyChanged = false) {
    const TileGrid grid(kWidth, kHeight);
    ChangeTimeline timeline;
    for (int64_t t = 0; t < durationMs; t += 100) {
      ChangeSample sample;
      sample.timeMs = t;
      const bool changed = everyChanged || std::count(changedMs.begin(), changedMs.end(), t) > 0;
      sample.changedTiles.assign(size_t((grid.tileCount() + 63) / 64), changed ? ~0ull : 0);
      timeline.samples.push_back(sample);
    }
    return timeline;
  }
  static std::vector<int64_t> sampledTimes(int64_t durationMs) {
    std::vector<int64_t> times;
    for (int64_t t = 0; t < durationMs; t += 100) times.push_back(t);
    return times;
  }
  static std::vector<Observation> sightings(const std::vector<std::pair<int64_t, Rectangle>>& at) {
    std::vector<Observation> observations;
    for (const auto& [t, rect] : at) {
      Observation o;
      o.timeMs = t;
      o.findings.push_back({"face", "face", "face", rect});
      observations.push_back(o);
    }
    return observations;
  }

  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static test_support::TempDir* folder_;
};
test_support::TempDir* FaceFollowerTest::folder_ = nullptr;

TEST_F(FaceFollowerTest, WithoutSightingsNothingIsDecoded) {
  Scanner scanner(optionsFor("still.mp4"));
  const std::vector<Observation> none;
  const ChangeTimeline changes = timeline(40000, {});
  FaceFollower follower(scanner, none, changes, sampledTimes(40000));
  EXPECT_TRUE(follower.followPieces().empty());
  EXPECT_EQ(follower.decodedFrames, 0);
}

// Sightings in the first and last pieces of a 40 s video: only around them are frames decoded.
// The first piece follows its face until the later piece's sighting takes it over there; the
// later piece starts it again from that sighting, followed back through the frames before it.
TEST_F(FaceFollowerTest, OnlyPiecesWithSightingsAreFollowedAndALaterSightingTakesOver) {
  Scanner scanner(optionsFor("still.mp4"));
  const Rectangle face(100, 80, 64, 64);
  const std::vector<Observation> observations = sightings({{5000, face}, {35000, face}});
  const ChangeTimeline changes = timeline(40000, {});
  FaceFollower follower(scanner, observations, changes, sampledTimes(40000));
  std::vector<FaceTrack> tracks = follower.followPieces();
  std::sort(tracks.begin(), tracks.end(),
            [](const FaceTrack& a, const FaceTrack& b) { return a.startMs < b.startMs; });
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_NEAR(tracks[0].startMs, 3800, 1);
  EXPECT_EQ(tracks[0].endMs, 35000);
  EXPECT_FALSE(tracks[0].isLostAtEnd);
  EXPECT_NEAR(tracks[1].startMs, 33800, 1);
  EXPECT_EQ(tracks[1].endMs, 40000);
  for (const FaceTrack& track : tracks) {
    ASSERT_FALSE(track.boxes.empty());
    EXPECT_EQ(track.boxes.front().rect, face);
    EXPECT_FALSE(track.isLostAtStart);
    for (const auto& p : track.path) EXPECT_NEAR(p.point.x, 100, 1);
  }
  // Up to 1200 ms of frames before each sighting, and a frame or two after each jump: nothing
  // of the 15 s between.
  EXPECT_GT(follower.decodedFrames, 20);
  EXPECT_LT(follower.decodedFrames, 40);
  EXPECT_GT(follower.followedFrames, 0);
}

// A face that moves off the right edge: its track ends where no try finds it any more, lost.
TEST_F(FaceFollowerTest, AFaceLeavingTheScreenIsLostAtItsEnd) {
  Scanner scanner(optionsFor("leaving.mp4"));
  const std::vector<Observation> observations = sightings({{500, Rectangle(100, 80, 64, 64)}});
  const ChangeTimeline changes = timeline(6000, {}, true);
  FaceFollower follower(scanner, observations, changes, sampledTimes(6000));
  const std::vector<FaceTrack> tracks = follower.followPieces();
  ASSERT_EQ(tracks.size(), 1u);
  const FaceTrack& track = tracks[0];
  EXPECT_TRUE(track.isLostAtEnd);
  EXPECT_GT(track.endMs, 4000);
  EXPECT_LT(track.endMs, 5000);
  EXPECT_EQ(track.startMs, 0) << "followed back to the start";
  // At 3 s the patch is at 100 + 60 × 2 = 220.
  for (const auto& p : track.path) {
    if (p.timeMs == 3000) {
      EXPECT_NEAR(p.point.x, 220, 2);
    }
  }
  EXPECT_EQ(track.path.back().timeMs, track.endMs - 100) << "the last frame it was found in";
}

// 65 faces lost at once: the lost list keeps 64, so the first is never revived when the
// picture comes back.
TEST_F(FaceFollowerTest, MoreThan64LostFacesForgetTheOldest) {
  Scanner scanner(optionsFor("blink.mp4"));
  std::vector<std::pair<int64_t, Rectangle>> at;
  for (int i = 0; i < 65; ++i)
    at.push_back({1000, Rectangle(32.0 * (i % 10), 32.0 * (i / 10), 32, 32)});
  const std::vector<Observation> observations = sightings(at);
  const ChangeTimeline changes = timeline(5000, {2000, 3000});
  FaceFollower follower(scanner, observations, changes, sampledTimes(5000));
  const std::vector<FaceTrack> tracks = follower.followPieces();
  int lostAt2000 = 0, revived = 0;
  bool isFirstRevived = false;
  for (const FaceTrack& track : tracks) {
    if (track.isLostAtEnd && track.endMs == 2000) ++lostAt2000;
    if (track.startMs >= 3000) {
      ++revived;
      EXPECT_TRUE(track.isLostAtStart);
      EXPECT_EQ(track.endMs, 5000);
      ASSERT_FALSE(track.boxes.empty());
      if (intersectionOverUnion(track.boxes[0].rect, at[0].second) > 0.5) isFirstRevived = true;
    }
  }
  EXPECT_EQ(lostAt2000, 65);
  EXPECT_EQ(revived, 64);
  EXPECT_FALSE(isFirstRevived);
}

// A face seen once is dropped at the third face search that covers it without finding it; one
// that the searches find again stays to the end of the video.
TEST_F(FaceFollowerTest, AFaceSeenOnceIsDroppedAtTheThirdSearchThatMissesIt) {
  Scanner scanner(optionsFor("still.mp4"));
  const Rectangle face(100, 80, 64, 64);
  const ChangeTimeline changes = timeline(40000, {}, true);
  for (const bool isFound : {false, true}) {
    std::vector<Observation> observations = sightings({{1000, face}});
    for (const int64_t t : {1500, 2000, 2500}) {
      Observation search;
      search.timeMs = t;
      search.faceRegion = Rectangle(0, 0, kWidth, kHeight);
      if (isFound) search.findings.push_back({"face", "face", "face", face});
      observations.push_back(search);
    }
    FaceFollower follower(scanner, observations, changes, sampledTimes(40000));
    const std::vector<FaceTrack> tracks = follower.followPieces();
    const auto mine = std::find_if(tracks.begin(), tracks.end(), [&](const FaceTrack& t) {
      return !t.boxes.empty() && t.boxes.front().rect == face;
    });
    ASSERT_NE(mine, tracks.end()) << isFound;
    EXPECT_EQ(tracks.size(), 1u);
    EXPECT_EQ(mine->endMs, isFound ? 40000 : 2500) << isFound;
    EXPECT_EQ(mine->boxes.size(), isFound ? 4u : 1u) << "re-anchored at each search that saw it";
    EXPECT_FALSE(mine->isLostAtEnd);
  }
}

TEST_F(FaceFollowerTest, ScrollUnderARectangleAddsItsStripesShifts) {
  Scanner scanner(optionsFor("still.mp4"));
  ChangeTimeline changes;
  for (int64_t t : {100, 200, 300}) {
    ChangeSample s;
    s.timeMs = t;
    s.stripeShiftsPx.assign(8, 0);
    s.stripeShiftsPx[2] = int16_t(-8 * t / 100);  // content moving down 1, 2 and 3 px
    changes.samples.push_back(s);
  }
  const std::vector<Observation> none;
  FaceFollower follower(scanner, none, changes, sampledTimes(400));
  const Rectangle inStripe2(90, 0, 20, 20);  // stripe width 40: x 100 is in stripe 2
  EXPECT_EQ(follower.scrollDy(inStripe2, 50, 300), 6);
  EXPECT_EQ(follower.scrollDy(inStripe2, 300, 50), -6);
  EXPECT_EQ(follower.scrollDy(inStripe2, 100.5, 200), 2) << "the samples after 101 up to 200";
  EXPECT_EQ(follower.scrollDy(inStripe2, 100, 199), 0);
  changes.samples[1].stripeShiftsPx[2] = kNoShift;
  EXPECT_FALSE(follower.scrollDy(inStripe2, 0, 300));
  changes.samples[1].isEverything = true;
  changes.samples[1].stripeShiftsPx[2] = 0;
  EXPECT_FALSE(follower.scrollDy(inStripe2, 0, 300));
  EXPECT_EQ(follower.sampleTime(150), 200);
  EXPECT_FALSE(follower.sampleTime(301));
}

}  // namespace
}  // namespace halvard::sensitive_data
