/*
 * Tests how faces are looked for in a grey image: photo-like regions are picked out, searched with
 * a cascade and a face detector, and the faces come back as squares in frame pixels. The pictures
 * are synthetic, with noise standing for a photo and marks for the scripted detector to find.
 * Counters show whether the detector was asked or a remembered answer was used. Counters and
 * answers are shared between search objects, so the tests compare counts before and after, and
 * move the image's origin when they need a fresh search.
 */
#include <halvard/sensitive_data/FaceFinding.h>

#include <platform/vision/FaceRectangles.h>

#include <gtest/gtest.h>

#include <memory>

#include "CascadeFiles.h"

namespace halvard::sensitive_data {
namespace {

using geometry::Rectangle;

// A pseudo-random level from 40 to 239: every 32-pixel tile of it is photo-like.
uint8_t noise(int64_t x, int64_t y) {
  // The level depends on the position alone, so pictures drawn twice with the same arguments are
  // equal byte for byte. The tests of remembered answers rely on that.
  uint64_t h = uint64_t(x) * 0x9E3779B1u + uint64_t(y) * 0x85EBCA77u;
  h ^= h >> 13;
  h *= 0xC2B2AE3Du;
  h ^= h >> 16;
  return uint8_t(40 + h % 200);
}

// A flat image with noise inside `photo` (image pixels) and markers (near-black rectangles in a
// bright 2-pixel ring) inside that.
GrayImage picture(int64_t width, int64_t height, geometry::Point origin, const Rectangle& photo,
                  const std::vector<Rectangle>& marks = {}) {
  auto bytes = std::make_shared<std::vector<uint8_t>>(size_t(width * height), 128);
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) {
      // The right and bottom edges are left out, so a rectangle 32 wide covers exactly 32 columns.
      const auto inside = [&](const Rectangle& r) {
        return x >= r.minX() && x < r.maxX() && y >= r.minY() && y < r.maxY();
      };
      uint8_t& px = (*bytes)[size_t(y * width + x)];
      if (inside(photo)) px = noise(x, y);
      for (const Rectangle& m : marks) {
        // Joining the two shifted copies widens the mark by 2 pixels on each side. Marks are drawn
        // over the noise, and their levels 2 and 250 lie outside its range of 40 to 239, so noise
        // cannot pass for a mark.
        if (inside(m.offsetBy(-2, -2).united(m.offsetBy(2, 2)))) px = inside(m) ? 2 : 250;
      }
    }
  }
  return GrayImage{bytes, width, height, origin};
}

// A copy of the search counters at one moment, for measuring later calls as differences.
struct Counts {
  int64_t visionCalls, searchedRegions, reusedRegions;
};
Counts counts() {
  FaceSearchStats& s = faceSearchStats();
  // The lock is held over all three reads, so the numbers belong together.
  std::lock_guard<std::mutex> hold(s.lock);
  return {s.visionCalls, s.searchedRegions, s.reusedRegions};
}

// A detector whose every request fails.
class FailingFaces : public platform::vision::FaceRectangleDetector {
 public:
  // No value means that the request failed, which differs from an empty list for a picture without
  // faces.
  std::optional<std::vector<platform::vision::NormalizedBox>> detect(
      const platform::vision::GrayPixels&) const override {
    return std::nullopt;
  }
};

PicoCascade cascade(const std::vector<uint8_t>& bytes) { return parsePicoCascade(bytes, "c"); }

