// Tracker: turns the scan's observations into tracked items (one per sensitive thing, with its
// start, end, cover keyframes and edge evidence): matching by key and place, motion along the
// measured scroll, start estimates, misses, revivals and their uncovered parts; and, once the
// edges are found, repeated reads of one item and covers along its motion.
#pragma once

#include <halvard/geometry/Rectangle.h>
#include <halvard/sensitive_data/ChangeTimeline.h>
#include <halvard/sensitive_data/Options.h>
#include <halvard/sensitive_data/TextReading.h>
#include <halvard/sensitive_data/Tiles.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace halvard::sensitive_data {

struct Keyframe {
  int64_t timeMs = 0;
  geometry::Rectangle rect;
  friend bool operator==(const Keyframe&, const Keyframe&) = default;
};

struct HeldKeyframe {
  double timeMs = 0;
  geometry::Rectangle rect;
};

// The start lies after absentMs and at or before presentMs.
struct StartEvidence {
  int64_t absentMs = 0;
  int64_t presentMs = 0;
  friend bool operator==(const StartEvidence&, const StartEvidence&) = default;
};

// The end lies after presentMs and at or before absentMs.
struct EndEvidence {
  int64_t presentMs = 0;
  int64_t absentMs = 0;
  friend bool operator==(const EndEvidence&, const EndEvidence&) = default;
};

// An edge at a place that moves with the page (an item scrolled into view, or gone while its cover
// was carried along a shift): the item shows at presentMs in `rect`, and its edge lies between
// presentMs and boundMs (earlier for a start, later for an end).
struct CarriedEdge {
  int64_t presentMs = 0;
  int64_t boundMs = 0;
  geometry::Rectangle rect;
  friend bool operator==(const CarriedEdge&, const CarriedEdge&) = default;
};

// Pixels per millisecond.
struct Velocity {
  double dx = 0;
  double dy = 0;
  friend bool operator==(const Velocity&, const Velocity&) = default;
};

// One sensitive thing over time; shared by every holder, changed in place.
struct TrackedItem {
  int64_t id = 0;
  std::string kind;
  std::string text;
  std::string key;
  int64_t startMs = 0;
  int64_t endMs = 0;  // 0 while followed
  int64_t lastSeenMs = 0;
  geometry::Rectangle lastSeenRect;
  std::vector<Keyframe> keyframes;  // never empty, in time order
  std::optional<int64_t> missedAtMs;
  int64_t endIfGoneMs = 0;
  std::optional<StartEvidence> startEvidence;
  std::optional<EndEvidence> endEvidence;
  std::optional<CarriedEdge> carriedStart;
  std::optional<CarriedEdge> carriedEnd;
  bool isTyped = false;
  std::optional<double> exactStartMs;
  std::optional<double> exactEndMs;
  std::optional<std::vector<HeldKeyframe>> heldKeyframes;

  // Between keyframes i and i + 1, when faster than 0.03 px/ms.
  std::optional<Velocity> velocity(int64_t i) const;
  // Every keyframe's origin within 3 pixels of the first one's.
  bool isStill() const;
};

using Item = std::shared_ptr<TrackedItem>;

// Intersection over union, the union never below 1 square pixel.
double intersectionOverUnion(const geometry::Rectangle& a, const geometry::Rectangle& b);
// Whether the observation read at least 60 % of the rectangle (its face region for "face").
bool isCovered(const geometry::Rectangle& rect, const Observation& observation,
               const std::string& kind);
// Equal, or both of 10 characters or more and at most 2 edits apart.
bool keysMatch(const std::string& a, const std::string& b);
// Whether a key read on an item's line is a misreading of the item's key: it matches the key,
// or, as a partial read (10 characters or more), it turns into some run of the key's characters
// with at most one edit in five of its characters (2 at the least).
bool isMisreadKey(const std::string& key, const std::string& read);
// Drops the text items that only repeat another: of its kind, with its key or a misreading of
// it, shown only while the other shows (by their exact times where known), whose covers lie on
// the other's cover's line both where they begin and where they were last seen (a read of a
// line that a scroll carried away from where the tracking lost it, say). Of two with the same
// span the later made goes. The list keeps its order.
void dropRepeatedReads(std::vector<Item>& items);
// Widens each cover of a text item to the place of its next keyframe as well, when that one lies
// elsewhere and at most 250 ms later: while a cover holds, the item passes from its place to the
// next one, and a keyframe holds from its sample's millisecond, up to one after the frame that
// showed that place. After a place held longer, both places cover the millisecond before the
// next keyframe.
void coverMotionBetweenKeyframes(std::vector<Item>& items);

