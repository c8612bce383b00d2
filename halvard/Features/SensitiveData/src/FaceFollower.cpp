/*
 * Turns single face sightings into tracks that say where each face is over time. The constructor
 * sorts sightings and searches by time; followPieces cuts the recording into stretches and lets up
 * to three workers follow them. For each stretch a PieceFollower reads frames in order, moves its
 * faces along, revives lost ones, matches sightings, drops faces that searches miss, and traces
 * new faces back through recent frames. The change timeline lets it hold a face without looking at
 * pixels and jump over stretches where nothing relevant changes.
 */
#include <halvard/sensitive_data/FaceFollower.h>
#include <halvard/sensitive_data/FollowedFace.h>
#include <halvard/sensitive_data/Tracker.h>

#include <platform/concurrency/ParallelLoop.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>

namespace halvard::sensitive_data {

using geometry::Rectangle;

namespace {

// Sets both how long half frames are kept and how far ahead of a sighting decoding starts, so a
// new face has frames to be traced back through.
constexpr double kHistoryMs = 1200;
constexpr double kMinJumpMs = 500;
constexpr size_t kMaxLostFaces = 64;
// 1000 / 30. A face traced back to within this time of zero is taken to be there from the start.
constexpr double kOneFrameAt30Ms = 33.333333333333336;

bool containsEntirely(const Rectangle& region, const Rectangle& rect) {
  return !region.isNull() && rect.minX() >= region.minX() && rect.maxX() <= region.maxX() &&
         rect.minY() >= region.minY() && rect.maxY() <= region.maxY();
}

}  // namespace

// A search that found no face still becomes a record, since such misses are what later drop a
// face. Both lists must be sorted because PieceFollower finds its start in them by binary search
// and then only moves forward.
FaceFollower::FaceFollower(Scanner& scanner, const std::vector<Observation>& observations,
                           const ChangeTimeline& timeline, std::vector<int64_t> sampledTimesMs)
    : scanner_(scanner),
      observations_(observations),
      timeline_(timeline),
      sampledTimesMs_(std::move(sampledTimesMs)) {
  for (const Observation& observation : observations_) {
    const bool isSearch = !observation.faceRegion.isNull();
    FaceSearchRecord search{observation.timeMs, observation.faceRegion, {}};
    for (const Finding& finding : observation.findings) {
      if (finding.kind != "face") continue;
      sightings_.push_back({observation.timeMs, finding.rect});
      if (isSearch) search.faces.push_back(finding.rect);
    }
    if (isSearch) searches_.push_back(std::move(search));
  }
  std::stable_sort(sightings_.begin(), sightings_.end(),
                   [](const Sighting& a, const Sighting& b) { return a.timeMs < b.timeMs; });
  std::stable_sort(
      searches_.begin(), searches_.end(),
      [](const FaceSearchRecord& a, const FaceSearchRecord& b) { return a.timeMs < b.timeMs; });
}

std::vector<FaceTrack> FaceFollower::follow() {
  if (sightings_.empty()) return {};
  return faceSearch().follow(*this);
}

std::optional<int64_t> FaceFollower::sampleTime(int64_t atOrAfterMs) const {
  const auto at = std::lower_bound(sampledTimesMs_.begin(), sampledTimesMs_.end(), atOrAfterMs);
  if (at == sampledTimesMs_.end()) return std::nullopt;
  return *at;
}

// Adds up the vertical shifts of the stripe under the rectangle's centre. Shifts count in eighths
// of a pixel with the sign turned, so 16 becomes -2 px. One sample without a known shift makes the
// whole answer unknown, as a partial sum would be wrong. Going back in time negates the sum.
std::optional<double> FaceFollower::scrollDy(const Rectangle& rect, double fromMs,
                                             double toMs) const {
  const int64_t stripe = scanner_.grid().stripe(rect.minX() + rect.width() / 2);
  const int64_t lo = int64_t(std::ceil(std::min(fromMs, toMs)));
  const int64_t hi = int64_t(std::ceil(std::max(fromMs, toMs)));
  double sum = 0;
  for (const ChangeSample& sample : timeline_.window(lo, hi)) {
    if (sample.isEverything || sample.stripeShiftsPx.size() <= size_t(stripe)) return std::nullopt;
    const int16_t shift = sample.stripeShiftsPx[size_t(stripe)];
    if (shift == kNoShift) return std::nullopt;
    sum += double(shift) * -0.125;
  }
  return fromMs <= toMs ? sum : -sum;
}

std::vector<FaceTrack> FaceFollower::followPieces() {
  if (sightings_.empty()) return {};
  const int64_t duration = scanner_.durationMs();
  if (duration <= 0) return {};
  // The two rules meet at 90 s, where a sixth is 15000 ms. Rounding down can leave a short extra
  // piece: 100000 ms gives pieces of 16666 ms and a seventh of 4 ms.
  const int64_t length = duration < 90000 ? 15000 : duration / 6;
  std::vector<std::pair<int64_t, int64_t>> pieces;
  for (int64_t start = 0; start < duration; start += length) {
    const int64_t end = std::min(start + length, duration);
    const bool holdsSighting =
        std::any_of(sightings_.begin(), sightings_.end(),
                    [&](const Sighting& s) { return start <= s.timeMs && s.timeMs < end; });
    if (holdsSighting) pieces.emplace_back(start, end);
  }
  std::vector<FaceTrack> result;
  std::mutex resultLock, nextLock;
  size_t next = 0;
  platform::concurrency::concurrentPerform(
      int64_t(std::min<size_t>(pieces.size(), 3)), "face-follow", [&](int64_t) {
        while (true) {
          size_t index = 0;
          {
            std::lock_guard<std::mutex> hold(nextLock);
            if (next >= pieces.size()) return;
            index = next++;
          }
          // Runs outside both locks, which cover only taking an index and appending. Tracks
          // therefore arrive in the order pieces finish, not in time order.
          std::vector<FaceTrack> tracks = followPiece(pieces[index].first, pieces[index].second);
          std::lock_guard<std::mutex> hold(resultLock);
          result.insert(result.end(), std::make_move_iterator(tracks.begin()),
                        std::make_move_iterator(tracks.end()));
        }
      });
  return result;
}

namespace {

// The working state of one piece, owned by the worker that follows it.
class PieceFollower {
 public:
  PieceFollower(const FaceFollower& follower, int64_t startMs, int64_t endMs)
      : follower_(follower),
        grid_(follower.scanner().grid()),
        timeline_(follower.timeline()),
        sightings_(follower.sightings()),
        searches_(follower.searches()),
        startMs_(startMs),
        endMs_(endMs),
        durationMs_(follower.scanner().durationMs()),
        sampleMs_(double(follower.scanner().options().sampleMs)),
        frameRect_(0, 0, double(grid_.widthPx), double(grid_.heightPx)) {
    // Sightings before the start belong to earlier pieces, so both cursors skip them.
    nextSighting_ = size_t(
        std::lower_bound(sightings_.begin(), sightings_.end(), startMs,
                         [](const FaceFollower::Sighting& s, int64_t t) { return s.timeMs < t; }) -
        sightings_.begin());
    nextSearch_ = size_t(std::lower_bound(searches_.begin(), searches_.end(), startMs,
                                          [](const FaceFollower::FaceSearchRecord& s, int64_t t) {
                                            return s.timeMs < t;
                                          }) -
                         searches_.begin());
  }

