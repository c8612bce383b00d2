// Text reading of a settled band: recognition at two levels, the quick candidate test, custom
// phrase rules, findings with covers fitted to the ink, and the reading of one region.
#pragma once

#include <halvard/geometry/Rectangle.h>
#include <halvard/sensitive_data/GrayImage.h>
#include <halvard/sensitive_data/SensitivePatterns.h>

#include <platform/vision/TextRecognition.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace halvard::sensitive_data {

using platform::vision::RecognitionLevel;

// One detector hit (or face) with its cover rectangle in frame pixels.
struct Finding {
  std::string kind;
  std::string text;
  std::string key;
  geometry::Rectangle rect;
  friend bool operator==(const Finding&, const Finding&) = default;
};

// Maps a rectangle in an image's normalised coordinates (origin bottom left) to frame pixels.
struct FrameMapping {
  geometry::Point originPx;
  double widthPx = 0;
  double heightPx = 0;
  geometry::Rectangle operator()(const geometry::Rectangle& normalized) const;
};

// A line as the recognizer gave it.
struct TextLine {
  platform::vision::RecognizedText text;
  geometry::Rectangle rect;
  FrameMapping toFrame;
};

// A line of text as read, with its folded key.
struct RecognizedLine {
  std::string text;
  std::string key;
  geometry::Rectangle rect;
};

// Time and pixels spent at the accurate level by region reading, for the whole process.
struct AccurateTierStats {
  std::mutex lock;
  double seconds = 0;
  int64_t pixels = 0;
};
AccurateTierStats& accurateTierStats();

// The lines of the image in frame pixels. A read that fails gives no lines; an engine that
// cannot start throws platform::vision::VisionError, so a scan never takes it for a blank.
std::vector<TextLine> recognizeText(const GrayImage& image, RecognitionLevel level);

bool isSensitiveCandidate(const std::string& text);
// A rule of kind "custom", priority 0, matching the phrase's words literally, in any case,
// together or apart by white space, with no letter or number right before or after.
PatternRule customPhraseRule(const std::string& phrase);
std::vector<std::string> customPhraseCandidateKeys(const std::vector<std::string>& phrases);
// The range widened to the whole word (no white space) around it.
platform::text::CharacterRange wordRange(platform::text::CharacterRange range,
                                         const platform::text::Text& text);
std::vector<Finding> findSensitiveData(const TextLine& line, const GrayImage& image);

// The box fitted to the ink of its text in the image, or widened by a margin when the pixels do
// not support a fit.
geometry::Rectangle snapToInk(const geometry::Rectangle& box, const geometry::Rectangle& lineRect,
                              const GrayImage& image, bool canGrow);

// One read of one region, as the scanner stores it.
struct Observation {
  int64_t timeMs = 0;
  geometry::Rectangle region;
  geometry::Rectangle faceRegion = geometry::Rectangle::null();  // null: no face search
  std::vector<RecognizedLine> lines;
  std::vector<Finding> findings;
  int64_t firstTile = 0;
  std::vector<uint8_t> tileSignatures;
};

struct RegionReading {
  std::vector<RecognizedLine> lines;
  std::vector<Finding> findings;
};
RegionReading readRegion(const GrayImage& image, const std::optional<GrayImage>& faceImage);

}  // namespace halvard::sensitive_data
