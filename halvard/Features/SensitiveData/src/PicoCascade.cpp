/*
 * Loads a cascade of small decision trees from a file and slides it over a greyscale image at
 * growing window sizes to find faces. Parsing checks the exact length first, then fills flat
 * arrays that the classifier indexes by tree. Scanning passes each accepted window to a callback:
 * one caller stops at the first, the other gathers them all, sorts them by score and merges
 * overlapping ones into candidates.
 */
#include <halvard/sensitive_data/Output.h>
#include <halvard/sensitive_data/PicoCascade.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace halvard::sensitive_data {

namespace {

// Far above any real cascade (a few hundred kilobytes); a larger file is not read.
constexpr off_t kMaxCascadeBytes = 64 << 20;

// Assembles the bytes lowest first, whatever the byte order of the machine. The caller makes sure
// four bytes are there.
uint32_t uint32At(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(bytes[offset + size_t(i)]) << (8 * i);
  return v;
}

float floatAt(const std::vector<uint8_t>& bytes, size_t offset) {
  const uint32_t v = uint32At(bytes, offset);
  float f;
  // Copying the bits avoids the aliasing and alignment trouble of a pointer cast.
  std::memcpy(&f, &v, sizeof f);
  return f;
}

// Whether the window centred at (r, c) of side s passes, and its score.
bool classify(const PicoCascade& cascade, const uint8_t* pixels, int64_t rowBytes, int64_t r,
              int64_t c, int64_t s, float& score) {
  const int64_t n = cascade.leavesPerTree;
  float sum = 0;
  for (int64_t t = 0; t < cascade.treeCount; ++t) {
    // Nodes are numbered from 1, with children at 2 * idx and 2 * idx + 1. After all levels idx
    // lies in n to 2n - 1, so taking off n gives the leaf: at depth 2, the path 1, 3, 6 ends at
    // leaf 2.
    int64_t idx = 1;
    const int8_t* tests = cascade.nodeTests.data() + t * n * 4;
    for (int32_t level = 0; level < cascade.depth; ++level) {
      const int8_t* test = tests + idx * 4;
      // Test values are offsets in 256ths of the window side: with r = 100, s = 40 and a test of
      // -128, the row is 80. Nothing is bounds-checked here; the margin in scanWindows keeps the
      // reads inside the image.
      const int64_t r1 = (r * 256 + s * test[0]) >> 8, c1 = (c * 256 + s * test[1]) >> 8;
      const int64_t r2 = (r * 256 + s * test[2]) >> 8, c2 = (c * 256 + s * test[3]) >> 8;
      const uint8_t p1 = pixels[r1 * rowBytes + c1], p2 = pixels[r2 * rowBytes + c2];
      idx = p1 <= p2 ? 2 * idx + 1 : 2 * idx;
    }
    sum += cascade.leafValues[size_t(t * n + idx - n)];
    // The sum runs on across trees and must stay above each tree's threshold, so most of the work
    // is skipped when a window fails early.
    if (sum <= cascade.thresholds[size_t(t)]) return false;
  }
  // The score is the lead over the last threshold, so it is above zero for a passing window.
  score = sum - cascade.thresholds[size_t(cascade.treeCount - 1)];
  return true;
}

}  // namespace

