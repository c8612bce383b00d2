/*
 * Finds faces with dlib and places the inner-lip points of each in coordinates relative to its
 * box. shared hands out one detector per model path from a map that lives as long as the process.
 * detect copies the gray pixels into a dlib image, takes boxes from the thread's own face
 * detector, and runs the shared shape model on each box, largest first.
 */
#include "platform/vision/FaceLandmarks.h"

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/serialize.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace platform::vision {

namespace {
// The inner lips of the 68-point model.
constexpr unsigned long kInnerLipsFirst = 60;
constexpr unsigned long kInnerLipsLast = 67;
}  // namespace

struct FaceLandmarkDetector::Model {
  dlib::shape_predictor predictor;
};

FaceLandmarkDetector::FaceLandmarkDetector(std::unique_ptr<Model> model)
    : model_(std::move(model)) {}

FaceLandmarkDetector::~FaceLandmarkDetector() = default;

std::shared_ptr<const FaceLandmarkDetector> FaceLandmarkDetector::shared(
    const std::string& modelPath) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const FaceLandmarkDetector>> loaded;
  // Held through the load as well, so two threads asking for the same path cannot both read the
  // model; callers for other paths wait too. A failed load throws before anything is stored, so a
  // later call tries again.
  std::lock_guard lock(mutex);
  if (auto it = loaded.find(modelPath); it != loaded.end()) return it->second;
  auto model = std::make_unique<Model>();
  try {
    dlib::deserialize(modelPath) >> model->predictor;
  } catch (const std::exception& error) {
    throw VisionError("the face landmark model " + modelPath + " cannot be read: " + error.what());
  }
  // Guarantees that the part indexes 60 to 67 used in detect exist.
  if (model->predictor.num_parts() != 68) {
    throw VisionError("the face landmark model " + modelPath + " does not have 68 points");
  }
  // The constructor is private, out of reach of std::make_shared.
  std::shared_ptr<const FaceLandmarkDetector> detector(new FaceLandmarkDetector(std::move(model)));
  loaded.emplace(modelPath, detector);
  return detector;
}

std::vector<FaceLandmarksObservation> FaceLandmarkDetector::detect(const GrayPixels& image) const {
  std::vector<FaceLandmarksObservation> faces;
  if (!image.data || image.width < 2 || image.height < 2) return faces;
  // The detector keeps scratch state while it scans: one per thread.
  thread_local dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
  dlib::array2d<unsigned char> pixels(image.height, image.width);
  for (int64_t y = 0; y < image.height; ++y) {
    std::copy_n(image.data + y * image.width, image.width, &pixels[y][0]);
  }
  std::vector<dlib::rectangle> boxes = detector(pixels);
  std::stable_sort(boxes.begin(), boxes.end(),
                   [](const auto& a, const auto& b) { return a.area() > b.area(); });
  const double w = static_cast<double>(image.width), h = static_cast<double>(image.height);
  for (const dlib::rectangle& box : boxes) {
    const dlib::full_object_detection shape = model_->predictor(pixels, box);
    const double left = box.left(), top = box.top();
    // At least 1, because both are divisors below.
    const double bw = std::max<double>(box.width(), 1), bh = std::max<double>(box.height(), 1);
    FaceLandmarksObservation face;
    // dlib counts y downwards, so the bottom edge becomes the origin: in an image 100 high, a box
    // with top 20 and height 30 gets y = 1 - 50/100 = 0.5.
    face.boundingBox = {left / w, 1.0 - (top + bh) / h, bw / w, bh / h};
    for (unsigned long i = kInnerLipsFirst; i <= kInnerLipsLast; ++i) {
      const dlib::point p = shape.part(i);
      // Not clamped: a point that the model places outside the box falls below 0 or above 1.
      face.innerLips.push_back({(p.x() - left) / bw, 1.0 - (p.y() - top) / bh});
    }
    faces.push_back(std::move(face));
  }
  return faces;
}

}  // namespace platform::vision
