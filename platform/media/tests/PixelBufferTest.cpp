// Pixel buffers over memory they do not own: the rows read are the lent ones, and the memory
// stays while any copy of the buffer does.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <platform/media/PixelBuffer.h>

namespace platform::media {
namespace {

TEST(LentPixelMemoryTest, ReadsTheLentRowsAndHoldsTheMemoryWhileACopyLives) {
  constexpr int kWidth = 6, kHeight = 4, kStride = kWidth * 4 + 8;
  auto memory = std::make_shared<std::vector<std::uint8_t>>(kStride * kHeight);
  for (std::size_t i = 0; i < memory->size(); ++i) (*memory)[i] = static_cast<std::uint8_t>(i * 7);
  const std::weak_ptr<std::vector<std::uint8_t>> watch = memory;
  std::uint8_t* base = memory->data();
  auto lent = std::make_shared<PixelBuffer>(kWidth, kHeight, kStride, base, std::move(memory));
  EXPECT_EQ(lent->format(), PixelFormat::bgra32);
  EXPECT_EQ(lent->planeCount(), 1);
  EXPECT_EQ(lent->bytesPerRow(0), kStride);
  EXPECT_EQ(lent->bytesPerSample(0), 4);
  EXPECT_EQ(lent->baseAddress(0), base);
  EXPECT_EQ(lent->baseAddress(1), nullptr);

  PixelBuffer copy = *lent;
  lent.reset();
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(copy.baseAddress(0), base);
  EXPECT_EQ(copy.baseAddress(0)[kStride * 3 + 5], static_cast<std::uint8_t>((kStride * 3 + 5) * 7));
  { PixelBuffer last = std::move(copy); }
  EXPECT_TRUE(watch.expired());
}

TEST(LentPixelMemoryTest, RefusesRowsTooShortForTheWidth) {
  std::vector<std::uint8_t> memory(64);
  EXPECT_THROW(PixelBuffer(4, 2, 15, memory.data(), nullptr), std::invalid_argument);
  EXPECT_THROW(PixelBuffer(4, 2, 16, nullptr, nullptr), std::invalid_argument);
  EXPECT_THROW(PixelBuffer(0, 2, 16, memory.data(), nullptr), std::invalid_argument);
}

}  // namespace
}  // namespace platform::media