PicoCascade loadPicoCascade(const std::string& path) {
  const SensitiveDataScanError unreadable("Cannot read the face cascade at " + path);
  // A regular file only: a FIFO or a device would block or never end.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw unreadable;
  struct stat facts {};
  // Checking the opened descriptor rather than the path ensures that the file examined is the one
  // read.
  if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_size > kMaxCascadeBytes) {
    ::close(fd);
    throw unreadable;
  }
  std::vector<uint8_t> bytes(size_t(facts.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted read is tried again; other errors and an early end leave done short, which is
    // refused below.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  ::close(fd);
  if (done != bytes.size()) throw unreadable;
  return parsePicoCascade(bytes, path);
}

// After a 16-byte header, each tree holds n - 1 nodes, n leaves and one threshold of four bytes
// each, 8n in all: a depth of 6 takes 512 bytes per tree.
PicoCascade parsePicoCascade(const std::vector<uint8_t>& bytes, const std::string& path) {
  const SensitiveDataScanError notCascade("Not a pico cascade: " + path);
  if (bytes.size() < 16) throw notCascade;
  PicoCascade cascade;
  cascade.depth = int32_t(uint32At(bytes, 8));
  cascade.treeCount = int32_t(uint32At(bytes, 12));
  // Counts of 2^31 or more turn negative in the conversion and are refused here as well. The depth
  // limit also keeps the shift below small.
  if (cascade.depth < 1 || cascade.depth > 8 || cascade.treeCount < 1) throw notCascade;
  const uint64_t n = uint64_t(1) << cascade.depth;
  // The exact length, compared before anything is allocated: a count can announce far more
  // than the file holds (at most 2^31 × 2048, well inside 64 bits).
  const uint64_t expected = 16 + uint64_t(cascade.treeCount) * 8 * n;
  if (bytes.size() < expected)
    throw SensitiveDataScanError("Not a pico cascade (truncated): " + path);
  if (bytes.size() > expected) {
    throw SensitiveDataScanError("Not a pico cascade (trailing bytes): " + path);
  }
  cascade.leavesPerTree = int64_t(n);
  const size_t trees = size_t(cascade.treeCount);
  cascade.nodeTests.assign(trees * n * 4, 0);
  cascade.leafValues.assign(trees * n, 0);
  cascade.thresholds.assign(trees, 0);
  size_t at = 16;
  for (size_t t = 0; t < trees; ++t) {
    // Slot 0 is not in the file, as node numbers start at 1; it stays zero so that the classifier
    // can index by node number directly.
    for (size_t j = 1; j < n; ++j, at += 4) {
      for (size_t k = 0; k < 4; ++k) cascade.nodeTests[(t * n + j) * 4 + k] = int8_t(bytes[at + k]);
    }
    for (size_t l = 0; l < n; ++l, at += 4) cascade.leafValues[t * n + l] = floatAt(bytes, at);
    cascade.thresholds[t] = floatAt(bytes, at);
    at += 4;
  }
  return cascade;
}

// Sides grow by a tenth, rounded down, but by at least 1 so that the loop ends: 10, 11, 12 and so
// on up to 20, then 22, 24, 26.
std::vector<int64_t> scanWindowSides(int64_t minSizePx, int64_t widthPx, int64_t heightPx) {
  std::vector<int64_t> sides;
  for (int64_t s = std::max<int64_t>(minSizePx, 10); std::min(widthPx, heightPx) >= s;
       s = std::max(s + 1, s * 11 / 10)) {
    sides.push_back(s);
  }
  return sides;
}

namespace {

// Classifies every window in scan order (side, then row, then column) and hands each passing one
// to `passed`, stopping when it answers false.
template <typename Passed>
void scanWindows(const PicoCascade& cascade, const uint8_t* pixels, int64_t rowBytes,
                 int64_t widthPx, int64_t heightPx, int64_t minSizePx, Passed&& passed) {
  for (const int64_t s : scanWindowSides(minSizePx, widthPx, heightPx)) {
    // Steps scale with the window, so large sizes cost far fewer positions; below 20 each pixel is
    // tried.
    const int64_t stride = s >= 20 ? s / 10 : 1;
    // Half the side plus one keeps every tested pixel of a window inside the image.
    const int64_t m = s / 2 + 1;
    for (int64_t r = m; r <= heightPx - m; r += stride) {
      for (int64_t c = m; c <= widthPx - m; c += stride) {
        float score = 0;
        if (classify(cascade, pixels, rowBytes, r, c, s, score) &&
            !passed(RawDetection{r, c, s, score})) {
          return;
        }
      }
    }
  }
}

}  // namespace

bool hasFaceWindow(const PicoCascade& cascade, const uint8_t* pixels, int64_t rowBytes,
                   int64_t widthPx, int64_t heightPx, int64_t minSizePx) {
  bool found = false;
  scanWindows(cascade, pixels, rowBytes, widthPx, heightPx, minSizePx, [&](const RawDetection&) {
    found = true;
    // Answering false ends the scan, as one passing window settles the question.
    return false;
  });
  return found;
}

std::vector<FaceCandidate> scanForFaces(const PicoCascade& cascade, const uint8_t* pixels,
                                        int64_t rowBytes, int64_t widthPx, int64_t heightPx,
                                        int64_t minSizePx) {
  std::vector<RawDetection> raw;
  scanWindows(cascade, pixels, rowBytes, widthPx, heightPx, minSizePx, [&](const RawDetection& d) {
    raw.push_back(d);
    return true;
  });
  // Clustering takes the strongest window first, so the order must be descending. The stable sort
  // keeps scan order for equal scores, which makes the result repeatable.
  std::stable_sort(raw.begin(), raw.end(),
                   [](const RawDetection& a, const RawDetection& b) { return a.score > b.score; });
  return clusterDetections(raw);
}

// Expects detections sorted by falling score. Each one not yet taken starts a cluster and absorbs
// the remaining ones that overlap it; they are compared with that first window, not with the
// growing average.
std::vector<FaceCandidate> clusterDetections(const std::vector<RawDetection>& sorted) {
  const auto overlap = [](const RawDetection& a, const RawDetection& b) {
    const auto axis = [](double ca, double sa, double cb, double sb) {
      const double len = std::min(ca + sa / 2, cb + sb / 2) - std::max(ca - sa / 2, cb - sb / 2);
      return std::max(len, 0.0);
    };
    const double inter = axis(double(a.row), double(a.size), double(b.row), double(b.size)) *
                         axis(double(a.col), double(a.size), double(b.col), double(b.size));
    // Shared area over combined area: two windows of side 100 set 50 apart share 5000 of 15000,
    // about 0.33, and so are merged.
    return inter / (double(a.size * a.size + b.size * b.size) - inter);
  };
  std::vector<bool> taken(sorted.size(), false);
  std::vector<FaceCandidate> clusters;
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (taken[i]) continue;
    double rows = 0, cols = 0, sizes = 0;
    float scores = 0;
    int64_t count = 0;
    // Starting at i makes the window join its own cluster, so count is at least 1 before the
    // divisions.
    for (size_t k = i; k < sorted.size(); ++k) {
      if (taken[k] || overlap(sorted[i], sorted[k]) <= 0.2) continue;
      taken[k] = true;
      rows += double(sorted[k].row);
      cols += double(sorted[k].col);
      sizes += double(sorted[k].size);
      scores += sorted[k].score;
      ++count;
    }
    // Position and size are averaged but scores are added, so many agreeing windows outweigh a
    // single one.
    clusters.push_back({rows / double(count), cols / double(count), sizes / double(count), scores});
  }
  return clusters;
}

}  // namespace halvard::sensitive_data
