// The refiner's frame-exact search over the crops of one edge, its two tests (the block look and
// the presence check) and the storing of the results into the items.
#include <halvard/sensitive_data/EdgeRefiner.h>
#include <halvard/sensitive_data/FaceFinding.h>
#include <halvard/sensitive_data/SensitivePatterns.h>

#include <platform/vision/TextRecognition.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace halvard::sensitive_data {

namespace {

// The look tolerances are mean grey levels per pixel of a block: for a full 8 by 8 block, 3 allows
// a summed difference of 192 and 8 allows 512.
constexpr int64_t kStartTolerance = 3;
constexpr int64_t kLookTolerance = 8;
constexpr int64_t kBlockPx = 8;
constexpr size_t kRunCharacters = 6;

// The crop nearest to timeMs (the first among equals) when it lies within 1 ms.
const EdgeRefiner::Crop* cropAt(const EdgeRefiner::CropList& frames, double timeMs) {
  const EdgeRefiner::Crop* nearest = nullptr;
  double distance = 0;
  for (const EdgeRefiner::Crop& c : frames) {
    const double d = std::abs(c.timeMs - timeMs);
    // The strict comparison keeps the earlier list entry when two crops are equally near.
    if (nearest == nullptr || d < distance) {
      nearest = &c;
      distance = d;
    }
  }
  if (nearest == nullptr || distance > 1) return nullptr;
  return nearest;
}

// Whether re-read texts show the key: a run of min(n, 6) of its characters in one of them; for a
// start also a text the key begins with, or nothing legible at all.
bool textsShowKey(const std::vector<std::string>& texts, const std::string& key, bool isStart) {
  const std::vector<std::string> chars = characters(key);
  const size_t n = chars.size();
  if (n > 0) {
    // A key of eight characters has three runs of six, so a reading that lost its first or last
    // two characters still matches. A key shorter than six must appear whole, and an empty key
    // matches no run.
    const size_t w = std::min(n, kRunCharacters);
    for (const std::string& text : texts) {
      for (size_t begin = 0; begin + w <= n; ++begin) {
        std::string run;
        for (size_t i = begin; i < begin + w; ++i) run += chars[i];
        if (text.find(run) != std::string::npos) return true;
      }
    }
  }
  // An end edge needs a matching run; the looser tests below serve start edges alone, where a
  // value may still be incomplete.
  if (!isStart) return false;
  for (const std::string& text : texts) {
    // For the key "12345678" the reading "123" counts, though it is too short for a run. A text
    // longer than the key cannot pass.
    if (!text.empty() && key.compare(0, text.size(), text) == 0) return true;
  }
  // This also holds for an empty list, so a start crop in which no line was recognized counts as
  // showing the item.
  return std::all_of(texts.begin(), texts.end(), [](const std::string& t) { return t.empty(); });
}

}  // namespace

// Compares block sums instead of single pixels: differences of opposite sign within a block cancel
// out, while a shift of the whole block adds up. One block over the tolerance is enough to make
// the looks differ, so a small local change is not averaged away over the crop. Images of
// different sizes never look the same.
bool EdgeRefiner::isSameLook(const GrayImage& a, const GrayImage& b, int64_t toleranceLevels) {
  if (a.widthPx != b.widthPx || a.heightPx != b.heightPx) return false;
  for (int64_t by = 0; by < a.heightPx; by += kBlockPx) {
    const int64_t rows = std::min(kBlockPx, a.heightPx - by);
    for (int64_t bx = 0; bx < a.widthPx; bx += kBlockPx) {
      const int64_t columns = std::min(kBlockPx, a.widthPx - bx);
      int64_t sum = 0;
      for (int64_t y = by; y < by + rows; ++y) {
        for (int64_t x = bx; x < bx + columns; ++x) sum += int64_t(b.at(y, x)) - a.at(y, x);
      }
      // The limit scales with the block's real size, as blocks at the right and bottom may be cut
      // short: 3 columns by 8 rows at tolerance 8 allow 192.
      if (std::abs(sum) > toleranceLevels * rows * columns) return false;
    }
  }
  return true;
}

