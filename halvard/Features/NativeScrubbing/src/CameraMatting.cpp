/*
 * Cuts the person out of each frame it is given: process() gets a matte for the frame and hands
 * both to the compositor. matte() looks in memory first, then in the stored chunks on disk, then
 * runs the network, and what it finds on disk or computes goes into memory for the next request.
 * The background sweep shares the memory and the disk cache and fills the latter. The stop and
 * sweep-failed flags end a wait for a chunk that may not come.
 */
#include <halvard/native_scrubbing/CameraMatting.h>
#include <halvard/person_matte/PersonWindow.h>
#include <platform/concurrency/CancellationError.h>
#include <platform/media/SurfacePixelBuffer.h>

#include <iostream>

namespace halvard::native_scrubbing {

using person_matte::MatteCache;

std::shared_ptr<CameraMatting> CameraMatting::make(
    std::shared_ptr<media::VideoFile> video, const std::string& videoPath, std::int64_t frameCount,
    const std::string& model, const std::string& modelDirectory,
    const std::optional<std::filesystem::path>& cacheRoot, bool waitsForStoredMattes) {
  // The object must be owned by a shared_ptr, because startSweep() calls shared_from_this().
  std::shared_ptr<CameraMatting> m(new CameraMatting());
  m->video_ = std::move(video);
  m->waitsForStoredMattes_ = waitsForStoredMattes;
  m->compiledModels_ = person_matte::PersonMatteModels::locate(modelDirectory);
  m->frameTimes_ = m->video_->readFrameTimes();
  const auto timedCount = static_cast<std::int64_t>(m->frameTimes_.size());
  // Chunks are addressed by frame number, so both counts must agree. With 299 times against 300
  // indexed frames no chunk is read or swept, and matte() uses memory and the network alone.
  m->canSweep_ = timedCount == frameCount;
  if (!m->canSweep_) {
    std::cerr << "[CameraMatting] " << videoPath << ": " << timedCount
              << " frames by its sample times, " << frameCount
              << " by its index \u2014 no matte cache\n";
  }
  const std::filesystem::path root = cacheRoot ? *cacheRoot : MatteCache::root(videoPath);
  m->window_ = person_matte::PersonWindow::window(m->video_, videoPath, m->frameTimes_, model,
                                                  modelDirectory, root);
  const std::string videoKey = MatteCache::videoKey(videoPath);
  // The identity takes in the video, the model and the window, so the window must be known before
  // the cache is opened.
  m->cache_ = MatteCache::open(root, videoKey, MatteCache::identity(videoKey, model, m->window_),
                               frameCount);
  m->matter_ = std::make_unique<person_matte::FrameMatter>(modelDirectory, m->window_);
  m->compositor_ = std::make_unique<person_matte::MatteCompositor>(m->window_);
  return m;
}

CameraMatting::~CameraMatting() = default;

void CameraMatting::count(std::int64_t Counters::*field) {
  std::lock_guard guard(countersLock_);
  ++(counters_.*field);
}

CameraMatting::Counters CameraMatting::counters() const {
  std::lock_guard guard(countersLock_);
  return counters_;
}

std::vector<std::uint8_t> CameraMatting::matte(std::int64_t i,
                                               const platform::media::SurfacePixelBuffer& frame) {
  if (auto kept = memory_.get(i)) {
    count(&Counters::fromMemory);
    return std::move(*kept);
  }
  if (canSweep_) {
    const std::int64_t c = MatteCache::chunkIndex(i);
    if (waitsForStoredMattes_) {
      // The sweep-failed flag matters here: without it a frame would wait for a chunk that the
      // ended sweep will not write. After a failure the code goes on to the network.
      cache_->waitUntilStored(c, [this] { return stopFlag_.isSet() || sweepFailedFlag_.isSet(); });
      if (stopFlag_.isSet()) throw platform::concurrency::CancellationError();
    }
    if (cache_->isStored(c)) {
      try {
        auto mattes = cache_->read(c);
        const std::int64_t first = c * MatteCache::chunkFrameCount;
        // Copied before the loop below moves the mattes out. If chunks held 30 frames, frame 65
        // would be entry 5 of chunk 2, whose first frame is 60.
        std::vector<std::uint8_t> answer = mattes.at(static_cast<std::size_t>(i - first));
        for (std::size_t k = 0; k < mattes.size(); ++k) {
          memory_.set(first + static_cast<std::int64_t>(k), std::move(mattes[k]));
        }
        count(&Counters::fromDisk);
        return answer;
      } catch (const std::exception&) {
        // An unreadable chunk: the network computes this frame's matte.
      }
    }
  }
  // This matte goes to memory only; chunks on disk are written by the sweep.
  std::vector<std::uint8_t> computed = matter_->matte(frame);
  memory_.set(i, computed);
  count(&Counters::computed);
  return computed;
}

void CameraMatting::process(std::int64_t frameIndex,
                            const platform::surface::Surface& pixelBuffer) {
  platform::media::SurfacePixelBuffer frame(pixelBuffer);
  const std::vector<std::uint8_t> m = matte(frameIndex, frame);
  compositor_->composite(m, frame);
}

// Does not wait for the sweep, which sees the flag itself. The remover is copied under the lock
// and called outside it, so listenerLock_ is not held during the call into the cache; before
// startSweep() it is empty.
void CameraMatting::stop() {
  stopFlag_.set();
  std::function<void()> remover;
  {
    std::lock_guard guard(listenerLock_);
    remover = removeStoredListener_;
  }
  if (remover) remover();
}

}  // namespace halvard::native_scrubbing
