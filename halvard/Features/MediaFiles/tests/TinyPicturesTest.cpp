// Frames of the smallest movies and thumbnails of the smallest images, every size from 1x1 to
// 16x16 (made by make-tiny-pictures.sh): the scaler, the turn and the encoders keep to their
// pictures' memory (the AddressSanitizer tree checks every byte of it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <halvard/imaging/ImageThumbnail.h>
#include <halvard/media_files/MediaFiles.h>
#include <halvard/surfaces/EncodedImage.h>

namespace halvard::media_files {
namespace {

std::string picture(const std::string& name) {
  const char* binary = std::getenv("TESSERINE_BINARY_DIR");
  return std::string(binary != nullptr ? binary : ".") + "/fixtures/tiny-pictures/" + name;
}

std::string size(int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

TEST(TinyPictures, FramesOfEverySizeAreWholePictures) {
  for (int width = 1; width <= 16; ++width) {
    for (int height = 1; height <= 16; ++height) {
      const std::string movie = picture("movie-" + size(width, height) + ".mp4");
      const surfaces::EncodedImage frame = MediaFiles::getVideoFrame(movie, 0, height);
      EXPECT_EQ(size(frame.widthPx, frame.heightPx), size(width, height)) << movie;
      EXPECT_EQ(frame.makeBitmap().widthPx, static_cast<std::uint32_t>(width)) << movie;
    }
  }
  // Scaled down to every height, one pixel wide and tall included.
  for (int height = 1; height <= 16; ++height) {
    const surfaces::EncodedImage frame =
        MediaFiles::getVideoFrame(picture("movie-16x16.mp4"), 0, height);
    EXPECT_EQ(size(frame.widthPx, frame.heightPx), size(height, height));
  }
}

TEST(TinyPictures, ThumbnailsOfEverySizeAreWholePictures) {
  for (int width = 1; width <= 16; ++width) {
    for (int height = 1; height <= 16; ++height) {
      const std::string image = picture("image-" + size(width, height) + ".png");
      const imaging::Thumbnail thumbnail = imaging::ImageThumbnail::make(image, width);
      const surfaces::EncodedImage encoded(thumbnail.image,
                                           surfaces::EncodedImage::Format::jpeg(0.85));
      EXPECT_EQ(size(encoded.widthPx, encoded.heightPx), size(width, height)) << image;
    }
    for (const char* kind : {".jpg", ".gif"}) {
      const std::string image = picture("image-" + size(width, width) + kind);
      const imaging::Thumbnail thumbnail = imaging::ImageThumbnail::make(image, 1);
      const surfaces::EncodedImage encoded(thumbnail.image, surfaces::EncodedImage::Format::png());
      EXPECT_EQ(size(encoded.widthPx, encoded.heightPx), size(1, 1)) << image;
    }
  }
}

}  // namespace
}  // namespace halvard::media_files
