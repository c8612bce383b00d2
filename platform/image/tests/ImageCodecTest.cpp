#include <platform/image/ImageCodec.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <platform/image/ImageError.h>
#include <platform/image/ImageFacts.h>
#include <platform/image/Thumbnail.h>
#include <test_support/TempDir.h>

namespace platform::image {
namespace {

// ImageMagick is the independent reader and writer of the files.
class ImageCodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = std::filesystem::temp_directory_path() / "image-codec-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  void writeFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream(path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  std::vector<std::uint8_t> readFile(const std::string& name) const {
    return test_support::readFileBytes(path(name));
  }
  static std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
  }

  std::string dir_;
};

// 3x2 BGRA: red, green, blue / white, black, half-transparent gray.
Bitmap sample() {
  Bitmap bitmap = Bitmap::make(BitmapFormat::kBGRA8, 3, 2);
  const std::uint8_t pixels[] = {0,   0,   255, 255, 0, 255, 0, 255, 255, 0,   0,   255,
                                 255, 255, 255, 255, 0, 0,   0, 255, 128, 128, 128, 100};
  std::copy(std::begin(pixels), std::end(pixels), bitmap.pixels.begin());
  return bitmap;
}

TEST_F(ImageCodecTest, PngKeepsEveryPixelAndAlphaAsImageMagickReadsIt) {
  writeFile("a.png", encodePng(sample()));
  EXPECT_EQ(run("/usr/bin/identify -format '%w %h %m' " + path("a.png")), "3 2 PNG");
  const std::string rgba = run("/usr/bin/convert " + path("a.png") + " -depth 8 rgba:-");
  const std::string expected(
      "\xff\0\0\xff\0\xff\0\xff\0\0\xff\xff\xff\xff\xff\xff\0\0\0\xff"
      "\x80\x80\x80\x64",
      24);
  EXPECT_EQ(rgba, expected);

  Bitmap gray = Bitmap::make(BitmapFormat::kGray8, 4, 1);
  gray.pixels = {0, 85, 170, 255};
  writeFile("g.png", encodePng(gray));
  EXPECT_EQ(run("/usr/bin/identify -format '%w %h %[type]' " + path("g.png")), "4 1 Grayscale");
  EXPECT_EQ(run("/usr/bin/convert " + path("g.png") + " -depth 8 gray:-"),
            std::string("\0\x55\xaa\xff", 4));
}

TEST_F(ImageCodecTest, JpegIsReadBackCloseToItsPixels) {
  Bitmap flat = Bitmap::make(BitmapFormat::kBGRA8, 16, 8);
  for (std::size_t i = 0; i < flat.pixels.size(); i += 4) {
    flat.pixels[i] = 40, flat.pixels[i + 1] = 120, flat.pixels[i + 2] = 200,
    flat.pixels[i + 3] = 255;
  }
  std::vector<std::uint8_t> jpeg = encodeJpeg(flat, 0.95);
  ASSERT_GE(jpeg.size(), 3u);
  EXPECT_EQ(sniffImageFileType(jpeg), ImageFileType::kJpeg);
  writeFile("a.jpg", jpeg);
  EXPECT_EQ(run("/usr/bin/identify -format '%w %h %m' " + path("a.jpg")), "16 8 JPEG");
  const std::string rgb = run("/usr/bin/convert " + path("a.jpg") + " -depth 8 rgb:-");
  ASSERT_EQ(rgb.size(), 16u * 8 * 3);
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    EXPECT_NEAR(static_cast<std::uint8_t>(rgb[i]), 200, 3);
    EXPECT_NEAR(static_cast<std::uint8_t>(rgb[i + 1]), 120, 3);
    EXPECT_NEAR(static_cast<std::uint8_t>(rgb[i + 2]), 40, 3);
  }
  // Lower quality, smaller file.
  EXPECT_LT(encodeJpeg(sample(), 0.1).size(), encodeJpeg(sample(), 1.0).size());
}

