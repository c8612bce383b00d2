// sensitive_scan_trace [--decode-threads N] [--scripted-reader] [--fail-reader-after N] [--edges]
//     VIDEO [PHRASE...]
// Runs a scan's set-up, warm-up, decode phase, reading tail, ordering and tracking with the
// default options (no face cascade), and with --edges the edge refiner after them, and prints one
// JSON object of what they produced. A scan
// error prints {"error": message} and exits 2. --scripted-reader reads each band as one line
// naming a digest of its pixels (no recognizer); --fail-reader-after makes every chunk's reader
// fail after N samples.
#include <halvard/sensitive_data/EdgeRefiner.h>
#include <halvard/sensitive_data/Output.h>
#include <halvard/sensitive_data/SensitiveDataScan.h>
#include <halvard/sensitive_data/Tracker.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using namespace halvard::sensitive_data;
using halvard::geometry::Rectangle;
using Json = nlohmann::ordered_json;

namespace {

Json rect(const Rectangle& r) {
  if (r.isNull()) return nullptr;
  return Json::array({r.minX(), r.minY(), r.width(), r.height()});
}

RegionReading scriptedReading(const GrayImage& image, const std::optional<GrayImage>&) {
  uint64_t hash = 1469598103934665603ull;
  for (uint8_t b : *image.bytes) hash = (hash ^ b) * 1099511628211ull;
  char text[32];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  RegionReading reading;
  reading.lines.push_back({text, foldedKey(text),
                           Rectangle(image.originPx.x, image.originPx.y, double(image.widthPx),
                                     double(image.heightPx))});
  return reading;
}

// Fails after a number of samples, as a broken file would.
class FailingSource : public ChunkSampleSource {
 public:
  FailingSource(std::unique_ptr<ChunkSampleSource> inner, int64_t after)
      : inner_(std::move(inner)), left_(after) {}
  std::optional<ChunkSample> next() override {
    if (left_-- <= 0) {
      failed_ = true;
      return std::nullopt;
    }
    return inner_->next();
  }
  std::optional<std::string> failure() const override {
    if (failed_) return std::string("the reader was made to fail");
    return inner_->failure();
  }

