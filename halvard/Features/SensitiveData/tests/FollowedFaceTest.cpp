#include <halvard/sensitive_data/FollowedFace.h>

#include <gtest/gtest.h>

#include "FaceTexture.h"

namespace halvard::sensitive_data {
namespace {

using geometry::Rectangle;
using testing::texturedHalfFrame;

constexpr int64_t kWidth = 640, kHeight = 480;

FollowedFace sighted(const Rectangle& rect, const HalfFrame& frame) {
  std::optional<FollowedFace> face =
      FollowedFace::atSighting(rect, frame, frame.halfWidth, frame.halfHeight);
  EXPECT_TRUE(face);
  return face ? *face : FollowedFace{};
}

TEST(HalfFrame, EachPixelIsTheRoundedMeanOfItsBlock) {
  const std::vector<uint8_t> luma{10, 11, 50, 7, 200, 12, 13, 60, 9, 201, 1, 1, 1, 1, 1};
  const HalfFrame half = makeHalfFrame(luma.data(), 5, 40, 5, 3);
  EXPECT_EQ(half.halfWidth, 2);
  EXPECT_EQ(half.halfHeight, 1);
  EXPECT_EQ(half.pixels, (std::vector<uint8_t>{12, 32}));  // (10+11+12+13+2)/4, (50+7+60+9+2)/4
  EXPECT_EQ(half.timeMs, 40);
}

// About 24 cells along the longer side, never fewer than 4 × 4; flat patches give no face.
TEST(FollowedFace, TemplatesHaveAbout24CellsAlongTheLongerSide) {
  const HalfFrame frame = texturedHalfFrame(0, kWidth, kHeight, 0, 0);
  const struct {
    Rectangle rect;
    int64_t unit, columns, rows;
  } cases[] = {
      {Rectangle(100, 100, 200, 200), 4, 25, 25},
      {Rectangle(100, 100, 20, 20), 1, 10, 10},
      {Rectangle(10, 10, 96, 48), 2, 24, 12},
      {Rectangle(10, 10, 8, 30), 1, 4, 15},
  };
  for (const auto& c : cases) {
    const FollowedFace face = sighted(c.rect, frame);
    EXPECT_EQ(face.look.unitPx, c.unit) << c.rect.width();
    EXPECT_EQ(face.look.width, c.columns);
    EXPECT_EQ(face.look.height, c.rows);
    float sum = 0, squares = 0;
    for (const float v : face.look.cells) sum += v, squares += v * v;
    EXPECT_NEAR(sum, 0, 1e-4);
    EXPECT_NEAR(squares, 1, 1e-4);
    ASSERT_TRUE(face.sightingLook);
    EXPECT_EQ(face.sightingLook->cells, face.look.cells);
  }
  const HalfFrame flat = texturedHalfFrame(0, kWidth, kHeight, 0, 0, Rectangle(0, 0, 1, 1));
  EXPECT_FALSE(FollowedFace::atSighting(Rectangle(200, 200, 80, 80), flat, 320, 240));
  EXPECT_FALSE(FollowedFace::atSighting(Rectangle(700, 200, 80, 80), frame, 320, 240));
  EXPECT_FALSE(FollowedFace::atSighting(Rectangle(200, 200, 6, 80), frame, 320, 240));
}

// Following finds the texture where it moved (to within a pixel) and measures the velocity.
TEST(FollowedFace, FollowsAMovedFaceAndMeasuresItsVelocity) {
  const Rectangle patch(200, 150, 120, 120);
  FollowedFace face = sighted(patch, texturedHalfFrame(0, kWidth, kHeight, 0, 0, patch));
  ASSERT_TRUE(face.follow(texturedHalfFrame(100, kWidth, kHeight, 12, -8, patch), std::nullopt));
  EXPECT_NEAR(face.rect.minX(), 212, 1);
  EXPECT_NEAR(face.rect.minY(), 142, 1);
  EXPECT_TRUE(face.isVelocityKnown);
  EXPECT_NEAR(face.velocity.dx, 0.12, 0.01);
  EXPECT_NEAR(face.velocity.dy, -0.08, 0.01);
  EXPECT_EQ(face.timeMs, 100);
  EXPECT_EQ(face.unchangedUpToMs, 100);
  ASSERT_EQ(face.path.size(), 2u);
  EXPECT_EQ(face.path.back().point, face.rect.origin);
  // Elapsed 0 moves the face without touching the velocity.
  const FaceMotion velocity = face.velocity;
  ASSERT_TRUE(face.follow(texturedHalfFrame(100, kWidth, kHeight, 14, -8, patch), std::nullopt));
  EXPECT_NEAR(face.rect.minX(), 214, 1);
  EXPECT_EQ(face.velocity.dx, velocity.dx);
  // The texture gone: nothing is found and nothing changes.
  const Rectangle before = face.rect;
  EXPECT_FALSE(face.follow(texturedHalfFrame(200, kWidth, kHeight, 0, 0, Rectangle(0, 0, 1, 1)),
                           std::nullopt));
  EXPECT_EQ(face.rect, before);
  EXPECT_EQ(face.timeMs, 100);
}

// A sighting past the frame's edge takes its template from the part inside and still reports
// the whole rectangle.
TEST(FollowedFace, ASightingPastTheEdgeKeepsItsWholeRectangle) {
  const HalfFrame frame = texturedHalfFrame(0, kWidth, kHeight, 0, 0);
  FollowedFace face = sighted(Rectangle(-30, 40, 90, 90), frame);
  EXPECT_EQ(face.look.offset.dx, 30);
  ASSERT_TRUE(face.follow(texturedHalfFrame(50, kWidth, kHeight, 6, 0), std::nullopt));
  EXPECT_NEAR(face.rect.minX(), -24, 1);
  EXPECT_EQ(face.rect.width(), 90);
}

TEST(FollowedFace, AScrollIsTriedAsTheDisplacement) {
  const Rectangle patch(200, 250, 100, 100);
  FollowedFace face = sighted(patch, texturedHalfFrame(0, kWidth, kHeight, 0, 0, patch));
  // 120 pixels up in 100 ms, beyond the reach of the first wide search: found where the
  // scroll says.
  ASSERT_TRUE(face.follow(texturedHalfFrame(100, kWidth, kHeight, 0, -120, patch), -120.0));
  EXPECT_NEAR(face.rect.minY(), 130, 1);
}

TEST(FollowedFace, SubCellStepsFollowTheParabola) {
  EXPECT_NEAR(FollowedFace::subCellStep(0.6f, 0.9f, 0.8f), 0.25, 1e-6);
  EXPECT_EQ(FollowedFace::subCellStep(0.5f, 0.5f, 0.5f), 0) << "no peak";
  EXPECT_EQ(FollowedFace::subCellStep(0.0f, 0.9f, 0.9f), 0.5) << "clamped to half a cell";
  EXPECT_EQ(FollowedFace::subCellStep(0.9f, 0.9f, 0.0f), -0.5);
}

TEST(FollowedFace, VisiblePartsAreHalvesOrTheTrailingSide) {
  FollowedFace face;
  face.look.width = 16, face.look.height = 12;
  using Part = FollowedFace::Part;
  EXPECT_EQ(face.visibleParts(),
            (std::vector<Part>{{0, 16, 0, 6}, {0, 16, 6, 12}, {0, 8, 0, 12}, {8, 16, 0, 12}}));
  face.path = {{0, {0, 0}}, {10, {0, 1}}};
  face.velocity = {0, 0.1};  // down: the top half, then the top third
  EXPECT_EQ(face.visibleParts(), (std::vector<Part>{{0, 16, 0, 6}, {0, 16, 0, 4}}));
  face.velocity = {-0.1, 0};  // left: the right half and third
  EXPECT_EQ(face.visibleParts(), (std::vector<Part>{{8, 16, 0, 12}, {10, 16, 0, 12}}));
  face.path = {{10, {0, 0}}, {0, {0, 1}}};  // followed backwards: the motion reverses
  EXPECT_EQ(face.visibleParts(), (std::vector<Part>{{0, 8, 0, 12}, {0, 5, 0, 12}}));
  face.look.width = 16, face.look.height = 4;
  face.path = {{0, {0, 0}}, {10, {0, 1}}};
  face.velocity = {0, 0.1};  // parts of 2 and 1 rows: none
  EXPECT_TRUE(face.visibleParts().empty());
}

TEST(FollowedFace, HoldReanchorAndRectAtKeepThePathSteady) {
  const Rectangle patch(200, 150, 100, 100);
  const HalfFrame frame = texturedHalfFrame(1000, kWidth, kHeight, 0, 0);
  FollowedFace face = sighted(patch, frame);
  face.velocity = {0.05, 0};
  face.isVelocityKnown = true;
  face.hold(1050, 1100);
  EXPECT_EQ(face.velocity.dx, 0.05) << "within 100 ms of the last find";
  face.hold(1101, 1200);
  EXPECT_EQ(face.velocity.dx, 0);
  EXPECT_TRUE(face.isVelocityKnown);
  EXPECT_EQ(face.unchangedUpToMs, 1200);
  // A sighting 10 pixels to the right: the rectangle moves, the anchor path does not jump.
  const geometry::Point anchor = face.anchor();
  face.reanchor(patch.offsetBy(10, 0), frame);
  EXPECT_EQ(face.rect, patch.offsetBy(10, 0));
  EXPECT_EQ(face.anchor(), anchor);
  EXPECT_EQ(face.sightingCount, 2);
  ASSERT_EQ(face.boxes.size(), 2u);
  // A failed capture (a flat place) puts the rectangle back; the count stays.
  const HalfFrame flat = texturedHalfFrame(1200, kWidth, kHeight, 0, 0, Rectangle(0, 0, 1, 1));
  face.reanchor(patch.offsetBy(-100, 0), flat);
  EXPECT_EQ(face.rect, patch.offsetBy(10, 0));
  EXPECT_EQ(face.anchor(), anchor);
  EXPECT_EQ(face.sightingCount, 3);
  // Rectangles at times: none 2 ms before the first point, the first at 0.5 ms before.
  EXPECT_FALSE(face.rectAt(998, {}));
  ASSERT_TRUE(face.rectAt(999.5, {}));
  EXPECT_EQ(face.rectAt(999.5, {})->origin, geometry::Point(patch.origin.x + 10, patch.origin.y));
  ASSERT_TRUE(face.rectAt(959.5, {{960, {0, 0}}}));
  EXPECT_EQ(face.rectAt(959.5, {{960, {0, 0}}})->origin, geometry::Point(10, 0));
}

TEST(FollowedFace, RevivalAndTheLookCheckUseTheSightingLook) {
  const Rectangle patch(200, 150, 100, 100);
  FollowedFace face = sighted(patch, texturedHalfFrame(0, kWidth, kHeight, 0, 0, patch));
  const HalfFrame flat = texturedHalfFrame(100, kWidth, kHeight, 0, 0, Rectangle(0, 0, 1, 1));
  EXPECT_FALSE(face.looksAsWhenSeen(flat));
  EXPECT_FALSE(face.revive(flat));
  const HalfFrame back = texturedHalfFrame(300, kWidth, kHeight, 4, 2, patch);
  EXPECT_TRUE(face.looksAsWhenSeen(back));
  FollowedFace copy = FollowedFace::continuing(face);
  EXPECT_TRUE(copy.boxes.empty());
  ASSERT_TRUE(copy.revive(back));
  EXPECT_NEAR(copy.rect.minX(), 204, 1.5);
  ASSERT_EQ(copy.boxes.size(), 1u);
  EXPECT_EQ(copy.boxes[0].timeMs, 300);
  EXPECT_EQ(copy.path.size(), 1u);
  EXPECT_FALSE(copy.isVelocityKnown);
}

// Back extrapolation steps one 60 fps frame at a time up to the face's side over its speed.
TEST(FollowedFace, ExtrapolatesBackAlongItsMotion) {
  FollowedFace face;
  face.rect = Rectangle(500, 100, 100, 100);
  face.timeMs = 5000;
  face.velocity = {0.1, 0};
  const Rectangle frame(0, 0, 1920, 1080);
  const auto [startMs, path] = face.extrapolateBack(frame);
  ASSERT_EQ(path.size(), 61u);
  EXPECT_EQ(path[59].timeMs, 5000 - 999.9999999999991);
  EXPECT_EQ(path[60].timeMs, 4000);
  EXPECT_EQ(startMs, 4000);
  EXPECT_DOUBLE_EQ(path[60].point.x, 400);
  face.velocity = {0.02, 0};
  EXPECT_TRUE(face.extrapolateBack(frame).second.empty());
  EXPECT_EQ(face.extrapolateBack(frame).first, 5000);
  // Moving in from the left edge: it stops at the first place outside the frame.
  face.rect = Rectangle(-50, 100, 100, 100);
  face.velocity = {0.5, 0};
  const auto edge = face.extrapolateBack(frame).second;
  ASSERT_FALSE(edge.empty());
  EXPECT_LE(edge.back().point.x + 100, 0);
  EXPECT_GT(edge[edge.size() - 2].point.x + 100, 0);
}

}  // namespace
}  // namespace halvard::sensitive_data
