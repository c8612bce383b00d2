// EdgeRefiner: narrows the sampled bracket around each item's start and end to the frame: it
// finds the tile changes in the item's area inside the bracket, decodes the frames around them
// and around a frame that shows the item, cuts the item's area out of each, and finds the frame
// at which the item appeared or vanished.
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

  // One start or end of one item.
  struct Edge {
    Item item;
    bool isStart = false;
    geometry::Rectangle cropRect;       // whole pixels, inside the frame
    int64_t presentMs = 0;              // a time at which the item is visible
    std::vector<Candidate> candidates;  // 1 to 6, ascending changeMs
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
  // The requests of the edges, in edge order: the present frame first, then each candidate.
  static std::vector<Request> requests(const std::vector<Edge>& edges);
  // The requests sorted by fromMs (stable) and grouped: one joins the last group when it starts
  // at most 999 ms after that group's latest toMs.
  static std::vector<std::vector<Request>> requestGroups(std::vector<Request> requests);
  // The requests of a group that match a frame time (fromMs − 1 ≤ t ≤ toMs + 1), in group order.
  static std::vector<Request> requestsAt(const std::vector<Request>& group, double timeMs);
  // One crop list per edge, in edge order.
  std::vector<CropList> fetchCrops(const std::vector<Request>& requests,
                                   const std::vector<Edge>& edges);

  // The frame time at which the edge's item appeared or vanished, or none.
  std::optional<double> edgeFrameMs(const Edge& edge, const CropList& frames);
  // No 8 × 8 block's mean gray level moved by more than toleranceLevels; equal sizes only.
  static bool isSameLook(const GrayImage& a, const GrayImage& b, int64_t toleranceLevels);
  // Stores the results into the items, in edge order (a start first, then its end).
  void store(const std::vector<Edge>& edges, const std::vector<std::optional<double>>& results);

  int64_t refinedEdges() const { return refinedEdges_; }
  int64_t decodedFrames() const;
  int64_t ocrReads() const;

 private:
  bool isPresent(const Edge& edge, const GrayImage& presentCrop, const GrayImage& crop);
  void fetchGroup(const std::vector<Request>& group, const std::vector<Edge>& edges,
                  std::vector<CropList>& lists);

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