// The cheap look comparison goes first, and only a crop that differs from the present one costs a
// detector or recognizer run. The counter goes up for face searches as well as text reads.
bool EdgeRefiner::isPresent(const Edge& edge, const GrayImage& presentCrop, const GrayImage& crop) {
  if (isSameLook(crop, presentCrop, kLookTolerance)) return true;
  {
    // The lock covers just the counter, so workers can run recognition side by side.
    std::lock_guard<std::mutex> hold(lock_);
    ++ocrReads_;
  }
  if (edge.item->kind == "face") {
    const double cx = edge.cropRect.minX() + edge.cropRect.width() / 2;
    const double cy = edge.cropRect.minY() + edge.cropRect.height() / 2;
    for (const geometry::Rectangle& face : visionFaces(crop)) {
      const double w = face.width(), h = face.height();
      // The face box is doubled about its own centre before the test: a face from 100 to 140
      // accepts crop centres from 80 to 160.
      const double x = face.minX() - w / 2, y = face.minY() - h / 2;
      if (cx >= x && cx <= x + 2 * w && cy >= y && cy <= y + 2 * h) return true;
    }
    return false;
  }
  std::optional<std::vector<platform::vision::TextObservation>> lines;
  try {
    lines = platform::vision::tryRecognizeText(
        platform::vision::GrayPixels{crop.data(), crop.widthPx, crop.heightPx},
        platform::vision::RecognitionLevel::accurate);
  } catch (const std::exception&) {
    // An exception ends up as the same empty result as a recognition that returns nothing, so both
    // take the path below.
    lines.reset();
  }
  // A re-read that fails says nothing about the crop: taking it for a crop without the item
  // would end an end edge's cover while the item still shows.
  if (!lines) return true;
  std::vector<std::string> texts;
  for (const auto& line : *lines) texts.push_back(foldedKey(line.text.string()));
  return textsShowKey(texts, edge.item->key, edge.isStart);
}

// Works in two steps: the candidate changes narrow the edge to one span between samples, then the
// crops within that span are walked to find the exact frame. An empty result makes store leave the
// item's time alone, as happens when the present frame has no crop to compare with.
std::optional<double> EdgeRefiner::edgeFrameMs(const Edge& edge, const CropList& frames) {
  const Crop* present = cropAt(frames, double(edge.presentMs));
  if (present == nullptr || edge.candidates.empty()) return std::nullopt;
  const GrayImage presentCrop = present->crop;

  // The fallback if no test decides: the first candidate for a start, the last for an end. The
  // last end candidate is therefore not tested at all; with three candidates, two that still show
  // the item leave the third as the answer.
  const Candidate* chosen = edge.isStart ? &edge.candidates.front() : &edge.candidates.back();
  const size_t tested = edge.isStart ? edge.candidates.size() : edge.candidates.size() - 1;
  for (size_t i = 0; i < tested; ++i) {
    const Candidate& c = edge.candidates[i];
    const Crop* at = cropAt(frames, double(c.changeMs));
    if (at == nullptr) continue;
    // A start takes the first candidate whose frame shows the item, an end the first whose frame
    // no longer does.
    if (isPresent(edge, presentCrop, at->crop) == edge.isStart) {
      chosen = &c;
      break;
    }
  }

  std::vector<const Crop*> window;
  for (const Crop& c : frames) {
    // Candidate times are whole milliseconds while frame times may have fractions, hence the slack
    // of 1 ms on both sides.
    if (c.timeMs >= double(chosen->previousMs) - 1 && c.timeMs <= double(chosen->changeMs) + 1) {
      window.push_back(&c);
    }
  }
  // The code below takes the first crop as the look before the change and the last as the look
  // after it, so the window must be in time order.
  std::stable_sort(window.begin(), window.end(),
                   [](const Crop* a, const Crop* b) { return a->timeMs < b->timeMs; });
  if (window.empty()) return std::nullopt;
  if (window.size() == 1) return window.front()->timeMs;

  // The start is the first frame that departs from the window's first look. The tolerance is
  // tighter than for an end, so a fainter change already counts; if nothing departs, the last
  // frame is taken.
  if (edge.isStart) {
    const GrayImage& reference = window.front()->crop;
    for (size_t i = 1; i < window.size(); ++i) {
      if (!isSameLook(reference, window[i]->crop, kStartTolerance)) return window[i]->timeMs;
    }
    return window.back()->timeMs;
  }
  const GrayImage& before = window.front()->crop;
  const GrayImage& after = window.back()->crop;
  // Holds the latest crop confirmed by isPresent, so that following frames with the same look need
  // no further recognition.
  std::optional<GrayImage> lastPresent;
  for (size_t i = 1; i < window.size(); ++i) {
    const GrayImage& crop = window[i]->crop;
    // The order of these tests matters: a frame like the first still shows the item, even if the
    // last frame looks the same too. Only a frame that resembles neither end of the window nor the
    // last confirmed crop is put to isPresent.
    if (isSameLook(before, crop, kLookTolerance)) continue;
    if (isSameLook(after, crop, kLookTolerance)) return window[i]->timeMs;
    if (lastPresent && isSameLook(*lastPresent, crop, kLookTolerance)) continue;
    if (isPresent(edge, presentCrop, crop)) {
      lastPresent = crop;
      continue;
    }
    return window[i]->timeMs;
  }
  return window.back()->timeMs;
}

