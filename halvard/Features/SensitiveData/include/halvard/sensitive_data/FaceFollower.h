// FaceFollower: the scan's face sightings and face searches, and the following of every sighted
// face frame by frame over the video in pieces on up to three workers, with its counters.
#pragma once

#include <halvard/sensitive_data/ChangeTimeline.h>
#include <halvard/sensitive_data/FaceFinding.h>
#include <halvard/sensitive_data/Scanner.h>
#include <halvard/sensitive_data/TextReading.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace halvard::sensitive_data {

class FaceFollower {
 public:
  struct Sighting {
    int64_t timeMs = 0;
    geometry::Rectangle rect;
  };
  struct FaceSearchRecord {
    int64_t timeMs = 0;
    geometry::Rectangle region;
    std::vector<geometry::Rectangle> faces;
  };

  // Refers to the scanner, the observations (in time order) and the timeline, which must outlive
  // it; keeps the sampled times (ascending). Decodes nothing and never fails.
  FaceFollower(Scanner& scanner, const std::vector<Observation>& observations,
               const ChangeTimeline& timeline, std::vector<int64_t> sampledTimesMs);

  // The followed faces (in no fixed order), or none at once without sightings, through the
  // process's face search.
  std::vector<FaceTrack> follow();
  // Follows the faces of every piece (15 s, or a sixth of a video of 90 s or more) that holds a
  // sighting, on min(pieces, 3) workers; the tracks in the order the pieces finished.
  std::vector<FaceTrack> followPieces();
  // The tracks of one piece [startMs, endMs).
  std::vector<FaceTrack> followPiece(int64_t startMs, int64_t endMs);

  // The page's vertical move under the rectangle from one time to another (negated backwards),
  // none when a sample in between is a whole-frame change or did not measure its stripe.
  std::optional<double> scrollDy(const geometry::Rectangle& rect, double fromMs, double toMs) const;
  // The first sampled time at or after a time.
  std::optional<int64_t> sampleTime(int64_t atOrAfterMs) const;

  Scanner& scanner() const { return scanner_; }
  const std::vector<Observation>& observations() const { return observations_; }
  const ChangeTimeline& timeline() const { return timeline_; }
  const std::vector<int64_t>& sampledTimesMs() const { return sampledTimesMs_; }
  const std::vector<Sighting>& sightings() const { return sightings_; }
  const std::vector<FaceSearchRecord>& searches() const { return searches_; }

  // Added to by the face search's workers; read after follow() has returned.
  std::atomic<int64_t> decodedFrames{0};
  std::atomic<int64_t> followedFrames{0};

 private:
  Scanner& scanner_;
  const std::vector<Observation>& observations_;
  const ChangeTimeline& timeline_;
  const std::vector<int64_t> sampledTimesMs_;
  std::vector<Sighting> sightings_;
  std::vector<FaceSearchRecord> searches_;
};

}  // namespace halvard::sensitive_data
