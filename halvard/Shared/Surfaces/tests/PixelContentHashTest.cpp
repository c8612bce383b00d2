#include <halvard/surfaces/PixelContentHash.h>

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace halvard::surfaces {
namespace {

constexpr std::uint32_t kBGRA = 0x42475241;
constexpr std::uint32_t k420v = 0x34323076;

TEST(PixelContentHashTest, MatchesTheReferenceValues) {
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(PixelContentHash::of(abc, 3, 1, 3), 0x40B52FA5AC09521Cull);
  std::vector<std::uint8_t> ramp(43);
  std::iota(ramp.begin(), ramp.end(), 0);  // one block, one word and 3 bytes left
  EXPECT_EQ(PixelContentHash::of(ramp.data(), 43, 1, 43), 0x07DC4929FFD0005Full);
}

TEST(PixelContentHashTest, IgnoresPaddingButNotVisibleBytesOrShape) {
  // A 5x3 BGRA picture (20 visible bytes a row, two blocks' worth with the words and tail
  // steps) stored with 20 and with 48 bytes per row.
  auto picture = [](std::size_t bytesPerRow, std::uint8_t padding) {
    std::vector<std::uint8_t> bytes(bytesPerRow * 3, padding);
    for (std::size_t y = 0; y < 3; ++y)
      for (std::size_t x = 0; x < 20; ++x) bytes[y * bytesPerRow + x] = std::uint8_t(x * 7 + y);
    return bytes;
  };
  auto hash = [](const std::vector<std::uint8_t>& bytes, std::size_t bytesPerRow) {
    return PixelContentHash::of(PixelPlanesView{kBGRA, false, {{bytes.data(), 5, 3, bytesPerRow}}});
  };
  auto tight = picture(20, 0);
  auto padded = picture(48, 0xee);
  const std::uint64_t reference = hash(tight, 20);
  EXPECT_EQ(hash(padded, 48), reference);
  padded[20 + 48] ^= 1;  // inside the padding of row 1
  EXPECT_EQ(hash(padded, 48), reference);
  padded[19 + 48] ^= 1;  // the last visible byte of row 1
  EXPECT_NE(hash(padded, 48), reference);

  const std::uint8_t eight[] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_NE(PixelContentHash::of(eight, 4, 2, 4), PixelContentHash::of(eight, 8, 1, 8));
}

TEST(PixelContentHashTest, PlanarFormatsHashVisibleBytesOfEachPlane) {
  // NV12 4x2: luma 4 bytes a row, chroma 2 elements of 2 bytes, each with padding.
  std::vector<std::uint8_t> luma(2 * 16, 0), chroma(1 * 16, 0);
  for (int i = 0; i < 4; ++i) luma[i] = luma[16 + i] = std::uint8_t(i + 1), chroma[i] = 9;
  PixelPlanesView view{k420v, true, {{luma.data(), 4, 2, 16}, {chroma.data(), 2, 1, 16}}};
  const std::uint64_t reference = PixelContentHash::of(view);
  chroma[4] = 1;  // padding
  EXPECT_EQ(PixelContentHash::of(view), reference);
  chroma[3] = 1;
  EXPECT_NE(PixelContentHash::of(view), reference);

  // A format outside the table hashes whole rows, padding included.
  PixelPlanesView other{0x66343230, true, {{luma.data(), 4, 2, 16}}};
  const std::uint64_t whole = PixelContentHash::of(other);
  luma[10] = 5;
  EXPECT_NE(PixelContentHash::of(other), whole);

  // Planes without memory add nothing: all such buffers hash like an empty state.
  PixelPlanesView none{k420v, true, {{nullptr, 4, 2, 16}, {nullptr, 2, 1, 16}}};
  PixelPlanesView noneBGRA{kBGRA, false, {{nullptr, 4, 2, 16}}};
  EXPECT_EQ(PixelContentHash::of(none), PixelContentHash::of(PixelPlanesView{}));
  EXPECT_EQ(PixelContentHash::of(noneBGRA), PixelContentHash::of(PixelPlanesView{}));
}

}  // namespace
}  // namespace halvard::surfaces
