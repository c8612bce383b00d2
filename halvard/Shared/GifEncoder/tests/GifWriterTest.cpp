/*
 * Compares the writer's output byte for byte with hand-built GIF blocks, from the header to the
 * trailer.
 */
#include "gif_encoder/GifWriter.h"

#include <gtest/gtest.h>

namespace halvard::gif {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(GifWriterTest, HeaderColourTableAndLoopExtension) {
  const Palette three({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  GifWriter plain(320, 200, three, false);
  const Bytes header = plain.drain();
  // 13 bytes of header and screen descriptor plus a table padded to 256 * 3 = 768 bytes, whatever
  // the palette size.
  ASSERT_EQ(header.size(), 781u);
  EXPECT_EQ(Bytes(header.begin(), header.begin() + 13),
            (Bytes{'G', 'I', 'F', '8', '9', 'a', 0x40, 0x01, 0xC8, 0x00, 0xF7, 0, 0}));
  EXPECT_EQ(Bytes(header.begin() + 13, header.begin() + 22), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(Bytes(header.begin() + 22, header.end()), Bytes(253 * 3, 0));

  GifWriter looping(1, 1, Palette({}), true);
  const Bytes withLoop = looping.drain();
  ASSERT_EQ(withLoop.size(), 800u);
  EXPECT_EQ(Bytes(withLoop.begin() + 13, withLoop.begin() + 781), Bytes(768, 0));
  const Bytes loop(withLoop.begin() + 781, withLoop.end());
  EXPECT_EQ(loop, (Bytes{0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0',
                         0x03, 0x01, 0x00, 0x00, 0x00}));
}

TEST(GifWriterTest, FrameBytesDrainAndFinish) {
  GifWriter writer(70000, 5, Palette({{0, 0, 0}}), false);
  const Bytes header = writer.drain();
  // The writer stores the low 16 bits of a size: 70000 - 65536 = 4464, written as 0x70, 0x11.
  EXPECT_EQ(header[6], 70000 % 65536 & 0xFF);
  EXPECT_EQ(header[7], (70000 % 65536) >> 8);
  // Draining hands over the pending bytes and empties the buffer.
  EXPECT_TRUE(writer.drain().empty());

  // Opaque to the writer, which copies it behind the image descriptor.
  const Bytes image{8, 1, 0x55, 0};
  writer.appendFrame(3, 258, 10, 20, 300, false, image);
  writer.appendFrame(0, 0, 1, 1, 0, true, image);
  // Numbers are little-endian: delay 300 is 0x2C, 0x01. Flags 0x04 mean disposal 1, and 0x05 adds
  // transparency.
  EXPECT_EQ(writer.drain(),
            (Bytes{0x21, 0xF9, 0x04, 0x04, 0x2C, 0x01, 0xFF, 0x00,                          //
                   0x2C, 3,    0,    2,    1,    10,   0,    20,   0, 0x00, 8, 1, 0x55, 0,  //
                   0x21, 0xF9, 0x04, 0x05, 0x00, 0x00, 0xFF, 0x00,                          //
                   0x2C, 0,    0,    0,    0,    1,    0,    1,    0, 0x00, 8, 1, 0x55, 0}));
  EXPECT_EQ(writer.finish(), Bytes{0x3B});
}

}  // namespace
}  // namespace halvard::gif