TEST_F(ImageCodecTest, DecodesFilesImageMagickWrote) {
  struct Case {
    std::string name;
    std::string make;  // the convert arguments before the output path
    BitmapFormat format;
    std::uint8_t firstBytes[4];
    int tolerance;
  };
  const Case cases[] = {
      {"palette.png",
       "-size 5x3 xc:'rgb(10,20,30)' -type Palette",
       BitmapFormat::kBGRA8,
       {30, 20, 10, 255},
       0},
      {"deep.png",
       "-size 5x3 xc:'rgb(10,20,30)' -depth 16 PNG48:",
       BitmapFormat::kBGRA8,
       {30, 20, 10, 255},
       0},
      {"gray.png",
       "-size 5x3 xc:'gray(50)' -type Grayscale",
       BitmapFormat::kGray8,
       {50, 50, 50, 50},
       1},
      {"laced.png",
       "-size 5x3 xc:'rgba(10,20,30,0.5)' -interlace PNG",
       BitmapFormat::kBGRA8,
       {30, 20, 10, 128},
       1},
      {"gray.jpg",
       "-size 5x3 xc:'gray(50)' -type Grayscale",
       BitmapFormat::kGray8,
       {50, 50, 50, 50},
       2},
      {"color.jpg", "-size 5x3 xc:'rgb(10,20,200)'", BitmapFormat::kBGRA8, {200, 20, 10, 255}, 3},
  };
  for (const Case& c : cases) {
    std::string target = path(c.name);
    if (c.make.ends_with("PNG48:")) target = "PNG48:" + target;
    run("/usr/bin/convert " + c.make.substr(0, c.make.find(" PNG48:")) + " " + target);
    Bitmap bitmap = decodeImage(readFile(c.name));
    EXPECT_EQ(bitmap.widthPx, 5u) << c.name;
    EXPECT_EQ(bitmap.heightPx, 3u) << c.name;
    EXPECT_EQ(bitmap.format, c.format) << c.name;
    for (std::size_t i = 0; i < bitmap.bytesPerPixel(); ++i) {
      EXPECT_NEAR(bitmap.pixels[bitmap.pixels.size() - bitmap.bytesPerPixel() + i], c.firstBytes[i],
                  c.tolerance)
          << c.name << " byte " << i;
    }
  }
}

// `png` with a chunk of `type` and `data` put after its header chunk.
std::vector<std::uint8_t> withChunk(std::vector<std::uint8_t> png, const char* type,
                                    const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> chunk;
  const auto length = static_cast<std::uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back((length >> shift) & 0xff);
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  const uLong crc = crc32(crc32(0, chunk.data() + 4, 4), data.data(), data.size());
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back((crc >> shift) & 0xff);
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // signature 8, IHDR 25
  return png;
}

// A text chunk that inflates to 256 MB (from a quarter of a megabyte) and one that claims 1.5 GB:
// the decoder reads each within a bounded allocation, skipping what does not fit.
TEST_F(ImageCodecTest, OversizedChunksAreReadWithinBoundedMemory) {
  std::vector<std::uint8_t> deflated;
  {
    z_stream stream = {};
    ASSERT_EQ(deflateInit(&stream, 9), Z_OK);
    std::vector<std::uint8_t> zeros(1 << 20, 0), out(1 << 20);
    for (int block = 0; block < 256; ++block) {
      stream.next_in = zeros.data();
      stream.avail_in = static_cast<uInt>(zeros.size());
      do {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, block == 255 ? Z_FINISH : Z_NO_FLUSH);
        deflated.insert(deflated.end(), out.data(), stream.next_out);
      } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
  }
  std::vector<std::uint8_t> text = {'k', 0, 0};  // keyword, its end, deflate
  text.insert(text.end(), deflated.begin(), deflated.end());
  const std::vector<std::uint8_t> bomb = withChunk(encodePng(sample()), "zTXt", text);
  std::vector<std::uint8_t> claims = encodePng(sample());  // then a chunk that is not there
  const std::uint8_t huge[] = {0x60, 0, 0, 0, 't', 'E', 'X', 't', 'd', 'a', 't', 'e'};
  claims.insert(claims.begin() + 33, std::begin(huge), std::end(huge));

  for (const std::vector<std::uint8_t>* bytes :
       {&bomb, static_cast<const std::vector<std::uint8_t>*>(&claims)}) {
    // In a child, so that its peak memory is its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      rusage before = {}, after = {};
      getrusage(RUSAGE_SELF, &before);
      try {
        decodeImage(*bytes);
      } catch (const ImageError&) {
      }
      getrusage(RUSAGE_SELF, &after);
      _exit(after.ru_maxrss - before.ru_maxrss > 64 * 1024 ? 1 : 0);  // kilobytes
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (bytes == &bomb ? "the inflating chunk" : "the claiming chunk") << " took "
        << "more than 64 MB (status " << status << ")";
  }
  // The picture itself still decodes past the text it skipped.
  EXPECT_EQ(decodeImage(bomb).widthPx, sample().widthPx);
}