class Tracker {
 public:
  Tracker(std::vector<Observation> observations, ChangeTimeline timeline, TileGrid grid,
          Options options, int64_t durationMs);

  // The whole tracking, once: every item, by start and then id.
  std::vector<Item> track();

  // One rectangle followed through change samples along one stripe.
  struct MotionWalk {
    const Tracker* tracker = nullptr;
    int64_t stripe = 0;
    double pendingPx = 0;
    int64_t pendingSinceMs = 0;
    std::set<int64_t> movedTiles;
    bool isMoving = false;

    // The shift to apply now (0 while pending or still), or none when the walk is lost.
    std::optional<double> step(const geometry::Rectangle& rect, const ChangeSample& sample);
    void reset() {
      pendingPx = 0;
      movedTiles.clear();
    }
  };

  struct StartEstimate {
    int64_t startMs = 0;
    std::optional<StartEvidence> startEvidence;
    bool isTyped = false;
    bool isScrolled = false;  // the walk back carried the finding along a measured shift
  };

  std::optional<geometry::Rectangle> moved(const geometry::Rectangle& rect, int64_t fromMs,
                                           int64_t toMs) const;
  bool followMotion(TrackedItem& item) const;
  void extrapolateMotion(TrackedItem& item) const;
  std::optional<int64_t> offScreenMs(const Keyframe& from, Velocity velocity, bool isForward) const;

  StartEstimate startMs(const Finding& finding, int64_t foundAt) const;
  bool hasTypedPrefix(const Finding& finding, const Observation& observation) const;
  bool hasLongLine(const Finding& finding, const Observation& observation) const;
  bool looksAsWhenSeen(const TrackedItem& item, const Observation& observation) const;
  bool looksAsWhenSeenUnderOtherLight(const TrackedItem& item,
                                      const Observation& observation) const;
  std::vector<Item> revivals(const TrackedItem& item);
  std::vector<Item> uncoveredParts(const Item& revival, const std::vector<Item>& items);
  // Folds misreads of one line into the item they continue: a later item of the same kind (no
  // face) whose last read lies on the line where an earlier one was last read, whose key differs
  // from the earlier key but matches it or, read in part (10 characters or more), turns into a run
  // of it with at most max(2, n / 5) edits, and that starts before the earlier one ends or within a
  // sample of it. The earlier item keeps its text, key and start and takes the later end, its
  // evidence and its covers after the earlier end, each widened to the line the earlier item
  // covered; a later item inside the earlier one's span is dropped. The list keeps its order.
  void mergeMisreads(std::vector<Item>& items) const;
  // The carried end of a text item that moved and went before the movie's end without a bracket
  // of its own: from its last sighting to its end.
  void noteCarriedEnd(TrackedItem& item) const;

  const std::vector<Observation>& observations() const { return observations_; }
  const ChangeTimeline& timeline() const { return timeline_; }
  const TileGrid& grid() const { return grid_; }
  const Options& options() const { return options_; }
  int64_t durationMs() const { return durationMs_; }

  int64_t nextId = 1;

 private:
  MotionWalk walkFor(const geometry::Rectangle& rect) const;
  geometry::Rectangle frame() const;
  const Observation* lastSighting(const TrackedItem& item) const;
  Item makeItem(const std::string& kind, const std::string& text, const std::string& key);
  bool alike(const uint8_t* a, const uint8_t* b) const;

  const std::vector<Observation> observations_;
  const ChangeTimeline timeline_;
  const TileGrid grid_;
  const Options options_;
  const int64_t durationMs_;
};

}  // namespace halvard::sensitive_data
