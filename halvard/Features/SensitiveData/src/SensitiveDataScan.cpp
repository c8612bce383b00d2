#include <halvard/sensitive_data/FaceFinding.h>
#include <halvard/sensitive_data/Output.h>
#include <halvard/sensitive_data/SensitiveDataScan.h>

#include <platform/vision/TextRecognition.h>

#include <algorithm>
#include <chrono>

namespace halvard::sensitive_data {

double phaseClockSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void warmUpTextRecognition() {
  auto bytes = std::make_shared<const std::vector<uint8_t>>(2048, 0);
  const GrayImage image{bytes, 64, 32, geometry::Point{0, 0}};
  try {
    recognizeText(image, RecognitionLevel::fast);
    recognizeText(image, RecognitionLevel::accurate);
  } catch (const platform::vision::VisionError& error) {
    throw SensitiveDataScanError(std::string("Text recognition cannot start: ") + error.what());
  }
}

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

DecodedScan decodeSensitiveDataScan(const Options& given,
                                    const std::function<void(Scanner&)>& prepare) {
  options() = given;
  std::vector<PatternRule> rules;
  for (const std::string& phrase : given.customPhrases) rules.push_back(customPhraseRule(phrase));
  customPhraseRules() = std::move(rules);
  customPhraseKeys() = customPhraseCandidateKeys(given.customPhrases);
  if (given.faceCascadePath) {
    faceCascade() = loadPicoCascade(*given.faceCascadePath);
  } else {
    faceCascade().reset();
  }
  DecodedScan run;
  run.scanner = std::make_shared<Scanner>(given);
  if (prepare) prepare(*run.scanner);
  run.clock.warmUpStart = phaseClockSeconds();
  warmUpTextRecognition();
  run.scanner->startReadingEngines();
  run.clock.warmUpEnd = phaseClockSeconds();
  run.scanner->scan();
  run.clock.decodeEnd = phaseClockSeconds();
  run.scanner->waitUntilAllReadsAreFinished();
  run.clock.ocrTailEnd = phaseClockSeconds();
  ScanResults& results = run.scanner->results();
  run.observations = results.observations;
  orderObservations(run.observations);
  run.timeline.samples = results.changeSamples;
  orderChangeSamples(run.timeline.samples);
  return run;
}

}  // namespace halvard::sensitive_data