// A size written big-endian at `at` (two or four bytes).
void putBigEndian(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + i] = (value >> (8 * (size - 1 - i))) & 0xff;
}

// Files of a few hundred bytes whose headers claim gigabytes of pixels (a PNG of 30000x30000, a
// progressive JPEG of 65000x65000, whose coefficients are buffered whole even for a reduced
// decode, and a GIF whose screen is 32000x32000): refused as too large before their memory is
// taken, not decoded into gigabytes of zeros.
TEST_F(ImageCodecTest, ClaimedSizesAreRefusedBeforeTheirMemoryIsTaken) {
  std::vector<std::uint8_t> png = encodePng(sample());
  putBigEndian(png, 16, 30000, 4);
  putBigEndian(png, 20, 30000, 4);
  putBigEndian(png, 29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)), 4);

  run("convert -size 64x64 xc:white -interlace Plane " + path("progressive.jpg"));
  std::vector<std::uint8_t> jpeg = readFile("progressive.jpg");
  std::size_t frame = 0;
  while (frame + 9 < jpeg.size() && !(jpeg[frame] == 0xff && jpeg[frame + 1] == 0xc2)) ++frame;
  ASSERT_LT(frame + 9, jpeg.size()) << "no progressive frame header";
  putBigEndian(jpeg, frame + 5, 65000, 2);
  putBigEndian(jpeg, frame + 7, 65000, 2);

  run("convert -size 4x4 xc:white " + path("small.gif"));
  std::vector<std::uint8_t> gif = readFile("small.gif");
  for (std::size_t at : {6, 8}) {  // the logical screen, little-endian
    gif[at] = 32000 & 0xff;
    gif[at + 1] = 32000 >> 8;
  }

  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    unsigned jpegScale;
  } claims[] = {{"png", png, 0}, {"jpeg", jpeg, 8}, {"gif", gif, 0}};
  for (const auto& claim : claims) {
    // In a child, so that its peak memory is its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      rusage before = {}, after = {};
      getrusage(RUSAGE_SELF, &before);
      int outcome = 2;  // decoded, or refused for another reason
      try {
        if (claim.jpegScale != 0) {
          decodeJpeg(claim.bytes, claim.jpegScale);
        } else {
          decodeImage(claim.bytes);
        }
      } catch (const ImageError& e) {
        if (e.message().find("too large") != std::string::npos) outcome = 0;
      }
      getrusage(RUSAGE_SELF, &after);
      _exit(after.ru_maxrss - before.ru_maxrss > 64 * 1024 ? 1 : outcome);  // kilobytes
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the " << claim.name << " claiming a huge size: "
        << (WIFEXITED(status) && WEXITSTATUS(status) == 1 ? "took more than 64 MB"
                                                          : "was not refused as too large")
        << " (status " << status << ")";
  }
}