// Writes the results into the shared items and runs after the worker pool in refine. The three
// lists are matched by index, and an edge without a result is skipped.
void EdgeRefiner::store(const std::vector<Edge>& edges,
                        const std::vector<std::optional<double>>& results,
                        const std::vector<std::vector<Keyframe>>& carriedKeyframes) {
  for (size_t i = 0; i < edges.size() && i < results.size(); ++i) {
    if (!results[i]) continue;
    const double x = *results[i];
    const Edge& edge = edges[i];
    TrackedItem& item = *edge.item;
    if (edge.isStart) {
      // A start at or after the item's end is dropped. Since refine puts an item's start edge
      // before its end edge, the matching test for the end already sees the refined start.
      if (!(x < double(item.endMs))) continue;
      // Start rounds down and end rounds up so that the whole-millisecond span contains the exact
      // one: 1033.4 to 2066.2 becomes 1033 to 2067.
      item.startMs = int64_t(std::floor(x));
      item.exactStartMs = x;
    } else {
      if (!(x > double(item.startMs))) continue;
      item.endMs = int64_t(std::ceil(x));
      item.exactEndMs = x;
    }
    ++refinedEdges_;
    // Edges solved by edgeFrameMs have no keyframes here, so only their times change.
    if (i >= carriedKeyframes.size() || carriedKeyframes[i].empty()) continue;
    // The places the search found replace the covers between the edge and the present frame.
    const std::vector<Keyframe>& found = carriedKeyframes[i];
    std::vector<Keyframe> keyframes;
    // A place the frame before had already adds nothing.
    const auto add = [&keyframes](const Keyframe& k) {
      if (keyframes.empty() || !(keyframes.back().rect == k.rect)) keyframes.push_back(k);
    };
    // For a start the found places come first, followed by the item's keyframes from the present
    // frame on; for an end the order is mirrored. Both keep the list in time order, provided that
    // the found places are.
    if (edge.isStart) {
      for (const Keyframe& k : found) add(k);
      for (const Keyframe& k : item.keyframes) {
        if (k.timeMs >= edge.presentMs) keyframes.push_back(k);
      }
    } else {
      for (const Keyframe& k : item.keyframes) {
        if (k.timeMs <= edge.presentMs) keyframes.push_back(k);
      }
      for (const Keyframe& k : found) add(k);
    }
    if (!keyframes.empty()) item.keyframes = std::move(keyframes);
  }
}

}  // namespace halvard::sensitive_data
