// EdgeRefiner: narrows the sampled bracket around each item's start and end to the frame: it
// finds the tile changes in the item's area inside the bracket, decodes the frames around them
// and around a frame that shows the item, cuts the item's area out of each, and finds the frame
// at which the item appeared or vanished; an edge whose place moved with the page is found by
// following the item's ink rows through every frame from one that shows it.
#pragma once

#include <halvard/geometry/Rectangle.h>
#include <halvard/sensitive_data/ChangeTimeline.h>
#include <halvard/sensitive_data/ChunkFrames.h>
#include <halvard/sensitive_data/GrayImage.h>
#include <halvard/sensitive_data/Tiles.h>
#include <halvard/sensitive_data/Tracker.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace halvard::sensitive_data {

class Scanner;

// One instance serves one refine() call; its workers share it.
class EdgeRefiner {
 public:
  // A started reader of [startMs, endMs): decoded images when isDecoded, else compressed
  // samples (Scanner::makeChunkReader).
  using MakeRangeReader = std::function<std::unique_ptr<ChunkSampleSource>(
      int64_t startMs, int64_t endMs, bool isDecoded)>;

  struct Candidate {
    int64_t previousMs = 0;
    int64_t changeMs = 0;
    friend bool operator==(const Candidate&, const Candidate&) = default;
  };

  // One start or end of one item: at a fixed place, or at one that moves with the page (a
  // carried edge, which has a path).
  struct Edge {
    Item item;
    bool isStart = false;
    geometry::Rectangle cropRect;       // whole pixels, inside the frame
    int64_t presentMs = 0;              // a time at which the item is visible
    std::vector<Candidate> candidates;  // 1 to 6, ascending changeMs
    // A carried edge: the item's keyframes, which say where to look for it first; its rectangle
    // at presentMs (cropRect holds the part inside the frame); and the far end of the frames
    // searched (earlier for a start, later for an end).
    std::vector<Keyframe> path = {};
    geometry::Rectangle rect = {};
    int64_t boundMs = 0;

    bool isCarried() const { return !path.empty(); }
  };

  // A carried edge's item as the frame at presentMs shows it: the frame rows of its rectangle
  // that hold ink, with their pixels from frame column x0 on.
  struct InkRow {
    int64_t y = 0;
    std::vector<uint8_t> pixels;
    int64_t ink = 0;  // pixels far from the item's ground
  };
  struct InkTemplate {
    int64_t x0 = 0;
    std::vector<InkRow> rows;
  };
  // One frame's luma plane.
  struct Plane {
    const uint8_t* luma = nullptr;
    int64_t rowBytes = 0;
    int64_t widthPx = 0;
    int64_t heightPx = 0;
  };
  // Where one frame shows a carried edge's item: its ink rows `dy` rows lower than at presentMs,
  // `rows` of them found unchanged there; none found (0) when it does not show.
  struct Sighting {
    double timeMs = 0;
    int64_t dy = 0;
    int64_t rows = 0;
  };
  // What the search of a carried edge found: the frame at which the item appeared or vanished,
  // and its place in every frame between that one and presentMs that showed it.
  struct FollowedEdge {
    double timeMs = 0;
    std::vector<Keyframe> keyframes;  // ascending
  };

  // A span (both ends included, ±1 ms) whose frames edge number `edge` needs.
  struct Request {
    int64_t edge = 0;
    int64_t fromMs = 0;
    int64_t toMs = 0;
    friend bool operator==(const Request&, const Request&) = default;
  };

  // One frame's cut of an edge's crop rectangle.
  struct Crop {
    double timeMs = 0;
    GrayImage crop;
  };
  using CropList = std::vector<Crop>;

  // timeline: samples ascending (referred to, must outlive the refiner); sampledTimesMs:
  // ascending.
  EdgeRefiner(const Scanner& scanner, const ChangeTimeline& timeline,
              std::vector<int64_t> sampledTimesMs);
  // The same over a grid and a reader of one's own (tests).
  EdgeRefiner(TileGrid grid, int64_t decodeThreads, bool declaresReordering,
              MakeRangeReader makeReader, const ChangeTimeline& timeline,
              std::vector<int64_t> sampledTimesMs);

  // Refines the items' starts and ends in place; returns when all its work is done.
  void refine(const std::vector<Item>& items);

