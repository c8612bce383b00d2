#include <halvard/sensitive_data/Options.h>
#include <halvard/sensitive_data/TextReading.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "RenderedText.h"

using halvard::geometry::Point;
using halvard::geometry::Rectangle;
using namespace halvard::sensitive_data;
using platform::text::CharacterRange;
using platform::text::Text;

namespace {

GrayImage imageOf(const sensitive_data_test::GrayPage& page, Point origin = {}) {
  auto image = makeGrayImage(page.pixels.data(), page.width, page.width, page.height,
                             Rectangle(0, 0, double(page.width), double(page.height)));
  image->originPx = origin;
  return *image;
}

}  // namespace

TEST(CandidateTest, Table) {
  customPhraseKeys() = customPhraseCandidateKeys({"Acme Widget"});
  const std::pair<const char*, bool> cases[] = {
      {"Meeting notes for the team", false},
      {"Meeting notes \xC2\xA9 the team", true},
      {"write me at someone", false},
      {"write @ me", true},
      {"call 555 1234 now", true},  // seven digits in two groups
      {"room 123 please", false},
      {"zip 94043 here", true},
      {"price $12345 only", false},
      {"value 12345.6 only", false},
      {"serial 123456 only", false},
      {"a-long-lowercase-run-of-words", false},
      {"a-long-lowerCase-run-of-words", true},
      {"a_long_lowercase_run", true},
      {"abcdefghijklmn1", true},
      {"Abcdefghijklmnop", false},
      {"the acme store", true},  // a phrase word's key
      {"the wodget store", false},
  };
  for (auto [text, candidate] : cases) EXPECT_EQ(isSensitiveCandidate(text), candidate) << text;
  customPhraseKeys().clear();
}

TEST(CustomPhrases, CandidateKeys) {
  using Keys = std::vector<std::string>;
  EXPECT_EQ(customPhraseCandidateKeys({"Acme Widget", "x y", "ab", "Acme"}),
            (Keys{"acme", "w1dget", "xy", "a8", "acme"}));
  EXPECT_EQ(customPhraseCandidateKeys({"- -"}), Keys{});
}

TEST(WordRange, WidensToWholeWords) {
  const Text t("pay 4111x now");
  EXPECT_EQ(wordRange({4, 8}, t), (CharacterRange{4, 9}));
  EXPECT_EQ(wordRange({4, 9}, t), (CharacterRange{4, 9}));
  EXPECT_EQ(wordRange({0, 1}, t), (CharacterRange{0, 3}));
}

TEST(FrameMapping, NormalisedBoxesToFramePixels) {
  const FrameMapping toFrame{Point{100, 50}, 400, 200};
  EXPECT_EQ(toFrame(Rectangle(0, 0, 1, 1)), Rectangle(100, 50, 400, 200));
  EXPECT_EQ(toFrame(Rectangle(0.25, 0.5, 0.5, 0.5)), Rectangle(200, 50, 200, 100));  // top edge
  EXPECT_EQ(toFrame(Rectangle(0, 0, 0.5, 0.25)), Rectangle(100, 200, 200, 50));      // bottom edge
}

namespace {

struct Planted {
  std::string kind;
  std::string text;
};

}  // namespace

// Pages rendered at several sizes and both polarities, read region by region.
TEST(ReadRegion, FindsPlantedItemsWithRectsOverTheirOwnInk) {
  const std::vector<std::string> lines = {"Contact: jane.doe@example.com today",
                                          "Card 4111 1111 1111 1111 expires",
                                          "Nothing sensitive on this line"};
  const Planted planted[] = {{"email", "jane.doe@example.com"}, {"card", "4111 1111 1111 1111"}};
  for (int size : {14, 20, 32}) {
    for (bool lightOnDark : {false, true}) {
      const auto page =
          sensitive_data_test::renderText(lines, 40 * size, 7 * size, size, lightOnDark, 10, 4);
      const GrayImage image = imageOf(page, Point{100, 300});
      const RegionReading reading = readRegion(image, std::nullopt);
      const std::string label = std::to_string(size) + (lightOnDark ? " light" : " dark");
      for (const Planted& item : planted) {
        auto found = std::find_if(reading.findings.begin(), reading.findings.end(),
                                  [&](const Finding& f) { return f.text == item.text; });
        ASSERT_NE(found, reading.findings.end()) << label << " " << item.text;
        EXPECT_EQ(found->kind, item.kind);
        EXPECT_EQ(found->key, foldedKey(item.text));
        EXPECT_GE(found->rect.minX(), 100.0) << label;
        EXPECT_GE(found->rect.minY(), 300.0) << label;
        // Over its own ink: the rect ends before the next word on its line starts.
        const int64_t textRow = int64_t(found->rect.minY() + found->rect.height() / 2 - 300);
        int64_t x = int64_t(found->rect.maxX() - 100);
        int inkAfter = 0;
        const uint8_t ground = image.at(textRow, image.widthPx - 1);
        for (; x < image.widthPx && x < int64_t(found->rect.maxX() - 100) + size / 3; ++x) {
          inkAfter += std::abs(image.at(textRow, x) - ground) > 60 ? 1 : 0;
        }
        EXPECT_EQ(inkAfter, 0) << label << " " << item.text;
      }
      EXPECT_EQ(reading.lines.size() >= 3, true) << label;
    }
  }
}

TEST(ReadRegion, BlankBandReadsNothingAndSpendsNoAccurateRead) {
  std::vector<uint8_t> blank(600 * 80, 235);
  const GrayImage image = *makeGrayImage(blank.data(), 600, 600, 80, Rectangle(0, 0, 600, 80));
  const int64_t pixelsBefore = accurateTierStats().pixels;
  const RegionReading reading = readRegion(image, image);
  EXPECT_TRUE(reading.lines.empty());
  EXPECT_TRUE(reading.findings.empty());
  EXPECT_EQ(accurateTierStats().pixels, pixelsBefore);
}

TEST(ReadRegion, CustomPhrasesAreFound) {
  const std::vector<std::string> phrases{"Project Falcon"};
  customPhraseRules() = {customPhraseRule(phrases[0])};
  customPhraseKeys() = customPhraseCandidateKeys(phrases);
  const auto page = sensitive_data_test::renderText({"Status of project falcon is green"}, 700, 60,
                                                    24, false, 10, 6);
  const RegionReading reading = readRegion(imageOf(page), std::nullopt);
  ASSERT_FALSE(reading.findings.empty());
  EXPECT_EQ(reading.findings[0].kind, "custom");
  EXPECT_EQ(reading.findings[0].text, "project falcon");
  customPhraseRules().clear();
  customPhraseKeys().clear();
}
