// The refiner's edges, requests and frame fetch; the frame-exact search is in EdgeFrames.cpp, a
// carried edge's in CarriedEdges.cpp.
#include <halvard/sensitive_data/EdgeRefiner.h>
#include <halvard/sensitive_data/Scanner.h>

#include <platform/concurrency/ParallelLoop.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace halvard::sensitive_data {

using geometry::Rectangle;

namespace {
// An edge with more changes than this in its span is not searched among candidates.
constexpr size_t kMostCandidates = 6;
// Requests at most this far apart are read in one go instead of opening another reader.
constexpr int64_t kGroupGapMs = 999;
constexpr double kSmallestCropPx = 8;
// A carried edge's search reaches at most this far from the frame that shows the item, along a
// path that moves no further sideways than this.
constexpr int64_t kLongestCarriedMs = 4000;
constexpr double kMostSidewaysPx = 3;

Rectangle frameOf(const TileGrid& grid) {
  return Rectangle(0, 0, double(grid.widthPx), double(grid.heightPx));
}

}  // namespace

// The reader function keeps a reference to the scanner, so the scanner must outlive this refiner.
EdgeRefiner::EdgeRefiner(const Scanner& scanner, const ChangeTimeline& timeline,
                         std::vector<int64_t> sampledTimesMs)
    : EdgeRefiner(
          scanner.grid(), scanner.options().decodeThreads, scanner.declaresReordering(),
          [&scanner](int64_t startMs, int64_t endMs, bool isDecoded) {
            return scanner.makeChunkReader(startMs, endMs, isDecoded);
          },
          timeline, std::move(sampledTimesMs)) {}

// The thread count is raised to at least 1, because the pools below take it as their upper limit
// and would otherwise start no worker. The sampled times must be in ascending order, since edge
// searches them by bisection.
EdgeRefiner::EdgeRefiner(TileGrid grid, int64_t decodeThreads, bool declaresReordering,
                         MakeRangeReader makeReader, const ChangeTimeline& timeline,
                         std::vector<int64_t> sampledTimesMs)
    : grid_(grid),
      decodeThreads_(std::max<int64_t>(decodeThreads, 1)),
      declaresReordering_(declaresReordering),
      makeReader_(std::move(makeReader)),
      timeline_(timeline),
      sampledTimesMs_(std::move(sampledTimesMs)) {}

int64_t EdgeRefiner::decodedFrames() const {
  std::lock_guard<std::mutex> hold(lock_);
  return decodedFrames_;
}

int64_t EdgeRefiner::ocrReads() const {
  std::lock_guard<std::mutex> hold(lock_);
  return ocrReads_;
}

