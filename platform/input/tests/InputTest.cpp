#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <platform/input/CursorImage.h>
#include <platform/input/CursorSource.h>
#include <platform/input/DisplayLink.h>
#include <platform/input/ServerTime.h>

namespace platform::input {
namespace {

TEST(ServerTimeTest, MapsStampsAcrossTheWrap) {
  struct Case {
    std::uint32_t serverMs;
    std::uint64_t nowMs;
    double expected;
  };
  const std::uint64_t wrap = std::uint64_t{1} << 32;
  const Case cases[] = {
      {1000, 1500, 1.0},                                    // half a second ago
      {2000, 1500, 2.0},                                    // stamped a little after the reading
      {0xFFFFFF00u, wrap + 0x10, (wrap - 0x100) / 1000.0},  // before the wrap, read after it
      {0x10, wrap + 0x20, (wrap + 0x10) / 1000.0},          // after the wrap
      {500, 100, 0.5},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(uptimeFromServerTime(c.serverMs, c.nowMs), c.expected) << c.serverMs;
  }
}

TEST(CursorImageTest, CanonicalBytesAreStraightAlphaAndRoundTrip) {
  CursorImage image;
  image.width = 2;
  image.height = 1;
  // opaque red, half-transparent premultiplied white
  image.argb = {0xFFFF0000u, 0x80808080u};
  auto bytes = canonicalImageBytes(image);
  ASSERT_EQ(bytes.size(), 8u + 8u);
  EXPECT_EQ(bytes[0], 2);
  EXPECT_EQ(bytes[4], 1);
  EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin() + 8, bytes.end())),
            (std::vector<std::uint8_t>{255, 0, 0, 255, 255, 255, 255, 128}));
  auto bitmap = bitmapFromCanonicalBytes(bytes);
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->widthPx, 2u);
  EXPECT_EQ(bitmap->row(0)[2], 255);  // red in BGRA
  EXPECT_EQ(bitmap->row(0)[7], 128);

  // The hot spot plays no part in the bytes.
  CursorImage moved = image;
  moved.hotspotX = 1;
  EXPECT_EQ(canonicalImageBytes(moved), bytes);

  CursorImage broken = image;
  broken.argb.pop_back();
  EXPECT_TRUE(canonicalImageBytes(broken).empty());
  EXPECT_FALSE(bitmapFromCanonicalBytes({1, 2, 3}));
  bytes.pop_back();
  EXPECT_FALSE(bitmapFromCanonicalBytes(bytes));
}

TEST(DisplayLinkTest, RateWithoutValueFallsBackAndTicksAreCounted) {
  EXPECT_EQ(DisplayLink::intervalNs(0), DisplayLink::intervalNs(DisplayLink::kFallbackRate));
  EXPECT_EQ(DisplayLink::intervalNs(-5), DisplayLink::intervalNs(60));
  EXPECT_EQ(DisplayLink::intervalNs(1.0 / 0.0), DisplayLink::intervalNs(60));
  EXPECT_EQ(DisplayLink::intervalNs(100), 10000000);

  DisplayLink link;
  EXPECT_FALSE(link.stop());
  std::atomic<int> ticks{0};
  std::promise<void> three;
  link.start(0, [&] {
    if (++ticks == 3) three.set_value();
    return 1000.0;
  });
  three.get_future().wait();
  EXPECT_TRUE(link.stop());
  int after = ticks;
  EXPECT_GE(after, 3);
  EXPECT_FALSE(link.isRunning());
}

TEST(ModifierFlagsTest, XStateBitsGiveTheirFlags) {
  EXPECT_EQ(modifierFlagsFromXState(0), 0u);
  EXPECT_EQ(modifierFlagsFromXState(0x01 | 0x02 | 0x40),
            ModifierFlag::kShift | ModifierFlag::kCapsLock | ModifierFlag::kCommand);
  EXPECT_EQ(modifierFlagsFromXState(0x04 | 0x08), ModifierFlag::kControl | ModifierFlag::kOption);
  EXPECT_EQ(modifierFlagsFromXState(0x10 | 0x100), 0u);  // Num Lock and button 1
}

}  // namespace
}  // namespace platform::input
