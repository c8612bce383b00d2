/*
 * Plays a camera with a fixed list of formats, one of them active, whose inputs produce scripted
 * video in that format. Changing the format takes a configuration lock, which is refused while
 * another process has the device node open; observers are then told after the mutex is released.
 * An input takes its format when it is made and does not follow later changes.
 */
#include <platform/capture/ScriptedCamera.h>

#include <cmath>
#include <stdexcept>

#include <platform/capture/RunningProcess.h>
#include <platform/capture/ScriptedCaptureInput.h>

#include "ChangeHandlers.h"

namespace platform::capture {

namespace {

// Also the longest segment that ScriptedCaptureInput accepts.
constexpr double kLongestRun = 86400;  // seconds of frames one input plays

double framesPerSecond(const CameraFormat& format) { return 1.0 / format.frameDuration.seconds(); }

}  // namespace

std::string CameraFormat::description() const {
  // A missing or zero duration prints as 0 fps instead of dividing by zero; the constructor
  // describes rejected formats this way.
  const double fps = frameDuration.isNumeric() && frameDuration.seconds() > 0
                         ? 1.0 / frameDuration.seconds()
                         : 0.0;
  char rate[32];
  std::snprintf(rate, sizeof rate, "%g", fps);
  return "<" + pixelFormat + " " + std::to_string(width) + "x" + std::to_string(height) + " " +
         rate + " fps>";
}

CameraFormat ScriptedCamera::format(int width, int height, double fps) {
  CameraFormat f;
  f.width = width;
  f.height = height;
  f.pixelFormat = "BGRA";
  // Whole rates become 1/fps exactly: 30 gives 1/30 s. Others keep three decimals of the rate:
  // 29.97 gives 1000/29970 s.
  if (std::isfinite(fps) && fps > 0 && fps <= 1000 && fps == std::floor(fps)) {
    f.frameDuration = media::MediaTime(1, static_cast<std::int32_t>(fps));
  } else if (std::isfinite(fps) && fps > 0 && fps <= 1000) {
    f.frameDuration = media::MediaTime(1000, static_cast<std::int32_t>(std::llround(fps * 1000)));
  }
  // With a rate outside these ranges, frameDuration keeps its default.
  return f;
}

ScriptedCamera::ScriptedCamera(std::filesystem::path node, std::vector<CameraFormat> formats)
    : node_(std::move(node)),
      formats_(std::move(formats)),
      handlers_(std::make_shared<ChangeHandlers>()) {
  if (formats_.empty()) throw std::invalid_argument("a scripted camera needs a format");
  for (const auto& f : formats_) {
    // These limits match those ScriptedCaptureInput checks, so a format accepted here can be
    // played by makeInput().
    const bool sized = f.width > 0 && f.height > 0 && f.width <= 8192 && f.height <= 8192;
    // The order matters: framesPerSecond() divides by the duration, which must be known to be
    // numeric and positive first.
    const bool timed =
        f.frameDuration.isNumeric() && f.frameDuration.seconds() > 0 && framesPerSecond(f) <= 240;
    if (!sized || !timed) {
      throw std::invalid_argument("a scripted camera cannot play the format " + f.description());
    }
  }
  active_ = formats_.front();
}

CameraFormat ScriptedCamera::activeFormat() {
  std::lock_guard lock(mutex_);
  return active_;
}

void ScriptedCamera::lockForConfiguration() {
  // Another process holding the node has the camera: a real camera refuses its configuration
  // while it streams to someone else.
  if (auto holder = processHoldingNode(node_)) {
    throw CameraLockError(
        "the camera " + node_.string() + " is in use by process " + std::to_string(*holder),
        holder);
  }
  std::lock_guard lock(mutex_);
  // Locks are counted: two calls need two unlocks before the camera is free again.
  ++locks_;
}

void ScriptedCamera::unlockForConfiguration() {
  std::lock_guard lock(mutex_);
  // An unlock without a lock is ignored, so the count does not go below zero.
  if (locks_ > 0) --locks_;
}

bool ScriptedCamera::isLockedForConfiguration() const {
  std::lock_guard lock(mutex_);
  return locks_ > 0;
}

void ScriptedCamera::setActiveFormat(const CameraFormat& format) {
  bool listed = false;
  // Only a format equal to a listed one is accepted, and this is tested before the lock, so an
  // unlisted format fails as an invalid argument even on an unlocked camera.
  for (const auto& f : formats_) listed = listed || f == format;
  if (!listed) throw std::invalid_argument("the camera has no format " + format.description());
  {
    std::lock_guard lock(mutex_);
    if (locks_ == 0) throw CameraLockError("the camera is not locked for configuration", {});
    // Choosing the active format again is no change, and observers are not called.
    if (active_ == format) return;
    active_ = format;
  }
  // Called without mutex_, so that a handler can call activeFormat(), which locks it.
  handlers_->notify();
}

concurrency::Observation ScriptedCamera::observeActiveFormat(std::function<void()> onChange) {
  return handlers_->add(std::move(onChange));
}

std::shared_ptr<CaptureInput> ScriptedCamera::makeInput() {
  const CameraFormat format = activeFormat();
  CaptureScript script;
  script.mediaType = media::MediaType::video;
  ScriptedSegment segment;
  segment.seconds = kLongestRun;
  segment.width = format.width;
  segment.height = format.height;
  segment.fps = framesPerSecond(format);
  // Each frame is shifted against the one before, so a frozen picture can be told from a live one.
  segment.moving = true;
  script.segments = {segment};
  return std::make_shared<ScriptedCaptureInput>(std::move(script));
}

}  // namespace platform::capture