// Builds an edge from the tracker's evidence: one time at which the item was seen and one at which
// it was not. Changes on the item's tiles between the two become the candidates. If there is no
// evidence, no change, too many changes or too small a crop, the result is empty and refine tries
// carriedEdge instead.
std::optional<EdgeRefiner::Edge> EdgeRefiner::edge(const Item& item, bool isStart) const {
  Rectangle search;
  int64_t low = 0;
  int64_t high = 0;
  int64_t presentMs = 0;
  if (isStart) {
    if (!item->startEvidence || item->keyframes.empty()) return std::nullopt;
    search = item->keyframes.front().rect;
    low = item->startEvidence->absentMs;
    high = item->startEvidence->presentMs;
    presentMs = item->startEvidence->presentMs;
  } else {
    if (!item->endEvidence) return std::nullopt;
    search = item->lastSeenRect;
    low = item->endEvidence->presentMs;
    high = item->endEvidence->absentMs;
    presentMs = item->endEvidence->presentMs;
  }
  const std::vector<int64_t> tiles = grid_.tiles(search);
  std::vector<int64_t> changes;
  const auto& samples = timeline_.samples;
  // The span excludes its lower bound and includes its upper one, so a change sampled exactly at
  // low is not a candidate while one at high is. The samples must be sorted by time.
  auto first = std::upper_bound(samples.begin(), samples.end(), low,
                                [](int64_t t, const ChangeSample& s) { return t < s.timeMs; });
  for (auto it = first; it != samples.end() && it->timeMs <= high; ++it) {
    if (it->hasChange(tiles)) {
      changes.push_back(it->timeMs);
      if (changes.size() > kMostCandidates) return std::nullopt;
    }
  }
  if (changes.empty()) return std::nullopt;

  // The margin is 40 percent of the height but at least 6 pixels: a box of 100 by 30 grows by 12
  // on each side to 124 by 54, while one 10 high grows by 6 instead of 4.
  const double grow = std::max(0.4 * search.height(), 6.0);
  const Rectangle widened(search.minX() - grow, search.minY() - grow, search.width() + 2 * grow,
                          search.height() + 2 * grow);
  const Rectangle clipped =
      widened.intersection(Rectangle(0, 0, double(grid_.widthPx), double(grid_.heightPx)));
  if (clipped.isNull()) return std::nullopt;
  const Rectangle crop = clipped.integral();
  if (crop.width() < kSmallestCropPx || crop.height() < kSmallestCropPx) return std::nullopt;

  Edge made{item, isStart, crop, presentMs, {}};
  for (int64_t c : changes) {
    // Pairs each change with the sampled time just before it, as the true frame lies between them.
    // With samples at 0, 100 and 200, a change at 200 gives the span 100 to 200; a change with no
    // earlier sample gets a span of its own time only.
    auto at = std::lower_bound(sampledTimesMs_.begin(), sampledTimesMs_.end(), c);
    made.candidates.push_back({at == sampledTimesMs_.begin() ? c : *(at - 1), c});
  }
  return made;
}

// The fallback for an edge without usable candidates. It describes a span from the present frame
// to a bound, along which the item is followed by its keyframes. The crop is the carried rectangle
// cut to the frame, with no margin.
std::optional<EdgeRefiner::Edge> EdgeRefiner::carriedEdge(const Item& item, bool isStart) const {
  const std::optional<CarriedEdge>& carried = isStart ? item->carriedStart : item->carriedEnd;
  if (!carried || item->keyframes.empty()) return std::nullopt;
  const Rectangle inFrame = carried->rect.intersection(frameOf(grid_));
  if (inFrame.isNull() || inFrame.width() < kSmallestCropPx || inFrame.height() < kSmallestCropPx) {
    return std::nullopt;
  }
  // The bound is pulled towards the present frame if it is too far off: for a start seen at 10000
  // with a bound of 2000, the search begins at 6000.
  const int64_t bound = isStart
                            ? std::max(carried->boundMs, carried->presentMs - kLongestCarriedMs)
                            : std::min(carried->boundMs, carried->presentMs + kLongestCarriedMs);
  // A start must have its bound strictly before the present frame and an end strictly after it;
  // otherwise there is no span to search.
  if (isStart ? bound >= carried->presentMs : bound <= carried->presentMs) return std::nullopt;
  // The search follows the item up and down its own columns: an item whose keyframes over the
  // span moved sideways keeps the tracker's time.
  const int64_t from = std::min(bound, carried->presentMs),
                to = std::max(bound, carried->presentMs);
  double left = carried->rect.minX(), right = left;
  for (const Keyframe& k : item->keyframes) {
    if (k.timeMs < from || k.timeMs > to) continue;
    left = std::min(left, k.rect.minX());
    right = std::max(right, k.rect.minX());
  }
  // The spread between the leftmost and rightmost position counts, the carried rectangle included:
  // left sides from 100 to 102 pass, from 100 to 104 do not.
  if (right - left > kMostSidewaysPx) return std::nullopt;
  Edge made{item, isStart, inFrame.integral(), carried->presentMs, {}};
  made.path = item->keyframes;
  made.rect = carried->rect;
  made.boundMs = bound;
  return made;
}