TEST(PhotoRegions, TilesWithManyShadesJoinAndGrowByATile) {
  // Tiles are 32 pixels. The tile at 64 grows to 32 through 128, and the origin (1000, 500) makes
  // that (1032, 532), 96 by 96. The corner tile has no room above or to the left, so it grows to
  // 64 only. An image 31 pixels wide holds no whole tile and gives no region, though it is all
  // noise.
  const struct {
    const char* name;
    int64_t width, height;
    Rectangle photo;
    std::vector<Rectangle> regions;  // in frame pixels, the image at (1000, 500)
  } cases[] = {
      {"flat", 200, 200, Rectangle(0, 0, 0, 0), {}},
      {"too narrow", 31, 200, Rectangle(0, 0, 31, 200), {}},
      {"one tile in the middle",
       200,
       200,
       Rectangle(64, 64, 32, 32),
       {Rectangle(1032, 532, 96, 96)}},
      {"one tile at the corner", 200, 200, Rectangle(0, 0, 32, 32), {Rectangle(1000, 500, 64, 64)}},
  };
  for (const auto& c : cases) {
    const GrayImage image = picture(c.width, c.height, {1000, 500}, c.photo);
    EXPECT_EQ(photoRegions(image), c.regions) << c.name;
  }
  // Two photos: regions in the order they start (row by row), each its own bounding box.
  auto bytes = std::make_shared<std::vector<uint8_t>>(320 * 200, 128);
  for (int64_t y = 0; y < 200; ++y) {
    for (int64_t x = 0; x < 320; ++x) {
      // The first photo grows to x 160 to 288 and y 0 to 96. The second would grow down to 224 but
      // is cut at the image's height of 200, which leaves 104 rows. A gap of 64 columns keeps the
      // two from joining.
      const bool first = x >= 192 && x < 256 && y >= 32 && y < 64;
      const bool second = x >= 32 && x < 64 && y >= 128 && y < 192;
      if (first || second) (*bytes)[size_t(y * 320 + x)] = noise(x, y);
    }
  }
  EXPECT_EQ(photoRegions(GrayImage{bytes, 320, 200, {0, 0}}),
            (std::vector<Rectangle>{Rectangle(160, 0, 128, 96), Rectangle(0, 96, 96, 104)}));
}

TEST(FaceFinding, CoversAreSquaresAQuarterLargerOnTheFacesCentre) {
  // The longer side decides: 50 × 1.25 = 62.5. The centre is (120, 225), and taking off 31.25
  // gives the corner (88.75, 193.75).
  EXPECT_EQ(faceCover(Rectangle(100, 200, 40, 50)), Rectangle(88.75, 193.75, 62.5, 62.5));
}

// Confirmed rectangles come back in frame pixels: origin and rows from the top.
TEST(FaceFinding, VisionFacesAreInFramePixels) {
  const VisionFaceSearch search(std::make_shared<platform::vision::ScriptedFaceRectangles>());
  const GrayImage image =
      picture(100, 80, {300, 40}, Rectangle(0, 0, 100, 80), {Rectangle(10, 20, 30, 24)});
  const Counts before = counts();
  // The mark's corner (10, 20) plus the origin (300, 40) is (310, 60) in the frame.
  EXPECT_EQ(search.visionFaces(image), std::vector<Rectangle>{Rectangle(310, 60, 30, 24)});
  EXPECT_EQ(counts().visionCalls, before.visionCalls + 1);
  const VisionFaceSearch failing(std::make_shared<FailingFaces>());
  EXPECT_TRUE(failing.visionFaces(image).empty());
  EXPECT_EQ(counts().visionCalls, before.visionCalls + 2) << "a failed request still counts";
}

// A large photo is searched whole, remembered by place and look, and searched again once moved.
TEST(FaceFinding, LargeRegionsAreSearchedOnceAtTheSamePlaceAndLook) {
  const VisionFaceSearch search(std::make_shared<platform::vision::ScriptedFaceRectangles>());
  // No cascade candidates: the region's own request finds the face.
  const PicoCascade rejectAll = cascade(testing::rejectAllCascade());
  const Rectangle mark(100, 90, 60, 60);
  const auto at = [&](double x) {
    // Noise fills the whole image, so it is a single region, and only the origin changes with x.
    return picture(400, 360, {x, 50}, Rectangle(0, 0, 400, 360), {mark});
  };
  const Counts before = counts();
  const std::vector<Finding> faces = search.findFaces(at(7), rejectAll);
  const Counts searched = counts();
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0], (Finding{"face", "face", "face", faceCover(mark.offsetBy(7, 50))}));
  EXPECT_EQ(searched.searchedRegions, before.searchedRegions + 1);
  EXPECT_GE(searched.visionCalls, before.visionCalls + 1);

  // This picture is built anew, so the match is by content and place and not by the address of the
  // bytes.
  EXPECT_EQ(search.findFaces(at(7), rejectAll), faces);
  const Counts reused = counts();
  EXPECT_EQ(reused.reusedRegions, searched.reusedRegions + 1);
  EXPECT_EQ(reused.visionCalls, searched.visionCalls);

  // The pixels are the same as before; a move of one pixel is enough for a new search. The answer
  // for x 7 would put the cover one pixel off.
  const std::vector<Finding> moved = search.findFaces(at(8), rejectAll);
  EXPECT_EQ(counts().searchedRegions, reused.searchedRegions + 1);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].rect, faceCover(mark.offsetBy(8, 50)));
}