  std::vector<FaceTrack> run(Scanner& scanner);
  int64_t processedFrames = 0;
  int64_t faceSteps = 0;

 private:
  struct Entry {
    std::shared_ptr<FollowedFace> face;
    double startMs = 0;
    // Points from before the face was picked up, oldest first; finish puts them ahead of the
    // face's own path.
    std::vector<FaceTrack::PathPoint> before;
    bool isLostAtStart = false;
  };
  struct BackPath {
    double startMs = 0;
    std::vector<FaceTrack::PathPoint> path;
    bool isLost = false;
  };

  bool changed(const Rectangle& rect, int64_t afterMs, int64_t upToMs) const {
    const std::vector<int64_t> tiles = grid_.tiles(rect);
    return timeline_.changes(tiles, afterMs, upToMs).has_value();
  }
  // Looking for a lost face again pays only if the tiles under its last place changed since it was
  // last checked, up to the first sample at or after t.
  bool lostFaceNeedsLook(const FollowedFace& face, double t) const {
    const std::optional<int64_t> s = follower_.sampleTime(int64_t(std::ceil(t)));
    return s && face.unchangedUpToMs < *s && changed(face.rect, face.unchangedUpToMs, *s);
  }
  bool anyLostNeedsLook(double t) const {
    return std::any_of(lost_.begin(), lost_.end(),
                       [&](const auto& face) { return lostFaceNeedsLook(*face, t); });
  }
  bool sightingDueSoon(double t) const {
    return nextSighting_ < sightings_.size() && sightings_[nextSighting_].timeMs < endMs_ &&
           double(sightings_[nextSighting_].timeMs) - t <= kHistoryMs;
  }
  bool isNeeded(double t) const {
    return !followed_.empty() || (t < double(endMs_) && anyLostNeedsLook(t)) || sightingDueSoon(t);
  }
  double lastSampleBefore(int64_t t) const {
    const auto& times = follower_.sampledTimesMs();
    const auto at = std::lower_bound(times.begin(), times.end(), t);
    return at == times.begin() ? 0 : double(*(at - 1));
  }

