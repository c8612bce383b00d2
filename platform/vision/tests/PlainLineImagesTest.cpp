// The line images Tesseract keeps during a read are written uncompressed and read back the same;
// every other image is still written as asked.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <cstring>
#include <string>

#include "../src/PlainLineImages.h"

namespace platform::vision {
namespace {

// Owns nothing by itself: whoever receives it must pass readBack to pixDestroy.
struct Written {
  std::string bytes;
  PIX* readBack = nullptr;
};

// The encoded bytes are copied into the string before Leptonica's buffer is freed.
Written writeAndRead(PIX* pix) {
  l_uint8* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(pixWriteMem(&data, &size, pix, IFF_PNG), 0);
  Written w{std::string(reinterpret_cast<const char*>(data), size), pixReadMem(data, size)};
  lept_free(data);
  return w;
}

TEST(PlainLineImages, InAReadLineImagesAreStoredPlainAndReadBackUnchanged) {
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "pixWriteMem"), reinterpret_cast<void*>(&pixWriteMem));
  PIX* line = pixCreate(37, 11, 8);
  for (l_uint32 y = 0; y < 11; ++y) {
    // Values wrap at 256, as at (36, 10): 252 + 130 = 382 gives 126. Rows of 37 bytes are padded
    // to 40 in memory, so a writer that kept the padding would fail the comparison.
    for (l_uint32 x = 0; x < 37; ++x) pixSetPixel(line, x, y, (x * 7 + y * 13) % 256);
  }
  Written plain;
  {
    const detail::PlainLineImages scope;
    plain = writeAndRead(line);
  }
  Written png = writeAndRead(line);
  // P5 opens a binary PGM; a PNG has one byte before its name.
  EXPECT_EQ(plain.bytes.substr(0, 2), "P5");
  EXPECT_EQ(png.bytes.substr(1, 3), "PNG");
  for (PIX* back : {plain.readBack, png.readBack}) {
    ASSERT_NE(back, nullptr);
    l_int32 same = 0;
    EXPECT_EQ(pixEqual(back, line, &same), 0);
    EXPECT_EQ(same, 1);
  }
  pixDestroy(&plain.readBack);
  pixDestroy(&png.readBack);
  pixDestroy(&line);
}

}  // namespace
}  // namespace platform::vision
