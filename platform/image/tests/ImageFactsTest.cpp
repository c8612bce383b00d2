// The EXIF orientation parser, the quarter turns and mirrors it asks for, header facts of
// damaged files, and the box average of thumbnails.
#include <gtest/gtest.h>

#include <platform/image/ExifOrientation.h>
#include <platform/image/ImageCodec.h>
#include <platform/image/ImageFacts.h>
#include <platform/image/Thumbnail.h>

namespace platform::image {
namespace {

std::vector<std::uint8_t> tiff(bool little, std::uint16_t type, std::uint16_t value) {
  auto u16 = [&](std::vector<std::uint8_t>& out, std::uint16_t v) {
    if (little) {
      out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
    } else {
      out.insert(out.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    }
  };
  std::vector<std::uint8_t> out;
  out.insert(out.end(), little ? std::initializer_list<std::uint8_t>{'I', 'I'}
                               : std::initializer_list<std::uint8_t>{'M', 'M'});
  u16(out, 42);
  u16(out, little ? 8 : 0);  // the first IFD's offset, 8, as a 32-bit value
  u16(out, little ? 0 : 8);
  u16(out, 2);  // two entries: another tag, then the orientation
  u16(out, 0x010f);
  u16(out, 2);
  out.insert(out.end(), {0, 0, 0, 0, 0, 0, 0, 0});
  u16(out, 0x0112);
  u16(out, type);
  u16(out, little ? 1 : 0);
  u16(out, little ? 0 : 1);
  u16(out, value);
  u16(out, 0);
  return out;
}

TEST(ImageFactsTest, ExifOrientationParser) {
  EXPECT_EQ(exifOrientation(tiff(true, 3, 6)), 6);
  EXPECT_EQ(exifOrientation(tiff(false, 3, 8)), 8);
  EXPECT_EQ(exifOrientation(tiff(false, 3, 9)), 9) << "kept as stored";
  EXPECT_EQ(exifOrientation(tiff(true, 4, 6)), std::nullopt) << "not a short";
  auto cut = tiff(true, 3, 6);
  cut.resize(cut.size() - 4);
  EXPECT_EQ(exifOrientation(cut), std::nullopt) << "an entry past the end";
  auto badOffset = tiff(true, 3, 6);
  badOffset[4] = 0xff;
  badOffset[7] = 0xff;
  EXPECT_EQ(exifOrientation(badOffset), std::nullopt);
  EXPECT_EQ(exifOrientation({}), std::nullopt);
}

// A 3 × 2 gray picture whose pixels count 1 to 6 in rows, turned upright for each orientation.
TEST(ImageFactsTest, OrientationsTurnAndMirror) {
  Bitmap stored = Bitmap::make(BitmapFormat::kGray8, 3, 2);
  for (int i = 0; i < 6; ++i) stored.pixels[i] = std::uint8_t(i + 1);
  const std::pair<int, std::vector<std::uint8_t>> cases[] = {
      {1, {1, 2, 3, 4, 5, 6}}, {2, {3, 2, 1, 6, 5, 4}}, {3, {6, 5, 4, 3, 2, 1}},
      {4, {4, 5, 6, 1, 2, 3}}, {5, {1, 4, 2, 5, 3, 6}}, {6, {4, 1, 5, 2, 6, 3}},
      {7, {6, 3, 5, 2, 4, 1}}, {8, {3, 6, 2, 5, 1, 4}}};
  for (const auto& [orientation, expected] : cases) {
    Bitmap upright = orientedUpright(stored, orientation);
    EXPECT_EQ(upright.widthPx, orientation >= 5 ? 2u : 3u) << orientation;
    EXPECT_EQ(upright.pixels, expected) << orientation;
  }
}

TEST(ImageFactsTest, DamagedHeadersGiveNoFacts) {
  Bitmap picture = Bitmap::make(BitmapFormat::kBGRA8, 5, 4);
  auto png = encodePng(picture);
  auto jpeg = encodeJpeg(picture, 0.8);
  auto pngFacts = readImageFacts(png);
  ASSERT_TRUE(pngFacts);
  EXPECT_EQ(pngFacts->widthPx, 5u);
  EXPECT_TRUE(pngFacts->hasAlpha);
  auto jpegFacts = readImageFacts(jpeg);
  ASSERT_TRUE(jpegFacts);
  EXPECT_EQ(jpegFacts->heightPx, 4u);
  EXPECT_FALSE(jpegFacts->hasAlpha);
  for (std::size_t keep : {std::size_t(0), std::size_t(3), std::size_t(20)}) {
    EXPECT_FALSE(readImageFacts(std::span(png).first(std::min(keep, png.size())))) << keep;
    EXPECT_FALSE(readImageFacts(std::span(jpeg).first(std::min(keep, jpeg.size())))) << keep;
  }
  const std::uint8_t zeroGif[] = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(readImageFacts(zeroGif));
}

// Halves of black and white averaged down: gray where the box spans both, and alpha weighs.
TEST(ImageFactsTest, DownscaleAveragesBoxes) {
  Bitmap source = Bitmap::make(BitmapFormat::kBGRA8, 4, 2);
  for (std::uint32_t x = 0; x < 4; ++x) {
    for (std::uint32_t y = 0; y < 2; ++y) {
      std::uint8_t* p = source.row(y) + x * 4;
      p[0] = p[1] = p[2] = x < 2 ? 0 : 255;
      p[3] = 255;
    }
  }
  Bitmap one = downscaled(source, 1, 1);
  EXPECT_NEAR(one.pixels[0], 128, 1);
  EXPECT_EQ(one.pixels[3], 255);
  Bitmap two = downscaled(source, 2, 1);
  EXPECT_EQ(two.pixels[0], 0);
  EXPECT_EQ(two.pixels[4], 255);
  // A clear pixel lends no colour.
  source.row(0)[12 + 3] = 0;
  source.row(1)[12 + 3] = 0;
  Bitmap weighed = downscaled(source, 2, 1);
  EXPECT_EQ(weighed.pixels[4], 255);
  EXPECT_NEAR(weighed.pixels[7], 128, 1);
}

}  // namespace
}  // namespace platform::image
