// Options: the settings of one sensitive-data scan, and the process-wide state a scan keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvard::sensitive_data {

struct PatternRule;
struct PicoCascade;

struct Options {
  std::string videoPath;
  int64_t decodeThreads = 8;
  int64_t ocrWorkers = 6;
  int64_t sampleMs = 50;
  int64_t settleMs = 120;
  int64_t maxDirtyMs = 300;
  int64_t minRereadMs = 400;
  int64_t changeThreshold = 20;
  bool isTextRedacted = false;
  std::vector<std::string> customPhrases;
  std::optional<std::string> faceCascadePath;
};

// Process-wide state of the scan running in this process. The scan run writes all four, in this
// order, before any worker starts; afterwards every thread only reads them.
Options& options();
std::vector<PatternRule>& customPhraseRules();
std::vector<std::string>& customPhraseKeys();
std::optional<PicoCascade>& faceCascade();

}  // namespace halvard::sensitive_data
