// Text recognition on Tesseract 5: the lines of a gray image, each with its string, its box and
// the box of any character range, in the image's normalised coordinates.
#pragma once

#include <platform/text/Text.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::vision {

class VisionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// 8-bit gray pixels, row after row with no gap between rows.
struct GrayPixels {
  const uint8_t* data = nullptr;
  int64_t width = 0;
  int64_t height = 0;
};

// A box in normalised image coordinates: 0 to 1 on both axes, origin at the bottom left.
struct NormalizedBox {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const NormalizedBox&, const NormalizedBox&) = default;
};

// fast: the image at its own scale; accurate: an enlargement, slower and surer on small text.
enum class RecognitionLevel { fast, accurate };

// One recognised line: its string and the boxes of its characters.
class RecognizedText {
 public:
  RecognizedText(std::string string, std::vector<std::optional<NormalizedBox>> characterBoxes);

  const std::string& string() const { return string_; }
  // The union of the boxes of the range's characters; none when none of them has a box (spaces
  // have none) or the range lies outside the string.
  std::optional<NormalizedBox> boundingBox(text::CharacterRange range) const;

 private:
  std::string string_;
  std::vector<std::optional<NormalizedBox>> boxes_;  // one per character
};

struct TextObservation {
  RecognizedText text;
  NormalizedBox boundingBox;
};

// While one is open, the engines of finished reads stay started for the reads to come (one is
// kept in any case): a run of many reads on changing threads, a scan, holds one.
class RecognitionSession {
 public:
  RecognitionSession();
  ~RecognitionSession();
  RecognitionSession(const RecognitionSession&) = delete;
  RecognitionSession& operator=(const RecognitionSession&) = delete;
};

// Lines in the engine's order. Engines are shared by every thread, one read at a time each, and
// made when every engine is busy, with dictionaries off and one OpenMP thread; an engine that
// cannot start throws VisionError, a read that fails gives no lines. Pixels that one of the
// latest reads at the same level read (byte for byte, the same size) get that read's answer again
// without the engine.
std::vector<TextObservation> recognizeText(const GrayPixels& image, RecognitionLevel level);
// The same, telling a read that fails (none) from one that finds nothing (no lines).
std::optional<std::vector<TextObservation>> tryRecognizeText(const GrayPixels& image,
                                                             RecognitionLevel level);

}  // namespace platform::vision