// Interpolates linearly between the keyframes around timeMs and stays at the first or last place
// outside the path. With y 200 at 1000 ms and 260 at 1100 ms, 1025 ms gives 215. The path must be
// in time order and not empty; carriedEdge refuses items without keyframes for that reason.
geometry::Point EdgeRefiner::pathPlace(const std::vector<Keyframe>& path, double timeMs) {
  if (timeMs <= double(path.front().timeMs)) return path.front().rect.origin;
  if (timeMs >= double(path.back().timeMs)) return path.back().rect.origin;
  auto next = std::upper_bound(path.begin(), path.end(), timeMs,
                               [](double t, const Keyframe& k) { return t < double(k.timeMs); });
  // The two returns above ensure that next has a neighbour before it and is not the end. As a is
  // at or before timeMs and b after it, the divisor below cannot be zero.
  const Keyframe& a = *(next - 1);
  const Keyframe& b = *next;
  const double f = (timeMs - double(a.timeMs)) / double(b.timeMs - a.timeMs);
  return {a.rect.minX() + f * (b.rect.minX() - a.rect.minX()),
          a.rect.minY() + f * (b.rect.minY() - a.rect.minY())};
}

// Asks for the present frame by itself and for each candidate's span. A carried edge has no
// candidates, so it gets its present frame alone, from which refine makes the template. The stored
// index ties a request to its edge after requests are sorted and grouped.
std::vector<EdgeRefiner::Request> EdgeRefiner::requests(const std::vector<Edge>& edges) {
  std::vector<Request> made;
  for (size_t i = 0; i < edges.size(); ++i) {
    const int64_t e = int64_t(i);
    made.push_back({e, edges[i].presentMs, edges[i].presentMs});
    for (const Candidate& c : edges[i].candidates) made.push_back({e, c.previousMs, c.changeMs});
  }
  return made;
}

std::vector<EdgeRefiner::Request> EdgeRefiner::carriedRequests(const std::vector<Edge>& edges) {
  std::vector<Request> made;
  for (size_t i = 0; i < edges.size(); ++i) {
    if (!edges[i].isCarried()) continue;
    const int64_t p = edges[i].presentMs, b = edges[i].boundMs;
    // The bound lies before the present frame for a start and after it for an end, so the two are
    // put in order here.
    made.push_back({int64_t(i), std::min(p, b), std::max(p, b)});
  }
  return made;
}

// Merges requests into groups that are each read in one pass. Spans 0 to 100, 900 to 1000 and 2500
// to 2600 make two groups: the gap of 800 joins the first two, the gap of 1500 opens a new one.
// Sorting by start time is what allows each request to be compared with the last group alone.
std::vector<std::vector<EdgeRefiner::Request>> EdgeRefiner::requestGroups(
    std::vector<Request> requests) {
  std::stable_sort(requests.begin(), requests.end(),
                   [](const Request& a, const Request& b) { return a.fromMs < b.fromMs; });
  std::vector<std::vector<Request>> groups;
  int64_t groupEndMs = 0;
  for (const Request& r : requests) {
    if (!groups.empty() && r.fromMs - groupEndMs <= kGroupGapMs) {
      groups.back().push_back(r);
      // A long request may outlast those that start after it, so the end never moves back: 0 to
      // 2000 followed by 100 to 200 still ends at 2000.
      groupEndMs = std::max(groupEndMs, r.toMs);
    } else {
      groups.push_back({r});
      groupEndMs = r.toMs;
    }
  }
  return groups;
}

std::vector<EdgeRefiner::Request> EdgeRefiner::requestsAt(const std::vector<Request>& group,
                                                          double timeMs) {
  std::vector<Request> matching;
  for (const Request& r : group) {
    // The same 1 ms slack as in edgeFrameMs and cropAt, so a request for 1000 alone accepts a
    // frame at 1000.6.
    if (double(r.fromMs) - 1 <= timeMs && timeMs <= double(r.toMs) + 1) matching.push_back(r);
  }
  return matching;
}

