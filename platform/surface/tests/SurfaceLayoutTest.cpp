/*
 * Checks the sizes and offsets that standard layouts work out, the refusal of layouts that do not
 * fit together, and the conversion between pixel formats and their numeric codes. The expected
 * numbers are written out by hand, so a change to the rounding or packing rules shows up here.
 */
#include <platform/surface/SurfaceLayout.h>

#include <gtest/gtest.h>

#include <platform/surface/SurfaceError.h>

namespace platform::surface {
namespace {

TEST(SurfaceLayoutTest, StandardLayoutsRoundRowsAndPlaneStarts) {
  // Six pixels of 4 bytes make 24, rounded up to 32 by the alignment of 16; four such rows take
  // 128 bytes.
  SurfaceLayout bgra = SurfaceLayout::standard(PixelFormat::kBGRA, 6, 4, 16);
  EXPECT_FALSE(bgra.isPlanar());
  EXPECT_EQ(bgra.bytesPerRow, 32u);
  EXPECT_EQ(bgra.allocationBytes, 128u);

  SurfaceLayout i420 = SurfaceLayout::standard(PixelFormat::kPlanar420FullRange, 6, 4, 16);
  ASSERT_EQ(i420.planes.size(), 3u);
  // Luma takes 4 rows of 16 bytes, so the first chroma plane starts at 64; its 2 rows of 16 put
  // the second at 96.
  EXPECT_EQ(i420.planes[0], (PlaneLayout{0, 16, 6, 4, 1}));
  EXPECT_EQ(i420.planes[1], (PlaneLayout{64, 16, 3, 2, 1}));
  EXPECT_EQ(i420.planes[2], (PlaneLayout{96, 16, 3, 2, 1}));
  EXPECT_EQ(i420.allocationBytes, 128u);

  // Odd sizes give chroma planes rounded up; interleaved chroma has 2 bytes per element.
  SurfaceLayout nv12 = SurfaceLayout::standard(PixelFormat::kBiPlanar420VideoRange, 5, 3, 8);
  ASSERT_EQ(nv12.planes.size(), 2u);
  EXPECT_EQ(nv12.planes[0], (PlaneLayout{0, 8, 5, 3, 1}));
  // Three elements of 2 bytes make 6, rounded up to 8. The plane starts after 3 luma rows of 8 and
  // adds 2 rows, ending at 40.
  EXPECT_EQ(nv12.planes[1], (PlaneLayout{24, 8, 3, 2, 2}));
  EXPECT_EQ(nv12.allocationBytes, 40u);
  EXPECT_NO_THROW(nv12.validate());
}

TEST(SurfaceLayoutTest, RefusesLayoutsThatDoNotFit) {
  auto base = [] { return SurfaceLayout::standard(PixelFormat::kBiPlanar420FullRange, 8, 4, 8); };
  struct Case {
    const char* what;
    std::function<void(SurfaceLayout&)> change;
  };
  // Each change breaks one thing in a valid layout of 48 bytes, whose second plane has 2 rows of 8
  // bytes at offset 32. Moved to 40, that plane would end at 56. The all-ones values probe size
  // arithmetic at the top of the 64-bit range.
  const Case cases[] = {
      {"zero width", [](SurfaceLayout& l) { l.widthPx = 0; }},
      {"unknown format", [](SurfaceLayout& l) { l.pixelFormat = static_cast<PixelFormat>(1); }},
      {"missing plane", [](SurfaceLayout& l) { l.planes.pop_back(); }},
      {"plane past the end", [](SurfaceLayout& l) { l.planes[1].offsetBytes = 40; }},
      {"short rows", [](SurfaceLayout& l) { l.planes[1].bytesPerRow = 7; }},
      {"huge rows", [](SurfaceLayout& l) { l.planes[0].bytesPerRow = ~0ull; }},
      {"huge allocation", [](SurfaceLayout& l) { l.allocationBytes = ~0ull; }},
  };
  for (const Case& c : cases) {
    SurfaceLayout layout = base();
    c.change(layout);
    // Caught by hand rather than with EXPECT_THROW, so that the error code is checked too and a
    // failure names its case.
    try {
      layout.validate();
      ADD_FAILURE() << c.what << " was accepted";
    } catch (const SurfaceError& e) {
      EXPECT_EQ(e.code(), SurfaceError::Code::kInvalidLayout) << c.what;
    }
  }
  // This would need 2^64 - 2^34 + 4 bytes, more than a signed 64-bit size can hold.
  EXPECT_THROW(SurfaceLayout::standard(PixelFormat::kBGRA, 0x7fffffff, 0x7fffffff, 4),
               SurfaceError);
  EXPECT_THROW(SurfaceLayout::standard(PixelFormat::kBGRA, 4, 4, 0), SurfaceError);
}

TEST(SurfaceLayoutTest, FourCharacterCodes) {
  EXPECT_EQ(fourCharCode(PixelFormat::kBGRA), 1111970369u);
  EXPECT_EQ(fourCharCode(PixelFormat::kBiPlanar420FullRange), 875704422u);
  EXPECT_EQ(fourCharCode(PixelFormat::kPlanar420FullRange), 1714696752u);
  EXPECT_EQ(fourCharCodeText(fourCharCode(PixelFormat::kBiPlanar420VideoRange)), "420v");
  // The first character sits in the highest byte: 0x34, 0x32, 0x30, 0x76 spell "420v", the text
  // expected above.
  EXPECT_EQ(pixelFormatFromCode(0x34323076), PixelFormat::kBiPlanar420VideoRange);
  EXPECT_EQ(pixelFormatFromCode(0), std::nullopt);
}

}  // namespace
}  // namespace platform::surface