// A small photo asks for faces only when the cascade proposes one; a failed request leaves an
// empty answer that is remembered too.
TEST(FaceFinding, SmallRegionsAskOnlyWhenTheCascadeProposes) {
  const PicoCascade all = cascade(testing::acceptAllCascade());
  const Rectangle mark(60, 50, 30, 30);
  const auto small = [&](double y) {
    return picture(200, 180, {20, y}, Rectangle(0, 0, 200, 180), {mark});
  };
  const VisionFaceSearch scripted(std::make_shared<platform::vision::ScriptedFaceRectangles>());
  const GrayImage image = small(10);
  // The crop is given in frame pixels, hence (20, 10) for the image's own corner, and it takes in
  // the whole image.
  EXPECT_TRUE(isFaceProposed(*image.cropped(Rectangle(20, 10, 200, 180)), all));

  Counts before = counts();
  const std::vector<Finding> found = scripted.findFaces(image, all);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].rect, faceCover(mark.offsetBy(20, 10)));
  EXPECT_EQ(counts().visionCalls, before.visionCalls + 1);

  // A flat cascade proposes nothing in noise: no request at all.
  before = counts();
  const PicoCascade none = cascade(testing::rejectAllCascade());
  // y is 11 so that the answer kept for 10 does not serve. The region counts as searched although
  // no request is made.
  EXPECT_TRUE(scripted.findFaces(small(11), none).empty());
  EXPECT_EQ(counts().visionCalls, before.visionCalls);
  EXPECT_EQ(counts().searchedRegions, before.searchedRegions + 1);

  const VisionFaceSearch failing(std::make_shared<FailingFaces>());
  before = counts();
  EXPECT_TRUE(failing.findFaces(small(12), all).empty());
  EXPECT_EQ(counts().visionCalls, before.visionCalls + 1);
  // The scripted detector would find the mark if asked, as it did at y 10. Finding nothing shows
  // that the answer left by the other search object is used.
  EXPECT_TRUE(scripted.findFaces(small(12), all).empty()) << "the empty answer is remembered";
  EXPECT_EQ(counts().visionCalls, before.visionCalls + 1);
  EXPECT_EQ(counts().reusedRegions, before.reusedRegions + 1);
}

TEST(FaceFinding, TheRegionKeyFollowsPlaceSizeAndLook) {
  // Origins lose their fraction: (10.7, 20.2) and (10.2, 20.9) both become (10, 20). Rounding
  // would tell them apart, as (11, 20) and (10, 21).
  const GrayImage a = picture(64, 64, {10.7, 20.2}, Rectangle(0, 0, 64, 64));
  const GrayImage sameTruncated{a.bytes, 64, 64, {10.2, 20.9}};
  const GrayImage moved{a.bytes, 64, 64, {11, 20}};
  // The images share their bytes through a pointer, so a copy is changed; an edit in place would
  // change `a` as well.
  auto changed = std::make_shared<std::vector<uint8_t>>(*a.bytes);
  (*changed)[0] ^= 0x40;  // a sampled pixel
  auto unsampled = std::make_shared<std::vector<uint8_t>>(*a.bytes);
  (*unsampled)[1] ^= 0x40;  // an odd column is not sampled
  EXPECT_EQ(FaceSearchCache::key(a), FaceSearchCache::key(sameTruncated));
  EXPECT_NE(FaceSearchCache::key(a), FaceSearchCache::key(moved));
  EXPECT_NE(FaceSearchCache::key(a), FaceSearchCache::key(GrayImage{changed, 64, 64, a.originPx}));
  // Pictures that differ only in pixels the key skips share one remembered answer.
  EXPECT_EQ(FaceSearchCache::key(a),
            FaceSearchCache::key(GrayImage{unsampled, 64, 64, a.originPx}));
}

}  // namespace
}  // namespace halvard::sensitive_data
