// FaceLandmarks: the faces of a gray image with the points of their mouths, by dlib's frontal
// face detector and its 68-point shape model (libdlib-data).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/vision/TextRecognition.h"

namespace platform::vision {

// A point in a face box's own normalised coordinates: 0 to 1 across the box, y from its bottom.
struct NormalizedPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const NormalizedPoint&, const NormalizedPoint&) = default;
};

struct FaceLandmarksObservation {
  NormalizedBox boundingBox;  // in the image's normalised coordinates
  // The eight inner-lip points (60 to 67 of the 68-point model), in the box's coordinates.
  std::vector<NormalizedPoint> innerLips;
};

// The shape model is read once per process, on first use, and shared (read-only) by every
// thread; each calling thread has a detector of its own. Thread-safe.
class FaceLandmarkDetector {
 public:
  static constexpr const char* kDefaultModelPath =
      "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";

  // The detector over the model at `modelPath`, loaded at most once per path. Throws
  // VisionError when the model cannot be read.
  static std::shared_ptr<const FaceLandmarkDetector> shared(
      const std::string& modelPath = kDefaultModelPath);

  // The faces found, largest first. An image smaller than 2 x 2 has none.
  std::vector<FaceLandmarksObservation> detect(const GrayPixels& image) const;

  ~FaceLandmarkDetector();

 private:
  struct Model;
  explicit FaceLandmarkDetector(std::unique_ptr<Model> model);
  std::unique_ptr<Model> model_;
};

}  // namespace platform::vision
