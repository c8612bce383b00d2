// Face finding and following for a scan: the loaded cascade, the process-wide face search
// (finding faces in a region that is read, confirming them at an edge, following them over the
// video, carrying them along the scroll and planning their steady covers) and its counters.
// Until faces are found on Linux, the one face search (NoFaceSearch) finds and follows none.
#pragma once

#include <halvard/geometry/Rectangle.h>
#include <halvard/sensitive_data/ChangeTimeline.h>
#include <halvard/sensitive_data/GrayImage.h>
#include <halvard/sensitive_data/TextReading.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace halvard::sensitive_data {

struct PicoCascade {
  int32_t depth = 0;
  int32_t treeCount = 0;
  std::vector<int8_t> nodeTests;  // 4 per node
  std::vector<float> leafValues;
  std::vector<float> thresholds;
};

// One face followed over the video (times in ms of video time, places in frame pixels).
struct FaceTrack {
  struct PathPoint {
    double timeMs = 0;
    geometry::Point point;
  };
  struct Box {
    double timeMs = 0;
    geometry::Rectangle rect;
  };
  double startMs = 0;
  double endMs = 0;
  std::vector<PathPoint> path;
  std::vector<Box> boxes;  // in time order
  bool isLostAtStart = false;
  bool isLostAtEnd = false;
};

// A face cover rectangle from timeMs until the next one's time.
struct FaceCoverKeyframe {
  double timeMs = 0;
  geometry::Rectangle rect;
};

// One non-whole-screen change sample of a stripe: its time and the content's vertical move in
// pixels (positive downward), none when the sample measured no shift there.
struct ScrollStep {
  double timeMs = 0;
  std::optional<double> dy;
  friend bool operator==(const ScrollStep&, const ScrollStep&) = default;
};

// The steps of stripe 0..7 over the timeline, in its order.
std::vector<ScrollStep> scrollSteps(int64_t stripe, const ChangeTimeline& timeline);

// The process-wide face-search counters; added to under `lock`, never reset.
struct FaceSearchStats {
  std::mutex lock;
  int64_t visionCalls = 0;
  double visionSeconds = 0;
  double picoSeconds = 0;
  int64_t searchedRegions = 0;
  int64_t reusedRegions = 0;
};
FaceSearchStats& faceSearchStats();

class FaceFollower;

// What a scan asks of face finding. Thread-safe: region reading and the edge refiner call it
// from several workers at once.
class FaceSearch {
 public:
  virtual ~FaceSearch() = default;
  // One finding of kind "face" per face in a region that is read, in frame pixels.
  virtual std::vector<Finding> findFaces(const GrayImage& image,
                                         const PicoCascade& cascade) const = 0;
  // The face rectangles confirmed in an image, in frame pixels.
  virtual std::vector<geometry::Rectangle> visionFaces(const GrayImage& image) const = 0;
  // Every face followed from the follower's sightings; each track has at least one box. Adds
  // the frames it decodes and follows to the follower's counters.
  virtual std::vector<FaceTrack> follow(FaceFollower& follower) const = 0;
  // The track continued along its stripe's scroll where it was lost while the page moved.
  virtual FaceTrack carriedAlongScroll(const FaceTrack& track, const std::vector<ScrollStep>& steps,
                                       const geometry::Rectangle& frameRect) const = 0;
  // The face's cover planned frame by frame, in time order; at least one for a track with boxes.
  virtual std::vector<FaceCoverKeyframe> steadyFaceCover(
      const FaceTrack& track, const std::vector<ScrollStep>& steps) const = 0;
};

// The face search that finds, confirms and follows no face and keeps its counters at 0.
class NoFaceSearch : public FaceSearch {
 public:
  std::vector<Finding> findFaces(const GrayImage&, const PicoCascade&) const override { return {}; }
  std::vector<geometry::Rectangle> visionFaces(const GrayImage&) const override { return {}; }
  std::vector<FaceTrack> follow(FaceFollower&) const override { return {}; }
  FaceTrack carriedAlongScroll(const FaceTrack& track, const std::vector<ScrollStep>&,
                               const geometry::Rectangle&) const override {
    return track;
  }
  std::vector<FaceCoverKeyframe> steadyFaceCover(const FaceTrack& track,
                                                 const std::vector<ScrollStep>&) const override;
};

// Reads and parses a cascade file (little-endian: 8 skipped bytes, depth 1 to 8, tree count of
// at least 1, then per tree its node tests, leaf values and threshold, and nothing after).
// Throws SensitiveDataScanError "Cannot read the face cascade at <path>", "Not a pico cascade:
// <path>" (also for a file that ends inside its trees) or "Not a pico cascade (trailing bytes):
// <path>".
PicoCascade loadPicoCascade(const std::string& path);
PicoCascade parsePicoCascade(const std::vector<uint8_t>& bytes, const std::string& path);

// The process's face search (NoFaceSearch unless replaced). Replace it only while no scan runs.
const FaceSearch& faceSearch();
void setFaceSearch(std::shared_ptr<const FaceSearch> search);

std::vector<Finding> findFaces(const GrayImage& image, const PicoCascade& cascade);
std::vector<geometry::Rectangle> visionFaces(const GrayImage& image);

}  // namespace halvard::sensitive_data
