// The scan run's first phases: process-wide set-up, the face cascade, the Scanner, warm-up of
// text recognition, the decode phase, the reading tail and the time ordering of what they made.
#pragma once

#include <halvard/sensitive_data/ChangeTimeline.h>
#include <halvard/sensitive_data/Options.h>
#include <halvard/sensitive_data/Scanner.h>
#include <halvard/sensitive_data/TextReading.h>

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
// tool's hooks). Throws SensitiveDataScanError from the cascade, the Scanner or the warm-up.
DecodedScan decodeSensitiveDataScan(const Options& options,
                                    const std::function<void(Scanner&)>& prepare = {});

// The orderings of the run: observations by time and region top, samples by time; both stable.
void orderObservations(std::vector<Observation>& observations);
void orderChangeSamples(std::vector<ChangeSample>& samples);

}  // namespace halvard::sensitive_data