  std::optional<Edge> edge(const Item& item, bool isStart) const;
  // The edge of an item's carried start or end (CarriedEdge), searched over at most 4 s; none
  // for an item whose keyframes in that span lie more than 3 pixels apart sideways.
  std::optional<Edge> carriedEdge(const Item& item, bool isStart) const;
  // The origin of a path's place at a time: on the straight line between the keyframes around
  // it, before the first and after the last where those are. The path is not empty.
  static geometry::Point pathPlace(const std::vector<Keyframe>& path, double timeMs);
  // The requests of the edges, in edge order: the present frame first, then each candidate (a
  // carried edge has none).
  static std::vector<Request> requests(const std::vector<Edge>& edges);
  // The spans of the carried edges, from presentMs to the bound, in edge order.
  static std::vector<Request> carriedRequests(const std::vector<Edge>& edges);
  // The requests sorted by fromMs (stable) and grouped: one joins the last group when it starts
  // at most 999 ms after that group's latest toMs.
  static std::vector<std::vector<Request>> requestGroups(std::vector<Request> requests);
  // The requests of a group that match a frame time (fromMs − 1 ≤ t ≤ toMs + 1), in group order.
  static std::vector<Request> requestsAt(const std::vector<Request>& group, double timeMs);
  // One crop list per edge, in edge order.
  std::vector<CropList> fetchCrops(const std::vector<Request>& requests,
                                   const std::vector<Edge>& edges);
  // Where each frame of the requests shows the carried edges' items (their templates, in edge
  // order; an edge without ink rows is not looked for): one list per edge, in edge order.
  std::vector<std::vector<Sighting>> sightCarried(const std::vector<Request>& requests,
                                                  const std::vector<Edge>& edges,
                                                  const std::vector<InkTemplate>& templates);

  // The frame time at which the edge's item appeared or vanished, or none.
  std::optional<double> edgeFrameMs(const Edge& edge, const CropList& frames);
  // The ink rows of a rectangle in the crop of the present frame: rows with pixels far from the
  // rectangle's most common gray level, but not nearly all of them (another ground, not text).
  static InkTemplate inkTemplate(const GrayImage& presentCrop, const geometry::Rectangle& rect);
  // Where a frame shows the ink rows unchanged (no more than a quarter of a row's ink count of
  // its pixels differ), in the rows' own columns: the shift at which the most of them show,
  // nearest the predicted one among equals; looked for near the prediction first, then up and
  // down the whole frame.
  static Sighting sight(const InkTemplate& ink, const Plane& frame, double timeMs,
                        int64_t predictedDy);
  // The shift of the edge's path at a time from its place at presentMs, in whole rows.
  static int64_t predictedDy(const Edge& edge, double timeMs);
  // A carried edge from the sightings of its frames: the frames from the present one (which must
  // show the item unshifted) towards the bound show the item while a row of it is found. The edge
  // is the first frame of two in a row without it (an end), or the earliest frame before such a
  // pair (a start); the last frame without it counts as a pair. A later frame in which half its
  // rows or more show again undoes such an edge (the item was hidden for a while). None when it
  // shows to the bound.
  static std::optional<FollowedEdge> followedEdge(const Edge& edge,
                                                  std::vector<Sighting> sightings);
  // No 8 × 8 block's mean gray level moved by more than toleranceLevels; equal sizes only.
  static bool isSameLook(const GrayImage& a, const GrayImage& b, int64_t toleranceLevels);
  // Stores the results into the items, in edge order (a start first, then its end). A carried
  // edge's keyframes, when given, become the item's between the stored time and presentMs.
  void store(const std::vector<Edge>& edges, const std::vector<std::optional<double>>& results,
             const std::vector<std::vector<Keyframe>>& carriedKeyframes = {});

  int64_t refinedEdges() const { return refinedEdges_; }
  int64_t decodedFrames() const;
  int64_t ocrReads() const;

 private:
  bool isPresent(const Edge& edge, const GrayImage& presentCrop, const GrayImage& crop);
  // Reads each group's frames on min(groups, decodeThreads) workers, one group at a time each,
  // and hands every frame that some request of its group covers, with the distinct edges of
  // those requests, to `take` on the group's worker; adds the frames read to decodedFrames.
  using TakeFrame = std::function<void(size_t group, const platform::media::PixelBuffer& frame,
                                       double timeMs, const std::set<int64_t>& edges)>;
  void readFrames(const std::vector<std::vector<Request>>& groups, const TakeFrame& take);

  const TileGrid grid_;
  const int64_t decodeThreads_;
  const bool declaresReordering_;
  const MakeRangeReader makeReader_;
  const ChangeTimeline& timeline_;
  const std::vector<int64_t> sampledTimesMs_;
  mutable std::mutex lock_;
  int64_t refinedEdges_ = 0;
  int64_t decodedFrames_ = 0;  // guarded by lock_
  int64_t ocrReads_ = 0;       // guarded by lock_
};

}  // namespace halvard::sensitive_data
