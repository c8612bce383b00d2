#include <halvard/sensitive_data/FaceFinding.h>
#include <halvard/sensitive_data/Output.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace halvard::sensitive_data {

namespace {
constexpr off_t kMaxCascadeBytes = 64 << 20;
}  // namespace

namespace {

std::mutex& searchLock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<const FaceSearch>& currentSearch() {
  static std::shared_ptr<const FaceSearch> search = std::make_shared<NoFaceSearch>();
  return search;
}

}  // namespace

const FaceSearch& faceSearch() {
  std::lock_guard<std::mutex> hold(searchLock());
  return *currentSearch();
}

void setFaceSearch(std::shared_ptr<const FaceSearch> search) {
  std::lock_guard<std::mutex> hold(searchLock());
  currentSearch() = search ? std::move(search) : std::make_shared<NoFaceSearch>();
}

FaceSearchStats& faceSearchStats() {
  static FaceSearchStats stats;
  return stats;
}

std::vector<ScrollStep> scrollSteps(int64_t stripe, const ChangeTimeline& timeline) {
  std::vector<ScrollStep> steps;
  for (const ChangeSample& sample : timeline.samples) {
    if (sample.isEverything) continue;
    ScrollStep step{double(sample.timeMs), std::nullopt};
    if (stripe >= 0 && size_t(stripe) < sample.stripeShiftsPx.size() &&
        sample.stripeShiftsPx[size_t(stripe)] != kNoShift) {
      step.dy = double(sample.stripeShiftsPx[size_t(stripe)]) * -0.125;
    }
    steps.push_back(step);
  }
  return steps;
}

std::vector<FaceCoverKeyframe> NoFaceSearch::steadyFaceCover(const FaceTrack& track,
                                                             const std::vector<ScrollStep>&) const {
  std::vector<FaceCoverKeyframe> cover;
  for (const FaceTrack::Box& box : track.boxes) cover.push_back({box.timeMs, box.rect});
  return cover;
}

PicoCascade loadPicoCascade(const std::string& path) {
  const SensitiveDataScanError unreadable("Cannot read the face cascade at " + path);
  // A regular file only: a FIFO or a device would block or never end.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw unreadable;
  struct stat facts {};
  if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_size > kMaxCascadeBytes) {
    ::close(fd);
    throw unreadable;
  }
  std::vector<uint8_t> bytes(size_t(facts.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  ::close(fd);
  if (done != bytes.size()) throw unreadable;
  return parsePicoCascade(bytes, path);
}

PicoCascade parsePicoCascade(const std::vector<uint8_t>& bytes, const std::string& path) {
  const SensitiveDataScanError notCascade("Not a pico cascade: " + path);
  size_t at = 8;
  const auto int32At = [&](size_t offset) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(bytes[offset + size_t(i)]) << (8 * i);
    return int32_t(v);
  };
  const auto floatAt = [&](size_t offset) {
    const uint32_t v = uint32_t(int32At(offset));
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
  };
  if (bytes.size() < at + 8) throw notCascade;
  PicoCascade cascade;
  cascade.depth = int32At(at);
  cascade.treeCount = int32At(at + 4);
  at += 8;
  if (cascade.depth < 1 || cascade.depth > 8 || cascade.treeCount < 1) throw notCascade;
  const size_t leaves = size_t(1) << cascade.depth;
  const size_t treeBytes = (leaves - 1) * 4 + leaves * 4 + 4;
  // Checked before anything is allocated: a count can announce far more than the file holds,
  // and a file that ends inside its trees is no cascade either.
  const uint64_t needed = uint64_t(cascade.treeCount) * treeBytes;
  if (needed > bytes.size() - at) throw notCascade;
  if (needed < bytes.size() - at) {
    throw SensitiveDataScanError("Not a pico cascade (trailing bytes): " + path);
  }
  for (int32_t tree = 0; tree < cascade.treeCount; ++tree) {
    for (size_t i = 0; i < (leaves - 1) * 4; ++i) cascade.nodeTests.push_back(int8_t(bytes[at++]));
    for (size_t i = 0; i < leaves; ++i, at += 4) cascade.leafValues.push_back(floatAt(at));
    cascade.thresholds.push_back(floatAt(at));
    at += 4;
  }
  return cascade;
}

std::vector<Finding> findFaces(const GrayImage& image, const PicoCascade& cascade) {
  return faceSearch().findFaces(image, cascade);
}

std::vector<geometry::Rectangle> visionFaces(const GrayImage& image) {
  return faceSearch().visionFaces(image);
}

}  // namespace halvard::sensitive_data
