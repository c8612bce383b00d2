// Face finding for a scan: the process-wide face search (finding faces in a region that is
// read, confirming them at an edge, following them over the video, carrying them along the
// scroll and planning their steady covers), its photo-like regions, region cache and counters.
#pragma once

#include <halvard/geometry/Rectangle.h>
#include <halvard/sensitive_data/ChangeTimeline.h>
#include <halvard/sensitive_data/GrayImage.h>
#include <halvard/sensitive_data/PicoCascade.h>
#include <halvard/sensitive_data/TextReading.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::vision {
class FaceRectangleDetector;
}

namespace halvard::sensitive_data {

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

// The faces found in each region searched so far, by the region's place and look; process-wide,
// entries are never removed. Looked up and stored under `lock`, never held across a search.
struct FaceSearchCache {
  std::mutex lock;
  std::unordered_map<int64_t, std::vector<geometry::Rectangle>> facesByLook;
  // A hash of the image's origin (truncated), size and the coarse sums of its whole 8 × 8
  // blocks (every second row and column).
  static int64_t key(const GrayImage& image);
};
FaceSearchCache& faceSearchCache();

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

// The face search of a scan: photo-like regions proposed by the cascade and confirmed by a face
// rectangle detector (the process's Haar cascade unless another is given), faces followed by
// their templates, carried along the scroll and covered by steady squares.
class VisionFaceSearch : public FaceSearch {
 public:
  explicit VisionFaceSearch(std::shared_ptr<const platform::vision::FaceRectangleDetector> faces);
  std::vector<Finding> findFaces(const GrayImage& image, const PicoCascade& cascade) const override;
  std::vector<geometry::Rectangle> visionFaces(const GrayImage& image) const override;
  std::vector<FaceTrack> follow(FaceFollower& follower) const override;
  FaceTrack carriedAlongScroll(const FaceTrack& track, const std::vector<ScrollStep>& steps,
                               const geometry::Rectangle& frameRect) const override;
  std::vector<FaceCoverKeyframe> steadyFaceCover(
      const FaceTrack& track, const std::vector<ScrollStep>& steps) const override;

 private:
  std::shared_ptr<const platform::vision::FaceRectangleDetector> faces_;
};

// The photo-like regions of an image (32-pixel tiles with at least 7 well-filled bins of 32, joined
// by edges, grown by a tile and clipped to the image), in frame pixels.
std::vector<geometry::Rectangle> photoRegions(const GrayImage& image);
// Whether the cascade finds a face window of 36 pixels or more in the image enlarged 3 times.
bool isFaceProposed(const GrayImage& image, const PicoCascade& cascade);
// The square cover of a face rectangle: 1.25 × its larger side, on the same centre.
geometry::Rectangle faceCover(const geometry::Rectangle& face);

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

// The process's face search (a VisionFaceSearch over the Haar cascade unless replaced; null puts
// that back). Replace it only while no scan runs.
const FaceSearch& faceSearch();
void setFaceSearch(std::shared_ptr<const FaceSearch> search);

std::vector<Finding> findFaces(const GrayImage& image, const PicoCascade& cascade);
std::vector<geometry::Rectangle> visionFaces(const GrayImage& image);

}  // namespace halvard::sensitive_data