// A PNG file: the signature, the header, the deflated rows (each its filter byte, 0, first),
// an optional palette, and the end.
std::vector<std::uint8_t> craftedPng(
    std::uint32_t widthPx, std::uint32_t heightPx, std::uint8_t colourType,
    std::size_t bytesPerPixel, const std::vector<std::uint8_t>& palette,
    const std::function<void(std::uint32_t y, std::uint8_t* pixels)>& fillRow) {
  auto chunk = [](std::vector<std::uint8_t>& out, const char* type,
                  const std::vector<std::uint8_t>& data) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back((data.size() >> shift) & 0xff);
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back((crc >> shift) & 0xff);
  };
  std::vector<std::uint8_t> header(13, 0);
  putBigEndian(header, 0, widthPx, 4);
  putBigEndian(header, 4, heightPx, 4);
  header[8] = 8;
  header[9] = colourType;
  z_stream stream = {};
  EXPECT_EQ(deflateInit(&stream, 1), Z_OK);
  std::vector<std::uint8_t> row(1 + widthPx * bytesPerPixel), deflated, out(1 << 20);
  for (std::uint32_t y = 0; y < heightPx; ++y) {
    fillRow(y, row.data() + 1);
    stream.next_in = row.data();
    stream.avail_in = static_cast<uInt>(row.size());
    const int flush = y + 1 == heightPx ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      deflate(&stream, flush);
      deflated.insert(deflated.end(), out.data(), stream.next_out);
    } while (stream.avail_out == 0 || (flush == Z_FINISH && stream.avail_in != 0));
  }
  deflateEnd(&stream);
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  chunk(png, "IHDR", header);
  if (!palette.empty()) chunk(png, "PLTE", palette);
  chunk(png, "IDAT", deflated);
  chunk(png, "IEND", {});
  return png;
}

// A large PNG's thumbnail is made a row at a time as the file is read: for a picture of
// 8192x8192 (256 MiB in colour), red on its left half and blue on its right, a child whose
// memory is measured never holds the picture; and the thumbnail made so is the very one the
// whole picture gives.
TEST_F(ImageCodecTest, LargePngThumbnailsAreScaledWhileRead) {
  const std::vector<std::uint8_t> huge =
      craftedPng(8192, 8192, 3, 1, {255, 0, 0, 0, 0, 255}, [](std::uint32_t, std::uint8_t* pixels) {
        std::fill(pixels, pixels + 4096, 0);
        std::fill(pixels + 4096, pixels + 8192, 1);
      });
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rusage before = {}, after = {};
    getrusage(RUSAGE_SELF, &before);
    int outcome = 3;
    try {
      const Bitmap thumbnail = makeThumbnail(huge, *readImageFacts(huge), 64);
      const std::uint8_t* left = thumbnail.row(32) + 4 * 4;  // B, G, R, A
      const std::uint8_t* right = thumbnail.row(32) + 60 * 4;
      const bool red = left[2] == 255 && left[0] == 0 && left[3] == 255;
      const bool blue = right[0] == 255 && right[2] == 0 && right[3] == 255;
      outcome = thumbnail.widthPx == 64 && thumbnail.heightPx == 64 && red && blue ? 0 : 2;
    } catch (const ImageError&) {
    }
    getrusage(RUSAGE_SELF, &after);
    _exit(after.ru_maxrss - before.ru_maxrss > 64 * 1024 ? 1 : outcome);  // kilobytes
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "status " << status << " (1: over 64 MB, 2: wrong pixels, 3: refused)";

  // Over the size read whole (64 MiB of pixels), with alpha and detail everywhere.
  const std::vector<std::uint8_t> large =
      craftedPng(4100, 4099, 6, 4, {}, [](std::uint32_t y, std::uint8_t* pixels) {
        for (std::uint32_t x = 0; x < 4100; ++x) {
          for (std::uint32_t c = 0; c < 4; ++c) {
            pixels[x * 4 + c] = static_cast<std::uint8_t>(c == 3 ? x * 7 + y : x * (c + 1) + y * 3);
          }
        }
      });
  const ImageFacts facts = *readImageFacts(large);
  const Bitmap whole = decodePng(large);
  for (std::uint32_t size : {333u, 4100u}) {
    const Bitmap read = makeThumbnail(large, facts, size);
    const std::uint32_t width = read.widthPx, height = read.heightPx;
    const Bitmap expected = downscaled(whole, width, height);
    std::size_t differ = 0;
    while (differ < read.pixels.size() && read.pixels[differ] == expected.pixels[differ]) ++differ;
    EXPECT_EQ(differ, read.pixels.size()) << "size " << size << ": the first byte that differs";
  }
}

