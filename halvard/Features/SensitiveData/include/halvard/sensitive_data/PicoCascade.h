// PicoCascade: a face cascade of pixel-comparison decision trees read from its file, and the
// multi-scale scan of a gray image with it, giving clustered face candidates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvard::sensitive_data {

// Read-only once loaded; shared by every worker without a lock.
struct PicoCascade {
  int32_t depth = 0;      // 1 to 8: 2^depth - 1 tests and 2^depth leaves per tree
  int32_t treeCount = 0;  // at least 1
  int64_t leavesPerTree = 0;
  // 4 per node (row1, col1, row2, col2 in 1/256 of the window's side), treeCount × N × 4 with
  // the tree's slot 0 unused: node j of tree t starts at (t × N + j) × 4.
  std::vector<int8_t> nodeTests;
  std::vector<float> leafValues;  // treeCount × N
  std::vector<float> thresholds;  // one per tree
};

// Reads and parses a cascade file (little-endian: 8 skipped bytes, depth 1 to 8, tree count of
// at least 1, then per tree its node tests, leaf values and threshold, and nothing after).
// Throws SensitiveDataScanError "Cannot read the face cascade at <path>", "Not a pico cascade:
// <path>", "Not a pico cascade (truncated): <path>" or "Not a pico cascade (trailing bytes):
// <path>". The file's length is checked before anything is allocated.
PicoCascade loadPicoCascade(const std::string& path);
PicoCascade parsePicoCascade(const std::vector<uint8_t>& bytes, const std::string& path);

// A clustered face candidate: centre (row from the top, column), window side and score.
struct FaceCandidate {
  double row = 0;
  double col = 0;
  double size = 0;
  float score = 0;
};

// A window that passed every tree: centre, side and score.
struct RawDetection {
  int64_t row = 0;
  int64_t col = 0;
  int64_t size = 0;
  float score = 0;
};

// The window sides scanned from minSizePx (at least 10) up to the image's smaller side.
std::vector<int64_t> scanWindowSides(int64_t minSizePx, int64_t widthPx, int64_t heightPx);

// Scans gray pixels (rows from the top, rowBytes apart, read in place) at every window side and
// returns the clusters, highest-scoring seed first. Keeps no state; thread-safe.
std::vector<FaceCandidate> scanForFaces(const PicoCascade& cascade, const uint8_t* pixels,
                                        int64_t rowBytes, int64_t widthPx, int64_t heightPx,
                                        int64_t minSizePx);

// Whether any window passes, scanning in the same order and stopping at the first that does:
// the same answer as a non-empty scanForFaces, far cheaper.
bool hasFaceWindow(const PicoCascade& cascade, const uint8_t* pixels, int64_t rowBytes,
                   int64_t widthPx, int64_t heightPx, int64_t minSizePx);

// Joins detections sorted by score around each free seed whose overlap with them is above 0.2.
std::vector<FaceCandidate> clusterDetections(const std::vector<RawDetection>& sorted);

}  // namespace halvard::sensitive_data
