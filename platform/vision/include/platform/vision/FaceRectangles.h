// FaceRectangles: the faces of a gray image as rectangles, from OpenCV's Haar cascade
// (opencv-data) or, for unit tests, from drawn marker squares (ScriptedFaceRectangles).
#pragma once

#include <platform/vision/TextRecognition.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::vision {

// Finds faces in gray images. Thread-safe: any number of threads may ask at once.
class FaceRectangleDetector {
 public:
  virtual ~FaceRectangleDetector() = default;
  // The faces as boxes in the image's normalised coordinates (origin at the bottom left), larger
  // first, then top to bottom and left to right; none when the request failed.
  virtual std::optional<std::vector<NormalizedBox>> detect(const GrayPixels& image) const = 0;
};

// OpenCV's CascadeClassifier over a Haar cascade file: the file is read once per detector, and
// each calling thread builds a classifier of its own from it on its first request. Fixed
// parameters: scale 1.1, 3 neighbours, 24-pixel smallest face. A missing or unreadable cascade
// makes every request fail.
class HaarFaceRectangles : public FaceRectangleDetector {
 public:
  static constexpr const char* kDefaultCascadePath =
      "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";

  explicit HaarFaceRectangles(std::string cascadePath = kDefaultCascadePath);
  ~HaarFaceRectangles() override;
  std::optional<std::vector<NormalizedBox>> detect(const GrayPixels& image) const override;

  // The process's detector over the default cascade, made on first use.
  static std::shared_ptr<const HaarFaceRectangles> shared();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A deterministic stand-in: every marker is a face. A marker is a filled rectangle of near-black
// pixels (all below 16) of at least 8 × 8, framed by a 2-pixel ring of bright ones (all above
// 200); an empty image fails.
class ScriptedFaceRectangles : public FaceRectangleDetector {
 public:
  static constexpr uint8_t kMarkerBelow = 16;
  static constexpr uint8_t kRingAbove = 200;
  static constexpr int64_t kMarkerMinPx = 8;
  static constexpr int64_t kRingPx = 2;
  std::optional<std::vector<NormalizedBox>> detect(const GrayPixels& image) const override;
};

// Boxes of (x, y, width, height) in pixels of an image rows-from-the-top, normalised with the
// origin at the bottom left, larger first, then top to bottom and left to right.
struct PixelBox {
  int64_t x = 0, y = 0, width = 0, height = 0;
};
std::vector<NormalizedBox> normalizedFaceBoxes(std::vector<PixelBox> boxes, int64_t imageWidth,
                                               int64_t imageHeight);

// Resizes 8-bit gray pixels to width × height with cubic interpolation, into `into` (width
// bytes per row).
void resizeGrayCubic(const GrayPixels& image, int64_t width, int64_t height, uint8_t* into);

}  // namespace platform::vision
