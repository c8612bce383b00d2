/*
 * Checks Rectangle's set operations, offset, rounding and emptiness with small whole or simple
 * fractional numbers, including null and negative-extent rectangles.
 */
#include <halvard/geometry/Rectangle.h>

#include <gtest/gtest.h>

using halvard::geometry::Rectangle;

TEST(Rectangle, IntersectionUnionAndTouchingEdges) {
  const Rectangle a(0, 0, 10, 10);
  struct Case {
    Rectangle b;
    bool intersects;
    Rectangle shared;
    bool sharedIsNull;
  };
  // Each b is tested against a, which spans 0..10 on both axes. The fourth spans 8..12 once
  // standardized, so it shares 8..10. Where sharedIsNull is true, `shared` is only a filler and is
  // not compared.
  const Case cases[] = {
      {Rectangle(5, 5, 10, 10), true, Rectangle(5, 5, 5, 5), false},
      {Rectangle(10, 0, 5, 5), false, Rectangle(10, 0, 0, 5), false},   // touching edge
      {Rectangle(11, 0, 5, 5), false, Rectangle(), true},               // apart
      {Rectangle(12, 12, -4, -4), true, Rectangle(8, 8, 2, 2), false},  // not standardized
      {Rectangle::null(), false, Rectangle(), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(a.intersects(c.b), c.intersects) << c.b.origin.x;
    const Rectangle shared = a.intersection(c.b);
    EXPECT_EQ(shared.isNull(), c.sharedIsNull) << c.b.origin.x;
    if (!c.sharedIsNull) {
      EXPECT_EQ(shared, c.shared);
    }
  }
  // x runs from 0 to 25 and y from -5 to 10, hence the size 25 by 15.
  EXPECT_EQ(a.united(Rectangle(20, -5, 5, 5)), Rectangle(0, -5, 25, 15));
  EXPECT_EQ(a.united(Rectangle::null()), a);
  EXPECT_EQ(Rectangle::null().united(a), a);
  EXPECT_TRUE(Rectangle::null().united(Rectangle::null()).isNull());
}

TEST(Rectangle, OffsetIntegralAndEmptiness) {
  EXPECT_EQ(Rectangle(1, 2, 3, 4).offsetBy(10, -2), Rectangle(11, 0, 3, 4));
  EXPECT_TRUE(Rectangle::null().offsetBy(1, 1).isNull());
  // The edges 0.5..2.5 and 1.2..4.1 widen to 0..3 and 1..5.
  EXPECT_EQ(Rectangle(0.5, 1.2, 2.0, 2.9).integral(), Rectangle(0, 1, 3, 4));
  // Below zero the lower edge still moves down: -1.5..-0.5 becomes -2..0.
  EXPECT_EQ(Rectangle(-0.5, -1.5, 1, 1).integral(), Rectangle(-1, -2, 2, 2));
  EXPECT_TRUE(Rectangle::null().isEmpty());
  EXPECT_TRUE(Rectangle(0, 0, 0, 5).isEmpty());
  EXPECT_FALSE(Rectangle(0, 0, 1, 5).isEmpty());
}
