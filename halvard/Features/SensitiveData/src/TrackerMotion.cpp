// The tracker's motion: walks along the measured stripe shifts, velocities between keyframes,
// and the extension of items along scrolling or straight-line motion.
#include <halvard/sensitive_data/Tracker.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "TrackerGeometry.h"

namespace halvard::sensitive_data {

using detail::meets;
using detail::midX;
using geometry::Rectangle;

// Takes one change sample and gives the vertical shift in pixels to apply to rect now. Zero means
// no motion or a shift that is still pending; no value means the tiles changed without a measured
// shift, so the callers stop there. Pending shifts carry over between calls, so samples must come
// in time order, forwards or backwards.
std::optional<double> Tracker::MotionWalk::step(const Rectangle& rect, const ChangeSample& sample) {
  if (sample.isEverything) {
    reset();
    isMoving = false;
    return 0.0;
  }
  const std::vector<int64_t> tiles = tracker->grid().tiles(rect);
  if (sample.stripeShiftsPx.size() <= size_t(stripe) ||
      sample.stripeShiftsPx[size_t(stripe)] == kNoShift) {
    if (sample.hasChange(tiles)) return std::nullopt;
    reset();
    isMoving = false;
    return 0.0;
  }
  // Shifts are stored in eighths of a pixel: 20 gives 2.5 px.
  const double s = sample.stripeShiftsPx[size_t(stripe)] * 0.125;
  isMoving = s != 0;
  if (s == 0) {
    reset();
    return 0.0;
  }
  if (pendingPx == 0 && movedTiles.empty()) pendingSinceMs = sample.timeMs;
  for (int64_t tile : tiles) {
    if (sample.isTileSet(tile)) movedTiles.insert(tile);
  }
  // A stripe's shift applies to the rectangle only once at least half of its tiles have changed
  // since the shift became pending. With 6 tiles, the third changed one releases the whole sum.
  const bool commits = tiles.empty() ? !movedTiles.empty() : 2 * movedTiles.size() >= tiles.size();
  if (commits) {
    const double shift = pendingPx + s;
    reset();
    return shift;
  }
  pendingPx += s;
  // A sum pending for over 300 ms is dropped unapplied. The absolute value is needed because
  // sample times fall when walking back.
  if (std::llabs(sample.timeMs - pendingSinceMs) > 300) reset();
  return 0.0;
}

Tracker::MotionWalk Tracker::walkFor(const Rectangle& rect) const {
  MotionWalk walk;
  walk.tracker = this;
  walk.stripe = grid_.stripe(midX(rect));
  return walk;
}

std::optional<Rectangle> Tracker::moved(const Rectangle& rect, int64_t fromMs, int64_t toMs) const {
  MotionWalk walk = walkFor(rect);
  Rectangle current = rect;
  if (fromMs < toMs) {
    for (const ChangeSample& sample : timeline_.window(fromMs, toMs)) {
      // The step tests the tiles under the current place, not the first one. Forwards the shift is
      // subtracted, backwards it is added.
      const auto d = walk.step(current, sample);
      if (!d) return std::nullopt;
      current = current.offsetBy(0, -*d);
    }
  } else {
    const auto samples = timeline_.window(toMs, fromMs);
    for (auto it = samples.rbegin(); it != samples.rend(); ++it) {
      const auto d = walk.step(current, *it);
      if (!d) return std::nullopt;
      current = current.offsetBy(0, *d);
    }
  }
  return current;
}

// Turns measured shifts into keyframes: back from the first keyframe to the item's start, then
// forwards from each keyframe to the next, and past the last one while scrolling goes on. Each leg
// restarts from a known rectangle, so errors don't add up across keyframes. The item needs at
// least one keyframe.
bool Tracker::followMotion(TrackedItem& item) const {
  const Keyframe first = item.keyframes.front();
  bool changed = false;
  std::vector<Keyframe> records;
  {
    MotionWalk walk = walkFor(first.rect);
    Rectangle r = first.rect;
    const auto samples = timeline_.window(item.startMs, first.timeMs);
    for (auto it = samples.rbegin(); it != samples.rend(); ++it) {
      const auto d = walk.step(r, *it);
      if (!d) break;
      if (*d == 0) continue;
      // The place after the shift is recorded before r moves to the older one. Records thus run
      // from new to old and are reversed below.
      records.push_back({it->timeMs, r});
      r = r.offsetBy(0, *d);
      changed = true;
    }
    if (!records.empty()) records.push_back({item.startMs, r});
  }
  std::vector<Keyframe> keyframes(records.rbegin(), records.rend());
  const Rectangle frameRect(0, 0, double(grid_.widthPx), double(grid_.heightPx));
  const int64_t stripe = grid_.stripe(midX(first.rect));
  for (size_t i = 0; i < item.keyframes.size(); ++i) {
    const Keyframe k = item.keyframes[i];
    keyframes.push_back(k);
    // The limit is fixed before the walk, so raising endMs inside the loop can't carry the item
    // more than 3000 ms past its old end.
    const int64_t limit = i + 1 < item.keyframes.size() ? item.keyframes[i + 1].timeMs
                                                        : std::min(item.endMs + 3000, durationMs_);
    MotionWalk walk;
    walk.tracker = this;
    walk.stripe = stripe;
    Rectangle r = k.rect;
    int64_t last = k.timeMs;
    for (const ChangeSample& sample : timeline_.window(k.timeMs, limit)) {
      const int64_t ts = sample.timeMs;
      if (ts >= limit) break;
      // Past the end, a pause of over 500 ms between shifts stops the extension: after a shift at
      // 4300, one at 4900 no longer counts.
      if (item.endMs < ts && ts - last > 500) break;
      const auto d = walk.step(r, sample);
      if (!d) break;
      if (*d == 0) continue;
      r = r.offsetBy(0, -*d);
      keyframes.push_back({ts, r});
      if (item.endMs < ts && meets(r, frameRect)) item.endMs = ts;
      last = ts;
      changed = true;
    }
  }
  if (changed) item.keyframes = std::move(keyframes);
  return changed;
}

// Time at which the rectangle has fully left the frame at constant velocity; leaving along one
// axis is enough, so the smallest time wins. With maxY 100 and -0.5 px per ms it is gone after 200
// ms. Backwards, the velocity and the offset change sign. A still item has no such time.
std::optional<int64_t> Tracker::offScreenMs(const Keyframe& from, Velocity velocity,
                                            bool isForward) const {
  const double sign = isForward ? 1 : -1;
  const double vx = velocity.dx * sign, vy = velocity.dy * sign;
  const Rectangle& r = from.rect;
  double m = std::numeric_limits<double>::infinity();
  if (vy < 0) m = std::min(m, r.maxY() / -vy);
  if (vy > 0) m = std::min(m, (double(grid_.heightPx) - r.minY()) / vy);
  if (vx < 0) m = std::min(m, r.maxX() / -vx);
  if (vx > 0) m = std::min(m, (double(grid_.widthPx) - r.minX()) / vx);
  if (!std::isfinite(m)) return std::nullopt;
  // Times far beyond any movie saturate instead of overflowing.
  const double offset = std::clamp(sign * m, -4.0e18, 4.0e18);
  return from.timeMs + int64_t(offset);
}

namespace {

// The rectangle moved by f times the step between two keyframes, clipped to the frame when it
// meets it.
Rectangle extrapolated(const Keyframe& at, const Keyframe& other, double f,
                       const Rectangle& frameRect) {
  const Rectangle r = at.rect.offsetBy((other.rect.minX() - at.rect.minX()) * f,
                                       (other.rect.minY() - at.rect.minY()) * f);
  return meets(r, frameRect) ? r.intersection(frameRect) : r;
}

}  // namespace

void Tracker::extrapolateMotion(TrackedItem& item) const {
  const int64_t n = int64_t(item.keyframes.size());
  if (n < 2) return;
  const Rectangle frameRect(0, 0, double(grid_.widthPx), double(grid_.heightPx));
  const auto a = item.velocity(0);
  if (a) {
    if (const auto t = offScreenMs(item.keyframes.front(), *a, false)) {
      // The start only moves earlier, by at most 3000 ms and not below 0: with a start of 5000 and
      // an exit at 1000 it becomes 2000.
      item.startMs =
          std::max(std::max(std::min(*t, item.startMs), item.startMs - 3000), int64_t(0));
    }
  }
  const auto b = item.velocity(n - 2);
  if (b) {
    if (const auto t = offScreenMs(item.keyframes.back(), *b, true)) {
      item.endMs = std::min(std::max(*t, item.endMs), std::min(item.endMs + 3000, durationMs_));
    }
  }
  if (item.startMs < item.keyframes.front().timeMs) {
    const Keyframe k0 = item.keyframes[0], k1 = item.keyframes[1];
    Rectangle r = k0.rect;
    if (a) {
      // The factor is negative, which leads away from k1: keyframes at 1000 and 1200 with a start
      // of 900 give -0.5.
      const double f = double(item.startMs - k0.timeMs) / double(k1.timeMs - k0.timeMs);
      r = extrapolated(k0, k1, f, frameRect);
    }
    item.keyframes.insert(item.keyframes.begin(), {item.startMs, r});
  }
  if (item.keyframes.back().timeMs < item.endMs) {
    // The size is read again because a keyframe may just have been inserted at the front.
    const size_t m = item.keyframes.size();
    const Keyframe last = item.keyframes[m - 1], before = item.keyframes[m - 2];
    Rectangle r = last.rect;
    if (item.velocity(int64_t(m) - 2)) {
      const double f = double(item.endMs - last.timeMs) / double(before.timeMs - last.timeMs);
      r = extrapolated(last, before, f, frameRect);
    }
    item.keyframes.push_back({item.endMs, r});
  }
}

}  // namespace halvard::sensitive_data