// Workers draw group numbers from a shared counter until none are left. A group is read by one
// worker from start to end, but take runs at the same time for different groups, so a callback may
// write without a lock only to storage that belongs to its group.
void EdgeRefiner::readFrames(const std::vector<std::vector<Request>>& groups,
                             const TakeFrame& take) {
  std::mutex counterLock;
  size_t nextGroup = 0;
  const int64_t workers = std::min<int64_t>(int64_t(groups.size()), decodeThreads_);
  platform::concurrency::concurrentPerform(workers, "edge-fetch", [&](int64_t) {
    while (true) {
      size_t index = 0;
      {
        std::lock_guard<std::mutex> hold(counterLock);
        index = nextGroup++;
      }
      if (index >= groups.size()) return;
      const std::vector<Request>& group = groups[index];
      int64_t fromMs = group.front().fromMs;
      int64_t toMs = group.front().toMs;
      for (const Request& r : group) {
        fromMs = std::min(fromMs, r.fromMs);
        toMs = std::max(toMs, r.toMs);
      }
      // The range is wider than the slack in requestsAt at both ends, but does not go below zero.
      const int64_t startMs = std::max<int64_t>(fromMs - 1, 0);
      const int64_t endMs = toMs + 2;
      int64_t frameCount = 0;
      {
        // The inner block destroys the frame reader before the worker takes the lock for the
        // count.
        ChunkFrames frames([this, startMs, endMs](
                               bool isDecoded) { return makeReader_(startMs, endMs, isDecoded); },
                           grid_.widthPx, grid_.heightPx, declaresReordering_);
        const auto isNeeded = [&group](int64_t ms) {
          return !requestsAt(group, double(ms)).empty();
        };
        while (auto frame = frames.next(isNeeded)) {
          ++frameCount;
          const double t = frame->timeMs;
          // Once a frame is past the last request and its slack, the rest of the range is of no
          // use. That frame has already been counted.
          if (t > double(toMs) + 1) break;
          // A set, because overlapping requests of one edge would otherwise hand it the same frame
          // twice.
          std::set<int64_t> edgesHere;
          for (const Request& r : requestsAt(group, t)) edgesHere.insert(r.edge);
          if (!edgesHere.empty()) take(index, *frame->image, t, edgesHere);
        }
      }
      std::lock_guard<std::mutex> hold(lock_);
      decodedFrames_ += frameCount;
    }
  });
}

// Cuts every requested frame down to the crops of the edges that want it, so whole frames need not
// be kept. The result has one list per edge, at the edge's index, and a list stays empty if
// nothing could be cut.
std::vector<EdgeRefiner::CropList> EdgeRefiner::fetchCrops(const std::vector<Request>& requests,
                                                           const std::vector<Edge>& edges) {
  const std::vector<std::vector<Request>> groups = requestGroups(requests);
  // Each group's crops, in the order they were cut; moved into the edges' lists afterwards.
  std::vector<std::vector<std::pair<int64_t, Crop>>> found(groups.size());
  readFrames(groups, [&](size_t group, const platform::media::PixelBuffer& image, double t,
                         const std::set<int64_t>& edgesHere) {
    for (int64_t e : edgesHere) {
      auto crop = makeGrayImage(image.baseAddress(0), image.bytesPerRow(0), image.planeWidth(0),
                                image.planeHeight(0), edges[size_t(e)].cropRect);
      if (crop) found[group].push_back({e, Crop{t, std::move(*crop)}});
    }
  });
  std::vector<CropList> lists(edges.size());
  for (auto& cut : found) {
    for (auto& entry : cut) {
      CropList& list = lists[size_t(entry.first)];
      const double t = entry.second.timeMs;
      // Merging happens after the workers are done and needs no lock. If a frame time turns up
      // again for an edge, the first crop stays.
      const bool isKnown =
          std::any_of(list.begin(), list.end(), [t](const Crop& c) { return c.timeMs == t; });
      if (!isKnown) list.push_back(std::move(entry.second));
    }
  }
  return lists;
}