  void process(const platform::media::PixelBuffer& image, double x);
  std::optional<double> jumpTarget(double x) const;
  void finish(size_t index, double endMs, bool mayComeBack);
  BackPath followBack(const FollowedFace& face);
  void partingTest(const FollowedFace& face, const std::vector<FaceTrack::PathPoint>& before,
                   double x, const HalfFrame& half);

  const FaceFollower& follower_;
  // Must stay declared before frameRect_, whose initialiser reads it, because members are
  // initialised in declaration order.
  const TileGrid& grid_;
  const ChangeTimeline& timeline_;
  const std::vector<FaceFollower::Sighting>& sightings_;
  const std::vector<FaceFollower::FaceSearchRecord>& searches_;
  const int64_t startMs_;
  const int64_t endMs_;
  const int64_t durationMs_;
  const double sampleMs_;
  const Rectangle frameRect_;
  size_t nextSighting_ = 0;
  size_t nextSearch_ = 0;
  std::vector<Entry> followed_;
  std::deque<std::shared_ptr<FollowedFace>> lost_;
  std::deque<HalfFrame> history_;
  std::vector<FaceTrack> tracks_;
};

std::vector<FaceTrack> PieceFollower::run(Scanner& scanner) {
  // Starts early so that history_ is filled when the first sighting of the piece comes up.
  double decodeStart = std::max(double(startMs_) - kHistoryMs, 0.0);
  bool isDone = false;
  while (!isDone) {
    const int64_t readStart = int64_t(decodeStart);
    ChunkFrames frames(
        [&scanner, readStart, this](bool isDecoded) {
          return scanner.makeChunkReader(readStart, durationMs_, isDecoded);
        },
        grid_.widthPx, grid_.heightPx, scanner.declaresReordering());
    bool hasJumped = false;
    while (std::optional<ChunkFrame> frame =
               frames.next([this](int64_t frameMs) { return isNeeded(double(frameMs)); })) {
      const double x = frame->timeMs;
      // Reading goes on past the end of the piece while a face is still followed, until it is
      // lost, dropped or met by a sighting of a later piece. The test is repeated after process,
      // which may have finished the last face.
      if (std::ceil(x) >= double(endMs_) && followed_.empty()) {
        isDone = true;
        break;
      }
      if (x < decodeStart) continue;
      if (followed_.empty() &&
          !((x < double(endMs_) && anyLostNeedsLook(x)) || sightingDueSoon(x))) {
        continue;
      }
      process(*frame->image, x);
      if (std::ceil(x) >= double(endMs_) && followed_.empty()) {
        isDone = true;
        break;
      }
      const std::optional<double> target = jumpTarget(x);
      // A jump opens a new reader, so it must skip at least kMinJumpMs. Followed faces are held in
      // place up to the target, and the history is cleared because tracing back needs frames
      // without such a gap.
      if (target && *target >= x + kMinJumpMs) {
        const int64_t whole = int64_t(*target);
        for (Entry& entry : followed_) entry.face->hold(*target, whole);
        for (auto& face : lost_) face->unchangedUpToMs = std::max(face->unchangedUpToMs, whole);
        history_.clear();
        decodeStart = *target;
        if (*target < double(durationMs_)) {
          hasJumped = true;
        } else {
          isDone = true;
        }
        break;
      }
    }
    if (!hasJumped) isDone = true;
  }
  while (!followed_.empty()) finish(0, double(durationMs_), false);
  // tracks_ is a member, so without the move it would be copied. It is given away here, so run is
  // meant for one call per object.
  return std::move(tracks_);
}

void PieceFollower::process(const platform::media::PixelBuffer& image, double x) {
  const HalfFrame half = makeHalfFrame(image, x, grid_.widthPx, grid_.heightPx);
  ++processedFrames;
  // Sample and sighting times are whole milliseconds, so frame times are rounded up: a frame at
  // 33.3 ms handles a sighting at 34.
  const int64_t xUp = int64_t(std::ceil(x));
  const std::optional<int64_t> sample = follower_.sampleTime(xUp);

  for (size_t i = 0; i < followed_.size();) {
    ++faceSteps;
    FollowedFace& face = *followed_[i].face;
    // With no change under the face up to the next sample, it is held where it is and the image
    // matching is skipped.
    if (face.timeMs <= x && sample && !changed(face.rect, face.unchangedUpToMs, *sample)) {
      face.hold(x, *sample);
      ++i;
      continue;
    }
    if (face.follow(half, follower_.scrollDy(face.rect, face.timeMs, x))) {
      ++i;
    } else {
      // finish erases entry i, so the next face moves into this index and i must not advance.
      finish(i, x, true);
    }
  }

  if (xUp < endMs_ && sample) {
    // The loop removes revived faces from lost_, so it runs over a copy.
    const std::vector<std::shared_ptr<FollowedFace>> lostNow(lost_.begin(), lost_.end());
    for (const auto& face : lostNow) {
      if (std::find(lost_.begin(), lost_.end(), face) == lost_.end()) continue;
      if (!(face->unchangedUpToMs < *sample &&
            changed(face->rect, face->unchangedUpToMs, *sample))) {
        continue;
      }
      // The attempt works on a continuation, not on the lost face itself. If it fails, or lands on
      // a face already followed, only unchangedUpToMs moves on, and the next attempt waits for
      // another change.
      auto revived = std::make_shared<FollowedFace>(FollowedFace::continuing(*face));
      const bool isFound = revived->revive(half) &&
                           std::none_of(followed_.begin(), followed_.end(), [&](const Entry& e) {
                             return intersectionOverUnion(e.face->rect, revived->rect) >= 0.3;
                           });
      if (!isFound) {
        face->unchangedUpToMs = *sample;
        continue;
      }
      lost_.erase(std::remove(lost_.begin(), lost_.end(), face), lost_.end());
      BackPath back = followBack(*revived);
      followed_.push_back({revived, back.startMs, std::move(back.path), back.isLost});
    }
  }

  while (nextSighting_ < sightings_.size() && sightings_[nextSighting_].timeMs <= xUp) {
    const FaceFollower::Sighting& sighting = sightings_[nextSighting_++];
    std::optional<size_t> best;
    double bestIou = 0;
    for (size_t i = 0; i < followed_.size(); ++i) {
      const double iou = intersectionOverUnion(followed_[i].face->rect, sighting.rect);
      if (iou >= 0.3 && (!best || iou > bestIou)) best = i, bestIou = iou;
    }
    // A sighting past the end belongs to a later piece, which traces its face back itself. Here it
    // only ends the matching track; without a match it is ignored.
    const bool isLater = sighting.timeMs >= endMs_;
    if (best && isLater) {
      finish(*best, x, false);
    } else if (best) {
      followed_[*best].face->reanchor(sighting.rect, half);
    } else if (!isLater) {
      std::optional<FollowedFace> made =
          FollowedFace::atSighting(sighting.rect, half, half.halfWidth, half.halfHeight);
      if (!made) {
        // A sighting that cannot be followed still gets a track, with one box and one sample
        // interval to either side.
        FaceTrack track;
        track.startMs = x - sampleMs_;
        track.endMs = x + sampleMs_;
        track.path = {{x, sighting.rect.origin}};
        track.boxes = {{x, sighting.rect}};
        tracks_.push_back(std::move(track));
        continue;
      }
      auto face = std::make_shared<FollowedFace>(std::move(*made));
      BackPath back = followBack(*face);
      partingTest(*face, back.path, x, half);
      followed_.push_back({face, back.startMs, std::move(back.path), back.isLost});
    }
  }

  while (nextSearch_ < searches_.size() && searches_[nextSearch_].timeMs <= xUp) {
    const FaceFollower::FaceSearchRecord& search = searches_[nextSearch_++];
    std::vector<size_t> dropped;
    for (size_t i = followed_.size(); i-- > 0;) {
      FollowedFace& face = *followed_[i].face;
      // A face only partly inside the searched region may be missed for that reason alone, so it
      // does not count as a miss.
      if (!containsEntirely(search.region, face.rect)) continue;
      const bool isSeen = std::any_of(
          search.faces.begin(), search.faces.end(),
          [&](const Rectangle& r) { return intersectionOverUnion(r, face.rect) >= 0.3; });
      if (isSeen) continue;
      ++face.missesSinceSighting;
      if ((face.isLookChangedSinceSighting && face.velocity.length() < 0.03) ||
          (face.sightingCount == 1 && face.missesSinceSighting >= 3)) {
        dropped.push_back(i);
      }
    }
    // The indices were collected from high to low, so erasing one does not shift those still to
    // come.
    for (const size_t i : dropped) finish(i, x, false);
  }

  // Added last, so tracing back during this call sees only earlier frames. The new frame also
  // keeps the deque from running empty below.
  history_.push_back(half);
  while (x - history_.front().timeMs > kHistoryMs) history_.pop_front();
}

// Gives the latest time that can be reached without missing anything, or no value to read on
// normally. With the next sighting at 9000 the target is 7800; if tiles under a followed face
// first change at 6010 and the last sample before that is 6000, it drops to 6000.
std::optional<double> PieceFollower::jumpTarget(double x) const {
  double target = 0;
  if (nextSighting_ >= sightings_.size()) {
    if (followed_.empty()) return std::nullopt;
    target = double(durationMs_);
  } else {
    const int64_t t = sightings_[nextSighting_].timeMs;
    if (t >= endMs_ && followed_.empty()) return std::nullopt;
    target = t >= endMs_ ? lastSampleBefore(t) : double(t) - kHistoryMs;
  }
  const auto lowerToChange = [&](const FollowedFace& face) {
    const std::vector<int64_t> tiles = grid_.tiles(face.rect);
    const auto change =
        timeline_.changes(tiles, face.unchangedUpToMs, std::numeric_limits<int64_t>::max());
    if (change) target = std::min(target, lastSampleBefore(change->firstMs));
  };
  for (const Entry& entry : followed_) lowerToChange(*entry.face);
  if (x < double(endMs_)) {
    for (const auto& face : lost_) lowerToChange(*face);
  }
  return target;
}

// Closes a track and removes its face, which shifts later indices. endMs may lie in the past, as
// partingTest does, so points and boxes after it are left out.
void PieceFollower::finish(size_t index, double endMs, bool mayComeBack) {
  Entry entry = std::move(followed_[index]);
  followed_.erase(followed_.begin() + std::ptrdiff_t(index));
  FaceTrack track;
  track.startMs = entry.startMs;
  track.endMs = endMs;
  track.path = entry.before;
  for (const FaceTrack::PathPoint& p : entry.face->path) {
    if (p.timeMs <= endMs) track.path.push_back(p);
  }
  for (const FaceTrack::Box& b : entry.face->boxes) {
    if (b.timeMs <= endMs) track.boxes.push_back(b);
  }
  track.isLostAtStart = entry.isLostAtStart;
  track.isLostAtEnd = mayComeBack;
  tracks_.push_back(std::move(track));
  if (mayComeBack) {
    const std::optional<int64_t> s = follower_.sampleTime(int64_t(std::ceil(endMs)));
    // Counts the place as checked up to this sample, so the face is looked for again only after a
    // later change.
    entry.face->unchangedUpToMs = s ? *s : int64_t(endMs);
    lost_.push_back(entry.face);
    if (lost_.size() > kMaxLostFaces) lost_.pop_front();
  }
}

// Follows a copy through the history from newest to oldest, leaving the face itself untouched. The
// copy's path grows backwards in time, so reversedTail drops its starting point and turns the rest
// round. A failed step ends the path at the last time reached and marks it lost.
PieceFollower::BackPath PieceFollower::followBack(const FollowedFace& face) {
  FollowedFace copy = FollowedFace::continuing(face);
  const auto reversedTail = [&copy] {
    std::vector<FaceTrack::PathPoint> path(copy.path.begin() + 1, copy.path.end());
    std::reverse(path.begin(), path.end());
    return path;
  };
  for (auto frame = history_.rbegin(); frame != history_.rend(); ++frame) {
    if (frame->timeMs >= face.timeMs) continue;
    ++faceSteps;
    if (!copy.follow(*frame, follower_.scrollDy(copy.rect, copy.timeMs, frame->timeMs))) {
      return {copy.timeMs, reversedTail(), true};
    }
  }
  if (copy.timeMs <= kOneFrameAt30Ms) return {0, reversedTail(), false};
  // The history ran out with the face still in view, so its start is estimated. The extra points
  // go at the end, and the reversal brings them to the front.
  auto [startMs, extra] = copy.extrapolateBack(frameRect_);
  copy.path.insert(copy.path.end(), extra.begin(), extra.end());
  return {startMs, reversedTail(), false};
}

// Ends an older track that went astray when two faces separated. If the new face's back path
// overlaps the older one by 0.6, 0.4, 0.2 and 0 at 100, 133, 166 and 200 ms, they part at 166, the
// first point below 0.3. The older track is cut there only if it no longer looks as it did when
// seen. Overlapping again resets the parting.
void PieceFollower::partingTest(const FollowedFace& face,
                                const std::vector<FaceTrack::PathPoint>& before, double x,
                                const HalfFrame& half) {
  if (before.empty()) return;
  for (size_t i = followed_.size(); i-- > 0;) {
    FollowedFace& other = *followed_[i].face;
    const std::optional<Rectangle> now = other.rectAt(x, {});
    if (!now || intersectionOverUnion(*now, face.rect) >= 0.1) continue;
    bool isTogether = false, hasParted = false;
    double partingMs = 0;
    for (const FaceTrack::PathPoint& p : before) {
      const std::optional<Rectangle> mine = face.rectAt(p.timeMs, before);
      const std::optional<Rectangle> theirs = other.rectAt(p.timeMs, {});
      if (!mine || !theirs) continue;
      if (intersectionOverUnion(*mine, *theirs) >= 0.3) {
        isTogether = true;
        hasParted = false;
      } else if (isTogether && !hasParted) {
        hasParted = true;
        partingMs = p.timeMs;
      }
    }
    if (hasParted && !other.looksAsWhenSeen(half)) finish(i, partingMs, false);
  }
}

}  // namespace

std::vector<FaceTrack> FaceFollower::followPiece(int64_t startMs, int64_t endMs) {
  // The state is local to this call, so workers share none of it; the counters are added once,
  // after the run.
  PieceFollower piece(*this, startMs, endMs);
  std::vector<FaceTrack> tracks = piece.run(scanner_);
  decodedFrames += piece.processedFrames;
  followedFrames += piece.faceSteps;
  return tracks;
}

}  // namespace halvard::sensitive_data
