// FollowedFace: one face followed from frame to frame by a template of mean-brightness cells
// cut from a half-resolution frame and found again by normalised cross-correlation; HalfFrame:
// a frame reduced to half resolution and its brightness.
#pragma once

#include <halvard/geometry/Rectangle.h>
#include <halvard/sensitive_data/FaceFinding.h>

#include <platform/media/PixelBuffer.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace halvard::sensitive_data {

// An immutable half-resolution brightness frame, shared by the faces of one worker.
struct HalfFrame {
  double timeMs = 0;
  int64_t halfWidth = 0;
  int64_t halfHeight = 0;
  std::vector<uint8_t> pixels;  // halfWidth per row, rows from the top
};

// Each pixel the rounded mean of a 2 × 2 block of the luma plane (plane 0); an odd last row or
// column is not used, and rows the plane does not hold stay 0.
HalfFrame makeHalfFrame(const platform::media::PixelBuffer& image, double timeMs, int64_t widthPx,
                        int64_t heightPx);
HalfFrame makeHalfFrame(const uint8_t* luma, int64_t rowBytes, double timeMs, int64_t widthPx,
                        int64_t heightPx);

struct FaceMotion {
  double dx = 0;
  double dy = 0;
  double length() const;
};

// Owned by the one worker that follows its piece of the video; takes no lock. Rectangles and
// points are full-resolution frame pixels, times ms of video time, velocities px per ms.
class FollowedFace {
 public:
  // Cells of a template: half-open column and row ranges.
  struct Part {
    int64_t columnsBegin = 0, columnsEnd = 0;
    int64_t rowsBegin = 0, rowsEnd = 0;
    friend bool operator==(const Part&, const Part&) = default;
  };
  struct Template {
    int64_t unitPx = 1;
    std::vector<float> cells;  // row by row, mean 0, sum of squares 1
    int64_t width = 0;
    int64_t height = 0;
    FaceMotion offset;  // from the rectangle's origin to the template's, full-resolution pixels
    float deviation = 0;
  };
  struct Match {
    geometry::Rectangle rect;
    float score = 0;
  };

  // A face at a sighting, or none when no template can be taken there.
  static std::optional<FollowedFace> atSighting(const geometry::Rectangle& rect,
                                                const HalfFrame& frame, int64_t halfWidth,
                                                int64_t halfHeight);
  // A new face continuing another: its place, motion and looks, a path of its anchor point now
  // and no boxes.
  static FollowedFace continuing(const FollowedFace& other);

  // Finds the face in the frame (scrollDy: the page's vertical move since timeMs, when known)
  // and moves it there; false leaves it unchanged.
  bool follow(const HalfFrame& frame, std::optional<double> scrollDy);
  // Records it unmoved at a time.
  void hold(double atMs, int64_t unchangedUpToMs);
  // Moves it onto a sighting (the path does not jump) and retakes its look there.
  void reanchor(const geometry::Rectangle& rect, const HalfFrame& frame);
  // Finds a lost face again near its last place with its sighting look.
  bool revive(const HalfFrame& frame);
  // Whether the sighting look is still found in place.
  bool looksAsWhenSeen(const HalfFrame& frame);
  // The start and the path (decreasing time) of the face's motion carried back before timeMs.
  std::pair<double, std::vector<FaceTrack::PathPoint>> extrapolateBack(
      const geometry::Rectangle& frameRect) const;
  // The rectangle at a time along `before` then the path; none before the first point (1 ms).
  std::optional<geometry::Rectangle> rectAt(double timeMs,
                                            const std::vector<FaceTrack::PathPoint>& before) const;
  geometry::Point anchor() const;

  // The template search of one part; public for tests.
  std::optional<Match> search(const Part& part, const HalfFrame& frame, double elapsedMs,
                              int64_t slackX, int64_t slackY, bool isUniqueOnly,
                              std::optional<float> minScore,
                              std::optional<FaceMotion> displacement) const;
  std::vector<Part> visibleParts() const;
  // The parabola's peak between the scores either side of the best, within half a cell.
  static double subCellStep(float left, float best, float right);
  bool takeTemplate(const HalfFrame& frame);
  Part whole() const { return {0, look.width, 0, look.height}; }

  geometry::Rectangle rect;
  FaceMotion velocity;
  bool isVelocityKnown = false;
  double timeMs = 0;
  double lastFoundMs = 0;
  std::vector<FaceTrack::PathPoint> path;
  std::vector<FaceTrack::Box> boxes;
  FaceMotion pathOffset;
  bool isLookChangedSinceSighting = false;
  int64_t unchangedUpToMs = 0;
  int64_t halfWidth = 0;
  int64_t halfHeight = 0;
  Template look;  // the current template
  std::optional<Template> sightingLook;
  int64_t sightingCount = 1;
  int64_t missesSinceSighting = 0;

 private:
  bool isMoving() const { return velocity.length() >= 0.03; }
};

}  // namespace halvard::sensitive_data
