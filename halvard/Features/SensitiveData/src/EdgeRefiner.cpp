// The refiner's edges, requests and frame fetch; the frame-exact search is in EdgeFrames.cpp.
#include <halvard/sensitive_data/EdgeRefiner.h>
#include <halvard/sensitive_data/Scanner.h>

#include <platform/concurrency/ParallelLoop.h>

#include <algorithm>
#include <set>

namespace halvard::sensitive_data {

using geometry::Rectangle;

namespace {
constexpr size_t kMostCandidates = 6;
constexpr int64_t kGroupGapMs = 999;
constexpr double kSmallestCropPx = 8;
}  // namespace

EdgeRefiner::EdgeRefiner(const Scanner& scanner, const ChangeTimeline& timeline,
                         std::vector<int64_t> sampledTimesMs)
    : EdgeRefiner(
          scanner.grid(), scanner.options().decodeThreads, scanner.declaresReordering(),
          [&scanner](int64_t startMs, int64_t endMs, bool isDecoded) {
            return scanner.makeChunkReader(startMs, endMs, isDecoded);
          },
          timeline, std::move(sampledTimesMs)) {}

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
  auto first = std::upper_bound(samples.begin(), samples.end(), low,
                                [](int64_t t, const ChangeSample& s) { return t < s.timeMs; });
  for (auto it = first; it != samples.end() && it->timeMs <= high; ++it) {
    if (it->hasChange(tiles)) {
      changes.push_back(it->timeMs);
      if (changes.size() > kMostCandidates) return std::nullopt;
    }
  }
  if (changes.empty()) return std::nullopt;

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
    auto at = std::lower_bound(sampledTimesMs_.begin(), sampledTimesMs_.end(), c);
    made.candidates.push_back({at == sampledTimesMs_.begin() ? c : *(at - 1), c});
  }
  return made;
}

std::vector<EdgeRefiner::Request> EdgeRefiner::requests(const std::vector<Edge>& edges) {
  std::vector<Request> made;
  for (size_t i = 0; i < edges.size(); ++i) {
    const int64_t e = int64_t(i);
    made.push_back({e, edges[i].presentMs, edges[i].presentMs});
    for (const Candidate& c : edges[i].candidates) made.push_back({e, c.previousMs, c.changeMs});
  }
  return made;
}

std::vector<std::vector<EdgeRefiner::Request>> EdgeRefiner::requestGroups(
    std::vector<Request> requests) {
  std::stable_sort(requests.begin(), requests.end(),
                   [](const Request& a, const Request& b) { return a.fromMs < b.fromMs; });
  std::vector<std::vector<Request>> groups;
  int64_t groupEndMs = 0;
  for (const Request& r : requests) {
    if (!groups.empty() && r.fromMs - groupEndMs <= kGroupGapMs) {
      groups.back().push_back(r);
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
    if (double(r.fromMs) - 1 <= timeMs && timeMs <= double(r.toMs) + 1) matching.push_back(r);
  }
  return matching;
}

void EdgeRefiner::fetchGroup(const std::vector<Request>& group, const std::vector<Edge>& edges,
                             std::vector<CropList>& lists) {
  int64_t fromMs = group.front().fromMs;
  int64_t toMs = group.front().toMs;
  for (const Request& r : group) {
    fromMs = std::min(fromMs, r.fromMs);
    toMs = std::max(toMs, r.toMs);
  }
  const int64_t startMs = std::max<int64_t>(fromMs - 1, 0);
  const int64_t endMs = toMs + 2;
  std::vector<std::pair<int64_t, Crop>> found;
  int64_t frameCount = 0;
  {
    ChunkFrames frames(
        [this, startMs, endMs](bool isDecoded) { return makeReader_(startMs, endMs, isDecoded); },
        grid_.widthPx, grid_.heightPx, declaresReordering_);
    const auto isNeeded = [&group](int64_t ms) { return !requestsAt(group, double(ms)).empty(); };
    while (auto frame = frames.next(isNeeded)) {
      ++frameCount;
      const double t = frame->timeMs;
      if (t > double(toMs) + 1) break;
      std::set<int64_t> edgesHere;
      for (const Request& r : requestsAt(group, t)) edgesHere.insert(r.edge);
      if (edgesHere.empty()) continue;
      const platform::media::PixelBuffer& image = *frame->image;
      for (int64_t e : edgesHere) {
        auto crop = makeGrayImage(image.baseAddress(0), image.bytesPerRow(0), image.planeWidth(0),
                                  image.planeHeight(0), edges[size_t(e)].cropRect);
        if (crop) found.push_back({e, Crop{t, std::move(*crop)}});
      }
    }
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& entry : found) {
      CropList& list = lists[size_t(entry.first)];
      const double t = entry.second.timeMs;
      const bool isKnown =
          std::any_of(list.begin(), list.end(), [t](const Crop& c) { return c.timeMs == t; });
      if (!isKnown) list.push_back(std::move(entry.second));
    }
    decodedFrames_ += frameCount;
  }
}

std::vector<EdgeRefiner::CropList> EdgeRefiner::fetchCrops(const std::vector<Request>& requests,
                                                           const std::vector<Edge>& edges) {
  const std::vector<std::vector<Request>> groups = requestGroups(requests);
  std::vector<CropList> lists(edges.size());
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
      fetchGroup(groups[index], edges, lists);
    }
  });
  return lists;
}

void EdgeRefiner::refine(const std::vector<Item>& items) {
  std::vector<Edge> edges;
  for (const Item& item : items) {
    if (auto start = edge(item, true)) edges.push_back(std::move(*start));
    if (auto end = edge(item, false)) edges.push_back(std::move(*end));
  }
  if (edges.empty()) return;
  const std::vector<CropList> lists = fetchCrops(requests(edges), edges);
  std::vector<std::optional<double>> results(edges.size());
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
      const std::optional<double> x = edgeFrameMs(edges[index], lists[index]);
      std::lock_guard<std::mutex> hold(lock_);
      results[index] = x;
    }
  });
  store(edges, results);
}

}  // namespace halvard::sensitive_data
