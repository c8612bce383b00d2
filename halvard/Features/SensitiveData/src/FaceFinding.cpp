#include <halvard/sensitive_data/FaceFinding.h>
#include <halvard/sensitive_data/Output.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
  return PicoCascade{};
}

std::vector<Finding> findFaces(const GrayImage& image, const PicoCascade& cascade) {
  return faceSearch().findFaces(image, cascade);
}

std::vector<geometry::Rectangle> visionFaces(const GrayImage& image) {
  return faceSearch().visionFaces(image);
}

}  // namespace halvard::sensitive_data