// A 16 x 16 JPEG of one colour of inks (C, M, Y, K, 255 for full ink) stored as `stored` (CMYK or
// YCCK) by libjpeg, with Adobe's marker and its inverted inks or, for plain CMYK only, neither.
std::vector<std::uint8_t> inkJpeg(J_COLOR_SPACE stored, bool adobe, const std::uint8_t (&ink)[4]) {
  jpeg_compress_struct cinfo = {};
  jpeg_error_mgr errors = {};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = cinfo.image_height = 16;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, stored);
  cinfo.write_Adobe_marker = adobe ? TRUE : FALSE;
  jpeg_set_quality(&cinfo, 100, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row;
  for (int x = 0; x < 16; ++x) {
    for (std::uint8_t v : ink) row.push_back(adobe ? 255 - v : v);
  }
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

TEST_F(ImageCodecTest, InksDecodeToTheirColoursAtEveryScale) {
  // Cyan 0, magenta 200, yellow 255 and black 40 of 255 leave red 215, green 47 and blue 0.
  const std::uint8_t ink[4] = {0, 200, 255, 40};
  const std::uint8_t bgra[4] = {0, 47, 215, 255};
  struct Case {
    const char* name;
    J_COLOR_SPACE stored;
    bool adobe;
  };
  for (const Case& c : {Case{"Adobe CMYK", JCS_CMYK, true}, Case{"Adobe YCCK", JCS_YCCK, true},
                        Case{"plain CMYK", JCS_CMYK, false}}) {
    const std::vector<std::uint8_t> jpeg = inkJpeg(c.stored, c.adobe, ink);
    for (unsigned scale : {1u, 2u, 4u, 8u}) {
      const Bitmap bitmap = decodeJpeg(jpeg, scale);
      ASSERT_EQ(bitmap.format, BitmapFormat::kBGRA8) << c.name;
      EXPECT_EQ(bitmap.widthPx, 16 / scale) << c.name;
      for (std::size_t i = 0; i < bitmap.pixels.size(); ++i) {
        ASSERT_NEAR(bitmap.pixels[i], bgra[i % 4], 2)
            << c.name << " at 1/" << scale << ", byte " << i;
      }
    }
  }
}

TEST_F(ImageCodecTest, RefusesBadBytesAndBadBitmaps) {
  auto decodeCode = [](std::vector<std::uint8_t> bytes) {
    try {
      decodeImage(bytes);
    } catch (const ImageError& e) {
      return e.code();
    }
    return ImageError::Code{};
  };
  std::vector<std::uint8_t> png = encodePng(sample());
  std::vector<std::uint8_t> jpeg = encodeJpeg(sample(), 0.8);
  EXPECT_EQ(decodeCode({'a', 'b', 'c'}), ImageError::Code::kDecodeFailed);
  EXPECT_EQ(decodeCode({}), ImageError::Code::kDecodeFailed);
  EXPECT_EQ(decodeCode({png.begin(), png.begin() + png.size() / 2}),
            ImageError::Code::kDecodeFailed);
  EXPECT_EQ(decodeCode({jpeg.begin(), jpeg.begin() + 20}), ImageError::Code::kDecodeFailed);
  png[20] ^= 0xff;  // the header's checksum no longer matches
  EXPECT_EQ(decodeCode(png), ImageError::Code::kDecodeFailed);

  Bitmap shortRows = sample();
  shortRows.pixels.resize(10);
  EXPECT_THROW(encodePng(shortRows), ImageError);
  EXPECT_THROW(encodeJpeg(sample(), 1.5), ImageError);
  EXPECT_THROW(encodeJpeg(sample(), std::nan("")), ImageError);
  EXPECT_THROW(Bitmap::make(BitmapFormat::kGray8, 0, 4), ImageError);
  EXPECT_THROW(Bitmap::make(BitmapFormat::kGray8, Bitmap::kMaxSidePx + 1, 1), ImageError);
}

}  // namespace
}  // namespace platform::image
