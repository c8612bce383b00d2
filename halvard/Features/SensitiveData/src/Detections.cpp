/*
 * Turns tracked items and the figures of a scan into the JSON detections and statistics of a
 * ScanOutput. detectionsAndStatistics walks the items once, counting kinds and building each
 * record through detectionRecord, which passes every keyframe through keyframeRecord. Times come
 * in two forms: whole milliseconds are written as they are, while exact fractional times, where an
 * item has them, are first rounded down to a thousandth.
 */
#include <halvard/sensitive_data/Detections.h>
#include <halvard/sensitive_data/SensitivePatterns.h>

#include <cmath>
#include <map>

namespace halvard::sensitive_data {

using platform::json::Object;
using platform::json::Value;

// Floors instead of rounding to nearest, so 1234.5678 becomes 1234.567, not 1234.568.
double roundedDownToThousandth(double value) { return std::floor(value * 1000) / 1000; }

// The first two characters stay and every further one becomes a star, so "meadow" gives "me****".
// Texts of two characters or fewer, the empty text included, all give "**", since keeping two
// characters would show them whole.
std::string redactedText(const std::string& text) {
  const std::vector<std::string> chars = characters(text);
  if (chars.size() <= 2) return "**";
  std::string out = chars[0] + chars[1];
  out.append(chars.size() - 2, '*');
  return out;
}

// The origin is floored, which can shift the box left or up by almost a pixel, so the size gets
// one pixel more than its ceiling. With x 10.9 and width 20 the right side is at 30.9: 10 + 20
// would stop at 30, while 10 + 21 covers it.
Object keyframeRecord(double timeMs, const geometry::Rectangle& rect) {
  const geometry::Rectangle r = rect.standardized();
  return Object{{"timeMs", timeMs},
                {"x", int64_t(std::floor(r.minX()))},
                {"y", int64_t(std::floor(r.minY()))},
                {"width", int64_t(std::ceil(r.width())) + 1},
                {"height", int64_t(std::ceil(r.height())) + 1}};
}

Object detectionRecord(const TrackedItem& item, bool isTextRedacted) {
  platform::json::Array keyframes;
  // Held keyframes replace the plain ones entirely whenever they are set, even if their list is
  // empty; the two lists are never mixed.
  if (item.heldKeyframes) {
    for (const HeldKeyframe& k : *item.heldKeyframes) {
      keyframes.push_back(keyframeRecord(roundedDownToThousandth(k.timeMs), k.rect));
    }
  } else {
    for (const Keyframe& k : item.keyframes)
      keyframes.push_back(keyframeRecord(double(k.timeMs), k.rect));
  }
  // Start and end choose their exact time independently, so a record may pair an exact start with
  // a whole-millisecond end.
  return Object{
      {"id", item.id},
      {"kind", item.kind},
      {"text", isTextRedacted ? redactedText(item.text) : item.text},
      {"startMs",
       item.exactStartMs ? roundedDownToThousandth(*item.exactStartMs) : double(item.startMs)},
      {"endMs", item.exactEndMs ? roundedDownToThousandth(*item.exactEndMs) : double(item.endMs)},
      {"isTyped", item.isTyped},
      {"keyframes", std::move(keyframes)}};
}

ScanOutput detectionsAndStatistics(const std::vector<Item>& items, bool isTextRedacted,
                                   const ScanFigures& f) {
  ScanOutput out;
  std::map<std::string, int64_t> kindCounts;
  for (const Item& item : items) {
    ++kindCounts[item->kind];
    out.detections.push_back(detectionRecord(*item, isTextRedacted));
  }
  // A ratio or difference that is infinite or not a number is written as 0, because JSON has no
  // number for it; a wall time of zero would otherwise spoil realtimeFactor.
  const auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
  const double duration = double(f.durationMs) / 1000;
  // Wall time starts after the warm-up, so the phase times from decodePhaseSeconds to edgeSeconds
  // add up to it. A 60 second video with a wall time of 20 seconds has a realtimeFactor of 3.
  const double wall = f.edgesEnd - f.warmUpEnd;
  Object byKind;
  for (const auto& [kind, count] : kindCounts) byKind.set(kind, count);
  out.stats = Object{{"videoDurationSeconds", finite(duration)},
                     {"widthPx", f.widthPx},
                     {"heightPx", f.heightPx},
                     {"decodedFrames", f.decodedFrames},
                     {"skippedFrames", f.skippedFrames},
                     {"eventFrames", f.eventFrames},
                     {"sampledFrames", f.sampledFrames},
                     {"changeSamples", f.changeSamples},
                     {"ocrReads", f.ocrJobs},
                     {"ocrFullFrameReads", f.ocrFullFrameJobs},
                     {"ocrMegapixels", double(f.ocrPixels) / 1e6},
                     {"ocrBusySeconds", finite(f.ocrBusySeconds)},
                     {"ocrAccurateSeconds", finite(f.accurateSeconds)},
                     {"ocrAccurateMegapixels", double(f.accuratePixels) / 1e6},
                     {"modelWarmUpSeconds", finite(f.warmUpEnd - f.warmUpStart)},
                     {"decodePhaseSeconds", finite(f.decodeEnd - f.warmUpEnd)},
                     {"ocrTailSeconds", finite(f.ocrTailEnd - f.decodeEnd)},
                     {"trackingSeconds", finite(f.trackingEnd - f.ocrTailEnd)},
                     {"faceFollowSeconds", finite(f.facesEnd - f.trackingEnd)},
                     {"faceFollowDecodedFrames", f.faceFollowDecodedFrames},
                     {"faceFollowedFrames", f.faceFollowedFrames},
                     {"edgeSeconds", finite(f.edgesEnd - f.facesEnd)},
                     {"refinedEdges", f.refinedEdges},
                     {"edgeDecodedFrames", f.edgeDecodedFrames},
                     {"edgeOcrReads", f.edgeOcrReads},
                     {"faceVisionCalls", f.faceVisionCalls},
                     {"faceVisionSeconds", finite(f.faceVisionSeconds)},
                     {"facePicoSeconds", finite(f.facePicoSeconds)},
                     {"faceSearchedRegions", f.faceSearchedRegions},
                     {"faceReusedRegions", f.faceReusedRegions},
                     {"wallSeconds", finite(wall)},
                     {"realtimeFactor", finite(duration / wall)},
                     {"detections", int64_t(items.size())},
                     {"detectionsByKind", std::move(byKind)}};
  return out;
}

}  // namespace halvard::sensitive_data
