/*
 * Checks image encoding against ImageMagick as an independent reader, then the error texts and the
 * JSON form. The helper writes the bytes to a temporary file and returns what the convert program
 * prints, so these tests need /usr/bin/convert. The JSON test shows that size and type are taken
 * as sent, while broken base64 or another type's tag is refused.
 */
#include <halvard/surfaces/EncodedImage.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <halvard/surfaces/ImageCodingError.h>

namespace halvard::surfaces {
namespace {

using platform::image::Bitmap;
using platform::image::BitmapFormat;

// ImageMagick reads what we write.
std::string magick(const std::vector<std::uint8_t>& bytes, const std::string& arguments) {
  std::string path = std::filesystem::temp_directory_path() / "encoded-image-XXXXXX";
  // mkstemp replaces the XXXXXX inside path itself, so from here on path names the file really
  // created, for the command and for the removal.
  int fd = mkstemp(path.data());
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
  std::string out;
  FILE* pipe = popen(("/usr/bin/convert " + path + " " + arguments).c_str(), "r");
  char buffer[256];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  std::filesystem::remove(path);
  return out;
}

Bitmap twoByOne() {
  Bitmap bitmap = Bitmap::make(BitmapFormat::kBGRA8, 2, 1);
  // Bytes are in B, G, R, A order, so 0, 200, 100, 255 is red 100, green 200, blue 0, opaque.
  bitmap.pixels = {255, 0, 0, 255, 0, 200, 100, 255};  // blue, then rgb(100,200,0)
  return bitmap;
}

TEST(EncodedImageTest, EncodesPngAndJpegThatAnotherDecoderReads) {
  EncodedImage png(twoByOne(), EncodedImage::Format::png());
  EXPECT_EQ(png.mimeType, "image/png");
  EXPECT_EQ(png.widthPx, 2);
  EXPECT_EQ(png.heightPx, 1);
  ASSERT_GE(png.bytes.data.size(), 8u);
  EXPECT_EQ(std::string(png.bytes.data.begin(), png.bytes.data.begin() + 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(magick(png.bytes.data, "-format '%m %w %h' info:"), "PNG 2 1");
  // The output has zero bytes, so the expected string needs its length of 6; a plain literal would
  // end at the first one. It reads 0,0,255 for blue and then 100,200,0, which would show swapped
  // channels.
  EXPECT_EQ(magick(png.bytes.data, "-depth 8 rgb:-"), std::string("\0\0\xff\x64\xc8\0", 6));

  EncodedImage jpeg(twoByOne(), EncodedImage::Format::jpeg(0.85));
  EXPECT_EQ(jpeg.mimeType, "image/jpeg");
  // JPEG is lossy, so only format and size are compared here, not pixel values.
  EXPECT_EQ(magick(jpeg.bytes.data, "-format '%m %w %h' info:"), "JPEG 2 1");

  for (const EncodedImage& image : {png, jpeg}) {
    Bitmap back = image.makeBitmap();
    EXPECT_EQ(back.widthPx, 2u);
    EXPECT_EQ(back.heightPx, 1u);
  }
}

TEST(EncodedImageTest, CodingFailuresCarryTheirTexts) {
  EncodedImage broken;
  // The fields are set by hand because the encoding constructor could not produce bytes that fail
  // to decode.
  broken.bytes.data = {'a', 'b', 'c'};
  broken.mimeType = "image/png";
  try {
    broken.makeBitmap();
    ADD_FAILURE() << "abc decoded";
  } catch (const ImageCodingError& e) {
    EXPECT_EQ(e.name(), "ImageCodingError");
    EXPECT_EQ(e.message(), "The image/png bytes do not decode");
  }
  Bitmap empty;  // 0x0: nothing to encode
  // Width 3 with height 0 shows that the message reports the bitmap's own numbers, even when they
  // describe no picture.
  empty.widthPx = 3;
  try {
    EncodedImage(empty, EncodedImage::Format::jpeg(0.5));
    ADD_FAILURE() << "an empty bitmap encoded";
  } catch (const ImageCodingError& e) {
    EXPECT_EQ(e.message(), "Encoding a 3\u00d70 image as public.jpeg failed");
  }
}

TEST(EncodedImageTest, TravelsAsAnInstanceValueTakenAsSent) {
  EncodedImage image;
  image.bytes.data = {1, 2, 3};
  image.mimeType = "image/png";
  image.widthPx = 2;
  image.heightPx = 1;
  // Written as the bridge writes: "/" not escaped.
  const std::string json = platform::json::toJSON(image, {.output = {.escapeSlashes = false}});
  // "AQID" is the base64 form of the bytes 1, 2, 3.
  EXPECT_EQ(json, R"(["$$tellaric:EncodedImage",{"bytes":["$$tellaric:bytes","AQID"],)"
                  R"("mimeType":"image/png","widthPx":2,"heightPx":1}])");
  // The size disagrees with the bytes, which are not even a picture: read as sent.
  EncodedImage back = platform::json::fromJSON<EncodedImage>(
      R"(["$$tellaric:EncodedImage",{"bytes":["$$tellaric:bytes","AQID"],)"
      R"("mimeType":"image/png","widthPx":640,"heightPx":1}])");
  EXPECT_EQ(back.bytes.data, image.bytes.data);
  EXPECT_EQ(back.widthPx, 640);
  // One base64 character carries 6 bits, less than a byte, so "A" cannot be decoded.
  EXPECT_THROW(platform::json::fromJSON<EncodedImage>(
                   R"(["$$tellaric:EncodedImage",{"bytes":["$$tellaric:bytes","A"],)"
                   R"("mimeType":"image/png","widthPx":1,"heightPx":1}])"),
               platform::json::Error);
  EXPECT_THROW(platform::json::fromJSON<EncodedImage>(R"(["$$tellaric:SurfaceHandle",{}])"),
               platform::json::Error);
}

}  // namespace
}  // namespace halvard::surfaces
