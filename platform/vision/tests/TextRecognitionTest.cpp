#include <platform/vision/TextRecognition.h>

#include <gtest/gtest.h>

#include <thread>

#include "RenderedText.h"

using namespace platform::vision;

namespace {

GrayPixels pixelsOf(const sensitive_data_test::GrayPage& page) {
  return GrayPixels{page.pixels.data(), page.width, page.height};
}

}  // namespace

// Rendered lines read back at both levels and both polarities, with boxes over their own ink.
TEST(TextRecognition, ReadsRenderedLinesWithCharacterBoxes) {
  for (bool lightOnDark : {false, true}) {
    const auto page = sensitive_data_test::renderText({"user@example.com 4111 1111"}, 700, 80, 28,
                                                      lightOnDark, 20, 12);
    for (RecognitionLevel level : {RecognitionLevel::fast, RecognitionLevel::accurate}) {
      const auto lines = recognizeText(pixelsOf(page), level);
      ASSERT_EQ(lines.size(), 1u) << lightOnDark;
      const TextObservation& line = lines[0];
      EXPECT_EQ(line.text.string(), "user@example.com 4111 1111") << lightOnDark;
      // The line box lies inside the image, around the text's rows (y from the bottom).
      EXPECT_GT(line.boundingBox.x, 0.0);
      EXPECT_LT(line.boundingBox.x, 0.1);
      EXPECT_GT(line.boundingBox.height, 0.2);
      EXPECT_LT(line.boundingBox.height, 0.7);
      const auto word = line.text.boundingBox({0, 16});
      const auto digits = line.text.boundingBox({17, 21});
      ASSERT_TRUE(word && digits);
      EXPECT_LT(word->x + word->width, digits->x);    // the word ends before the digits start
      EXPECT_FALSE(line.text.boundingBox({16, 17}));  // a space has no box
      EXPECT_FALSE(line.text.boundingBox({40, 41}));
    }
  }
}

TEST(TextRecognition, BlankImageGivesNoLinesOnEveryThread) {
  std::vector<uint8_t> blank(200 * 60, 255);
  const GrayPixels image{blank.data(), 200, 60};
  EXPECT_TRUE(recognizeText(image, RecognitionLevel::fast).empty());
  std::thread other([&] { EXPECT_TRUE(recognizeText(image, RecognitionLevel::accurate).empty()); });
  other.join();
  EXPECT_TRUE(recognizeText(GrayPixels{}, RecognitionLevel::fast).empty());
}

// Pixels read before, or being read on another thread, get the same answer; pixels of the same
// size that differ get their own.
TEST(TextRecognition, RepeatedPixelsGetTheirOwnAnswerOnEveryThread) {
  const auto com = sensitive_data_test::renderText({"user@example.com"}, 400, 60, 28);
  const auto org = sensitive_data_test::renderText({"user@example.org"}, 400, 60, 28);
  std::vector<std::string> texts(8);
  std::vector<std::thread> readers;
  for (size_t i = 0; i < texts.size(); ++i) {
    readers.emplace_back([&, i] {
      const auto& page = i % 2 ? org : com;
      const auto lines = recognizeText(pixelsOf(page), RecognitionLevel::fast);
      texts[i] = lines.size() == 1 ? lines[0].text.string() : "";
    });
  }
  for (std::thread& t : readers) t.join();
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(texts[i], i % 2 ? "user@example.org" : "user@example.com") << i;
  }
  const auto again = recognizeText(pixelsOf(com), RecognitionLevel::accurate);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].text.string(), "user@example.com");
}

// Pixels the engine cannot read (a column taller than Leptonica's images may be), asked for by
// several threads at once: the thread that reads them and every thread that waits for its read
// get the failure, and none is left waiting.
TEST(TextRecognition, ReadsOfPixelsThatFailEndOnEveryThread) {
  std::vector<uint8_t> column(2000000, 255);
  const GrayPixels image{column.data(), 1, int64_t(column.size())};
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> readers;
    std::vector<int> failed(6, 0);
    for (size_t i = 0; i < failed.size(); ++i) {
      readers.emplace_back(
          [&, i] { failed[i] = !tryRecognizeText(image, RecognitionLevel::fast).has_value(); });
    }
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(failed, std::vector<int>(6, 1)) << round;
  }
}

TEST(TextRecognition, EngineThatCannotStartIsAnError) {
  // A fresh process, so that no engine of this one is reused.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("TESSDATA_PREFIX", "/nonexistent", 1);
        std::vector<uint8_t> blank(64 * 64, 255);
        try {
          recognizeText({blank.data(), 64, 64}, RecognitionLevel::fast);
        } catch (const VisionError&) {
          std::exit(3);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "");
}
