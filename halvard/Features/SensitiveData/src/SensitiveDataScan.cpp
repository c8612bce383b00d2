/*
 * Runs a whole scan from the video file to the final detections and figures.
 * decodeSensitiveDataScan fills the process-wide settings, lets a Scanner decode and read the
 * frames, and returns sorted observations and change samples. runSensitiveDataScan then tracks
 * them into items, swaps in followed faces when a cascade is loaded, refines the edges and
 * collects the statistics. The steps build on each other's output, and cancellation is checked
 * between the phases.
 */
#include <halvard/sensitive_data/EdgeRefiner.h>
#include <halvard/sensitive_data/FaceFinding.h>
#include <halvard/sensitive_data/FaceFollower.h>
#include <halvard/sensitive_data/Output.h>
#include <halvard/sensitive_data/SensitiveDataScan.h>

#include <platform/concurrency/CancellationError.h>
#include <platform/vision/TextRecognition.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

namespace halvard::sensitive_data {

// A steady clock does not jump when the system time is set. Its start point is arbitrary, so only
// the difference between two readings means anything.
double phaseClockSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void warmUpTextRecognition() {
  // 64 by 32 pixels at one byte each make 2048 bytes. The blank image is only there to make both
  // recognition levels run once; their results are dropped.
  auto bytes = std::make_shared<const std::vector<uint8_t>>(2048, 0);
  const GrayImage image{bytes, 64, 32, geometry::Point{0, 0}};
  try {
    recognizeText(image, RecognitionLevel::fast);
    recognizeText(image, RecognitionLevel::accurate);
  } catch (const platform::vision::VisionError& error) {
    throw SensitiveDataScanError(std::string("Text recognition cannot start: ") + error.what());
  }
}

// Orders by time, then from top to bottom within the same time. The stable sort leaves
// observations that tie on both in the order they came.
void orderObservations(std::vector<Observation>& observations) {
  std::stable_sort(observations.begin(), observations.end(),
                   [](const Observation& a, const Observation& b) {
                     if (a.timeMs != b.timeMs) return a.timeMs < b.timeMs;
                     return a.region.minY() < b.region.minY();
                   });
}

void orderChangeSamples(std::vector<ChangeSample>& samples) {
  std::stable_sort(
      samples.begin(), samples.end(),
      [](const ChangeSample& a, const ChangeSample& b) { return a.timeMs < b.timeMs; });
}

namespace {

// Ends an aborted scan between its phases.
void stopIfCancelled(const std::function<bool()>& isCancelled) {
  if (isCancelled && isCancelled()) throw platform::concurrency::CancellationError();
}

}  // namespace

DecodedScan decodeSensitiveDataScan(const Options& given,
                                    const std::function<void(Scanner&)>& prepare,
                                    const std::function<bool()>& isCancelled) {
  // The settings are shared by the process and must be in place before the Scanner starts reading:
  // findSensitiveRanges, for one, looks its phrase rules up in customPhraseRules().
  options() = given;
  std::vector<PatternRule> rules;
  for (const std::string& phrase : given.customPhrases) rules.push_back(customPhraseRule(phrase));
  customPhraseRules() = std::move(rules);
  customPhraseKeys() = customPhraseCandidateKeys(given.customPhrases);
  if (given.faceCascadePath) {
    faceCascade() = loadPicoCascade(*given.faceCascadePath);
  } else {
    // Clears a cascade left by an earlier scan. runSensitiveDataScan decides by faceCascade()
    // whether to follow faces, so a stale one would switch them on.
    faceCascade().reset();
  }
  DecodedScan run;
  stopIfCancelled(isCancelled);
  run.scanner = std::make_shared<Scanner>(given);
  // Set before prepare and the engines run, so the scanner has the cancellation function from its
  // first work on.
  run.scanner->setCancellation(isCancelled);
  if (prepare) prepare(*run.scanner);
  run.clock.warmUpStart = phaseClockSeconds();
  // Each text-reading worker warms its engine up at once, side by side.
  run.scanner->startReadingEngines();
  run.clock.warmUpEnd = phaseClockSeconds();
  stopIfCancelled(isCancelled);
  run.scanner->scan();
  run.clock.decodeEnd = phaseClockSeconds();
  // Reads can still be running when the last frame is decoded. The results are used only after
  // this wait, otherwise late observations would be missing.
  run.scanner->waitUntilAllReadsAreFinished();
  run.clock.ocrTailEnd = phaseClockSeconds();
  // Checked before the frame count, so a scan aborted before its first frame ends as cancelled and
  // not as an undecodable video.
  stopIfCancelled(isCancelled);
  ScanResults& results = run.scanner->results();
  // A scan that could decode no frame has looked at nothing: that is no clean result.
  if (results.decodedFrames == 0) {
    throw SensitiveDataScanError("Cannot decode " + given.videoPath +
                                 ": no frame of it could be decoded");
  }
  // Copied, so the scanner's results stay whole: the statistics later count results.changeSamples.
  run.observations = results.observations;
  orderObservations(run.observations);
  run.timeline.samples = results.changeSamples;
  orderChangeSamples(run.timeline.samples);
  return run;
}

// Replaces the tracker's own "face" items with one item per followed track and keeps all the
// others. The tracks are taken by value because they are sorted here.
std::vector<Item> withFaceItems(const std::vector<Item>& trackerItems,
                                std::vector<FaceTrack> tracks, const TileGrid& grid,
                                const ChangeTimeline& timeline) {
  int64_t nextId = 1;
  // Counts the face items too, although they are dropped below, so no id is used twice. If the
  // highest tracker id is 7, the first face gets 8.
  for (const Item& item : trackerItems) nextId = std::max(nextId, item->id + 1);
  std::stable_sort(tracks.begin(), tracks.end(),
                   [](const FaceTrack& a, const FaceTrack& b) { return a.startMs < b.startMs; });
  std::vector<Item> items;
  for (const Item& item : trackerItems) {
    if (item->kind != "face") items.push_back(item);
  }
  const FaceSearch& search = faceSearch();
  std::map<int64_t, std::vector<ScrollStep>> stepsOfStripe;
  const geometry::Rectangle frame(0, 0, double(grid.widthPx), double(grid.heightPx));
  for (const FaceTrack& track : tracks) {
    if (track.boxes.empty()) continue;
    const geometry::Rectangle& first = track.boxes.front().rect;
    // The middle of the first box picks the stripe whose scroll steps apply to the whole track. A
    // box starting at x = 100 and 40 wide is looked up at x = 120.
    const int64_t stripe = grid.stripe(first.minX() + first.width() / 2);
    // Scroll steps depend only on the stripe and the timeline, so they are computed once per
    // stripe and shared by its tracks.
    auto cached = stepsOfStripe.find(stripe);
    if (cached == stepsOfStripe.end()) {
      cached = stepsOfStripe.emplace(stripe, scrollSteps(stripe, timeline)).first;
    }
    const FaceTrack carried = search.carriedAlongScroll(track, cached->second, frame);
    std::vector<FaceCoverKeyframe> cover = search.steadyFaceCover(carried, cached->second);
    // Skipped before nextId advances, and needed because cover.front() is read below.
    if (cover.empty()) continue;
    auto item = std::make_shared<TrackedItem>();
    item->id = nextId++;
    item->kind = item->text = item->key = "face";
    // Rounding outwards makes the whole-millisecond span contain the exact one: 1033.4 to 2066.7
    // becomes 1033 to 2067. The exact values are kept alongside.
    item->startMs = int64_t(std::floor(carried.startMs));
    item->endMs = int64_t(std::ceil(carried.endMs));
    item->lastSeenMs = int64_t(std::floor(cover.front().timeMs));
    item->lastSeenRect = cover.front().rect;
    // Holds just the first cover position; the full path of the face goes into heldKeyframes.
    item->keyframes = {Keyframe{item->lastSeenMs, item->lastSeenRect}};
    item->endIfGoneMs = 0;
    item->exactStartMs = carried.startMs;
    item->exactEndMs = carried.endMs;
    std::vector<HeldKeyframe> held;
    for (const FaceCoverKeyframe& k : cover) held.push_back({k.timeMs, k.rect});
    item->heldKeyframes = std::move(held);
    items.push_back(std::move(item));
  }
  return items;
}

ScanOutput runSensitiveDataScan(const Options& given, const std::function<bool()>& isCancelled) {
  DecodedScan run = decodeSensitiveDataScan(given, {}, isCancelled);
  // scanner and results refer into run, which therefore has to live until the statistics are
  // collected.
  Scanner& scanner = *run.scanner;
  ScanResults& results = scanner.results();

  Tracker tracker(run.observations, run.timeline, scanner.grid(), given, scanner.durationMs());
  tracker.nextId = 1;
  std::vector<Item> items = tracker.track();
  run.clock.trackingEnd = phaseClockSeconds();
  stopIfCancelled(isCancelled);

  // A sorted copy, shared by the follower and the refiner; the scanner's own list keeps its order.
  std::vector<int64_t> sampledTimes = results.sampledTimesMs;
  std::sort(sampledTimes.begin(), sampledTimes.end());
  // Built even without a cascade, because its frame counters go into the figures below.
  FaceFollower follower(scanner, run.observations, run.timeline, sampledTimes);
  if (faceCascade()) {
    items = withFaceItems(items, follower.follow(), scanner.grid(), run.timeline);
  }
  run.clock.facesEnd = phaseClockSeconds();
  stopIfCancelled(isCancelled);

  // Comes after the face step so that the face items are refined as well. The two calls after it
  // work on the refined items.
  EdgeRefiner refiner(scanner, run.timeline, sampledTimes);
  refiner.refine(items);
  dropRepeatedReads(items);
  coverMotionBetweenKeyframes(items);
  run.clock.edgesEnd = phaseClockSeconds();
  stopIfCancelled(isCancelled);

  ScanFigures f;
  f.warmUpStart = run.clock.warmUpStart;
  f.warmUpEnd = run.clock.warmUpEnd;
  f.decodeEnd = run.clock.decodeEnd;
  f.ocrTailEnd = run.clock.ocrTailEnd;
  f.trackingEnd = run.clock.trackingEnd;
  f.facesEnd = run.clock.facesEnd;
  f.edgesEnd = run.clock.edgesEnd;
  f.durationMs = scanner.durationMs();
  f.widthPx = scanner.grid().widthPx;
  f.heightPx = scanner.grid().heightPx;
  f.decodedFrames = results.decodedFrames;
  f.skippedFrames = results.skippedFrames;
  f.eventFrames = results.eventFrames;
  f.sampledFrames = results.sampledFrames;
  f.changeSamples = int64_t(results.changeSamples.size());
  f.ocrJobs = results.ocrJobs;
  f.ocrFullFrameJobs = results.ocrFullFrameJobs;
  f.ocrPixels = results.ocrPixels;
  f.ocrBusySeconds = results.ocrBusySeconds;
  f.accurateSeconds = accurateTierStats().seconds;
  f.accuratePixels = accurateTierStats().pixels;
  f.faceFollowDecodedFrames = follower.decodedFrames;
  f.faceFollowedFrames = follower.followedFrames;
  f.refinedEdges = refiner.refinedEdges();
  f.edgeDecodedFrames = refiner.decodedFrames();
  f.edgeOcrReads = refiner.ocrReads();
  const FaceSearchStats& faces = faceSearchStats();
  f.faceVisionCalls = faces.visionCalls;
  f.faceVisionSeconds = faces.visionSeconds;
  f.facePicoSeconds = faces.picoSeconds;
  f.faceSearchedRegions = faces.searchedRegions;
  f.faceReusedRegions = faces.reusedRegions;
  return detectionsAndStatistics(items, given.isTextRedacted, f);
}

}  // namespace halvard::sensitive_data
