// The scan run: process-wide set-up, the face cascade, the Scanner, warm-up of text recognition,
// the decode phase, the reading tail and the time ordering of what they made; then tracking,
// faces, frame-exact edges, and the detections and statistics of the answer.
#pragma once

#include <halvard/sensitive_data/ChangeTimeline.h>
#include <halvard/sensitive_data/Detections.h>
#include <halvard/sensitive_data/FaceFinding.h>
#include <halvard/sensitive_data/Options.h>
#include <halvard/sensitive_data/Scanner.h>
#include <halvard/sensitive_data/TextReading.h>
#include <halvard/sensitive_data/Tracker.h>

#include <functional>
#include <memory>
#include <vector>

namespace halvard::sensitive_data {

// Seconds of a monotonic clock, for the phase timings.
double phaseClockSeconds();

// Readings of the phase clock (seconds).
struct PhaseClock {
  double warmUpStart = 0;
  double warmUpEnd = 0;
  double decodeEnd = 0;
  double ocrTailEnd = 0;
  double trackingEnd = 0;
  double facesEnd = 0;
  double edgesEnd = 0;
};

// What the decode phase hands to tracking.
struct DecodedScan {
  std::shared_ptr<Scanner> scanner;
  std::vector<Observation> observations;  // by time, then by the top of the region (stable)
  ChangeTimeline timeline;                // samples by time (stable)
  PhaseClock clock;
};

// Loads both recognition levels on the calling thread (the run also starts every text-reading
// worker's engine, Scanner::startReadingEngines). Throws SensitiveDataScanError when an engine
// cannot start, so that no scan reads with none and finds nothing.
void warmUpTextRecognition();

// Phases 1 to 5. `prepare` (may be empty) sees the Scanner before decoding starts (the trace
// tool's hooks). `isCancelled` (may be empty) is the call's abort: the decode workers and the
// reads stop once it answers true, and the phase ends with CancellationError. Throws
// SensitiveDataScanError from the cascade, the Scanner or the warm-up, and when no frame could
// be decoded at all.
DecodedScan decodeSensitiveDataScan(const Options& options,
                                    const std::function<void(Scanner&)>& prepare = {},
                                    const std::function<bool()>& isCancelled = {});

// The orderings of the run: observations by time and region top, samples by time; both stable.
void orderObservations(std::vector<Observation>& observations);
void orderChangeSamples(std::vector<ChangeSample>& samples);

// The face step: the tracker's items other than faces, in their order, then one item per
// followed face in order of start (stable), with ids after the largest of the tracker's. A
// track without boxes or without a cover is left out.
std::vector<Item> withFaceItems(const std::vector<Item>& trackerItems,
                                std::vector<FaceTrack> tracks, const TileGrid& grid,
                                const ChangeTimeline& timeline);

// The whole scan of options.videoPath: the detection records and the statistics. Throws
// SensitiveDataScanError from the set-up, and CancellationError once `isCancelled` (may be
// empty) answers true, checked between frames and reads and between the phases; reader
// failures end the process (fail()).
ScanOutput runSensitiveDataScan(const Options& options,
                                const std::function<bool()>& isCancelled = {});

}  // namespace halvard::sensitive_data