 private:
  std::unique_ptr<ChunkSampleSource> inner_;
  int64_t left_;
  bool failed_ = false;
};

int usage() {
  std::cerr << "usage: sensitive_scan_trace [--decode-threads N] [--scripted-reader] "
               "[--fail-reader-after N] [--edges] VIDEO [PHRASE...]\n";
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  bool scripted = false;
  bool refines = false;
  int64_t failAfter = -1;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--decode-threads" && i + 1 < argc) {
      options.decodeThreads = std::stoll(argv[++i]);
    } else if (arg == "--scripted-reader") {
      scripted = true;
    } else if (arg == "--edges") {
      refines = true;
    } else if (arg == "--fail-reader-after" && i + 1 < argc) {
      failAfter = std::stoll(argv[++i]);
    } else {
      break;
    }
  }
  if (i >= argc) return usage();
  options.videoPath = argv[i++];
  for (; i < argc; ++i) options.customPhrases.push_back(argv[i]);

  std::vector<double> progress;
  reportProgress() = [&progress](double value) { progress.push_back(value); };
  DecodedScan run;
  try {
    run = decodeSensitiveDataScan(options, [&](Scanner& scanner) {
      if (scripted) scanner.setRegionReader(&scriptedReading);
      if (failAfter >= 0) {
        scanner.setSourceWrapper([failAfter](std::unique_ptr<ChunkSampleSource> source, int64_t) {
          return std::make_unique<FailingSource>(std::move(source), failAfter);
        });
      }
    });
  } catch (const SensitiveDataScanError& error) {
    std::cout << Json{{"error", error.message()}}.dump() << "\n";
    return 2;
  }
  Scanner& scanner = *run.scanner;
  const ScanResults& results = scanner.results();
  Tracker tracker(run.observations, run.timeline, scanner.grid(), scanner.options(),
                  scanner.durationMs());
  std::vector<Item> items = tracker.track();
  std::vector<int64_t> times = results.sampledTimesMs;
  std::sort(times.begin(), times.end());
  if (refines) {
    EdgeRefiner(scanner, run.timeline, times).refine(items);
    dropRepeatedReads(items);
    coverMotionBetweenKeyframes(items);
  }

  Json out;
  out["durationMs"] = scanner.durationMs();
  out["widthPx"] = scanner.grid().widthPx;
  out["heightPx"] = scanner.grid().heightPx;
  Json chunks = Json::array();
  for (const Chunk& c : scanner.planChunks()) chunks.push_back({c.startMs, c.endMs});
  out["chunks"] = chunks;
  out["progress"] = progress;
  out["decodedFrames"] = results.decodedFrames;
  out["skippedFrames"] = results.skippedFrames;
  out["eventFrames"] = results.eventFrames;
  out["sampledFrames"] = results.sampledFrames;
  out["ocrJobs"] = results.ocrJobs;
  out["ocrFullFrameJobs"] = results.ocrFullFrameJobs;
  out["changeSamples"] = results.changeSamples.size();
  out["ocrBusySeconds"] = results.ocrBusySeconds;
  out["warmUpSeconds"] = run.clock.warmUpEnd - run.clock.warmUpStart;
  out["decodePhaseSeconds"] = run.clock.decodeEnd - run.clock.warmUpEnd;
  out["ocrTailSeconds"] = run.clock.ocrTailEnd - run.clock.decodeEnd;
  out["sampledTimesMs"] = times;
  Json observations = Json::array();
  for (const Observation& o : run.observations) {
    Json findings = Json::array();
    for (const Finding& f : o.findings) {
      findings.push_back(
          {{"kind", f.kind}, {"text", f.text}, {"key", f.key}, {"rect", rect(f.rect)}});
    }
    Json lines = Json::array();
    for (const RecognizedLine& l : o.lines) lines.push_back(l.text);
    observations.push_back({{"timeMs", o.timeMs},
                            {"region", rect(o.region)},
                            {"lines", lines},
                            {"findings", findings}});
  }
  out["observations"] = observations;
  Json samples = Json::array();
  for (const ChangeSample& s : run.timeline.samples) {
    int64_t changed = 0;
    for (uint64_t word : s.changedTiles) changed += __builtin_popcountll(word);
    samples.push_back({{"timeMs", s.timeMs},
                       {"isEverything", s.isEverything},
                       {"changedTiles", changed},
                       {"stripeShiftsPx", s.stripeShiftsPx}});
  }
  out["timeline"] = samples;
  Json tracked = Json::array();
  for (const Item& item : items) {
    Json keyframes = Json::array();
    for (const Keyframe& k : item->keyframes) {
      keyframes.push_back(
          {k.timeMs, k.rect.minX(), k.rect.minY(), k.rect.width(), k.rect.height()});
    }
    Json start = nullptr, end = nullptr, carriedStart = nullptr, carriedEnd = nullptr;
    if (item->startEvidence)
      start = {item->startEvidence->absentMs, item->startEvidence->presentMs};
    if (item->endEvidence) end = {item->endEvidence->presentMs, item->endEvidence->absentMs};
    const auto carried = [](const CarriedEdge& c) {
      return Json{{"presentMs", c.presentMs}, {"boundMs", c.boundMs}, {"rect", rect(c.rect)}};
    };
    if (item->carriedStart) carriedStart = carried(*item->carriedStart);
    if (item->carriedEnd) carriedEnd = carried(*item->carriedEnd);
    tracked.push_back({{"id", item->id},
                       {"kind", item->kind},
                       {"text", item->text},
                       {"key", item->key},
                       {"startMs", item->startMs},
                       {"endMs", item->endMs},
                       {"isTyped", item->isTyped},
                       {"startEvidence", start},
                       {"endEvidence", end},
                       {"carriedStart", carriedStart},
                       {"carriedEnd", carriedEnd},
                       {"exactStartMs", item->exactStartMs ? Json(*item->exactStartMs) : Json()},
                       {"exactEndMs", item->exactEndMs ? Json(*item->exactEndMs) : Json()},
                       {"keyframes", keyframes}});
  }
  out["items"] = tracked;
  std::cout << out.dump() << "\n";
  std::fflush(stdout);
  // Worker threads and static engines end with the process.
  std::_Exit(0);
}