// Takes the same path as fetchCrops, but measures the template against each frame while the frame
// is at hand and keeps only the sighting. The templates must be ready beforehand and share the
// edges' indices.
std::vector<std::vector<EdgeRefiner::Sighting>> EdgeRefiner::sightCarried(
    const std::vector<Request>& requests, const std::vector<Edge>& edges,
    const std::vector<InkTemplate>& templates) {
  const std::vector<std::vector<Request>> groups = requestGroups(requests);
  std::vector<std::vector<std::pair<int64_t, Sighting>>> found(groups.size());
  readFrames(groups, [&](size_t group, const platform::media::PixelBuffer& image, double t,
                         const std::set<int64_t>& edgesHere) {
    const Plane plane{image.baseAddress(0), image.bytesPerRow(0), image.planeWidth(0),
                      image.planeHeight(0)};
    for (int64_t e : edgesHere) {
      // An edge without a usable template is passed over and ends up with an empty list of
      // sightings.
      if (size_t(e) >= templates.size() || templates[size_t(e)].rows.empty()) continue;
      const Edge& edge = edges[size_t(e)];
      found[group].push_back({e, sight(templates[size_t(e)], plane, t, predictedDy(edge, t))});
    }
  });
  std::vector<std::vector<Sighting>> lists(edges.size());
  for (auto& seen : found) {
    for (auto& [e, sighting] : seen) {
      std::vector<Sighting>& list = lists[size_t(e)];
      const double t = sighting.timeMs;
      const bool isKnown =
          std::any_of(list.begin(), list.end(), [t](const Sighting& s) { return s.timeMs == t; });
      if (!isKnown) list.push_back(sighting);
    }
  }
  return lists;
}

// Runs the whole refinement: collect edges, fetch crops, make templates for carried edges, sight
// these in a second read, solve each edge in a pool and store the results. Every list made on the
// way is indexed like edges, so that vector must not be reordered or shortened in between.
void EdgeRefiner::refine(const std::vector<Item>& items) {
  std::vector<Edge> edges;
  for (const Item& item : items) {
    // Start comes before end, which store relies on when it checks one refined time against the
    // other.
    for (const bool isStart : {true, false}) {
      auto made = edge(item, isStart);
      if (!made) made = carriedEdge(item, isStart);
      if (made) edges.push_back(std::move(*made));
    }
  }
  if (edges.empty()) return;
  const std::vector<CropList> lists = fetchCrops(requests(edges), edges);
  // A carried edge's item as its present frame shows it; then where the frames of its span show
  // it.
  std::vector<InkTemplate> templates(edges.size());
  for (size_t i = 0; i < edges.size(); ++i) {
    if (!edges[i].isCarried()) continue;
    for (const Crop& c : lists[i]) {
      if (std::fabs(c.timeMs - double(edges[i].presentMs)) > 1) continue;
      templates[i] = inkTemplate(c.crop, edges[i].rect);
      // A template with fewer than three rows is emptied, which makes sightCarried skip its edge.
      if (templates[i].rows.size() < 3) templates[i].rows.clear();
      break;
    }
  }
  // This needs a second read of the video, because the templates come from crops of the first.
  const std::vector<std::vector<Sighting>> sightings =
      sightCarried(carriedRequests(edges), edges, templates);
  std::vector<std::optional<double>> results(edges.size());
  std::vector<std::vector<Keyframe>> carriedKeyframes(edges.size());
  std::mutex counterLock;
  size_t nextEdge = 0;
  // A bounded pool: each worker keeps its own recognizer, so one thread per edge would start an
  // engine per edge.
  const int64_t workers = std::min<int64_t>(int64_t(edges.size()), decodeThreads_);
  platform::concurrency::concurrentPerform(workers, "edge-frames", [&](int64_t) {
    while (true) {
      size_t index = 0;
      {
        std::lock_guard<std::mutex> hold(counterLock);
        index = nextEdge++;
      }
      if (index >= edges.size()) return;
      if (edges[index].isCarried()) {
        std::optional<FollowedEdge> followed = followedEdge(edges[index], sightings[index]);
        // The result stays empty, so store leaves the item as the tracker set it.
        if (!followed) continue;
        std::lock_guard<std::mutex> hold(lock_);
        results[index] = followed->timeMs;
        carriedKeyframes[index] = std::move(followed->keyframes);
        continue;
      }
      // The search must run outside the lock: isPresent takes lock_ itself, and locking a
      // std::mutex twice on one thread is undefined and usually hangs. Only the writing of the
      // result is guarded.
      const std::optional<double> x = edgeFrameMs(edges[index], lists[index]);
      std::lock_guard<std::mutex> hold(lock_);
      results[index] = x;
    }
  });
  store(edges, results, carriedKeyframes);
}

}  // namespace halvard::sensitive_data
