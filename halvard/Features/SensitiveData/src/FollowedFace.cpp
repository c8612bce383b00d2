/*
 * Follows one face from frame to frame by correlating a small grid of block means with nearby
 * positions in a luma frame halved in both directions. A track starts from a sighted rectangle,
 * which also supplies the template; later frames go through a series of searches, and a match
 * updates rectangle, velocity and path together. The rectangle and velocity are in full-frame
 * pixels, while template blocks and searches are in half-frame pixels, hence the factors of 2 and
 * 0.5. Path points carry an extra offset, so that a corrected rectangle does not make the recorded
 * path jump.
 */
#include <halvard/sensitive_data/FollowedFace.h>

#include <algorithm>
#include <cmath>

namespace halvard::sensitive_data {

using geometry::Point;
using geometry::Rectangle;

namespace {

// Exact floor and ceiling of a / b for b > 0, also for negative a.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && (a < 0)); }
// Integer division truncates toward zero, so only a positive inexact quotient needs the extra one:
// ceilDiv(-7, 4) is -1, while floorDiv(-7, 4) is -2.
int64_t ceilDiv(int64_t a, int64_t b) { return a / b + ((a % b != 0) && (a > 0)); }

// Means of unit × unit blocks, columns × rows of them from (x0, y0) of the half frame; the
// caller keeps every block inside it.
std::vector<float> cellMeans(const HalfFrame& frame, int64_t x0, int64_t y0, int64_t columns,
                             int64_t rows, int64_t unit) {
  std::vector<float> cells(size_t(columns * rows));
  const float scale = 1.0f / float(unit * unit);
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t c = 0; c < columns; ++c) {
      int64_t sum = 0;
      for (int64_t y = y0 + r * unit; y < y0 + (r + 1) * unit; ++y) {
        const uint8_t* row = frame.pixels.data() + y * frame.halfWidth;
        for (int64_t x = x0 + c * unit; x < x0 + (c + 1) * unit; ++x) sum += row[x];
      }
      cells[size_t(r * columns + c)] = float(sum) * scale;
    }
  }
  return cells;
}

// Takes the mean out of the values; returns their sum of squares after that.
float centred(std::vector<float>& values) {
  // The values must not be empty, since their count is the divisor.
  float mean = 0;
  for (const float v : values) mean += v;
  mean /= float(values.size());
  float sumSq = 0;
  for (float& v : values) {
    v -= mean;
    sumSq += v * v;
  }
  return sumSq;
}

}  // namespace

double FaceMotion::length() const { return std::hypot(dx, dy); }

// An odd last row or column is dropped: 1081 rows give 540. A null luma still yields a frame of
// full size and valid time, all zero, in which takeTemplate finds no contrast and fails.
HalfFrame makeHalfFrame(const uint8_t* luma, int64_t rowBytes, double timeMs, int64_t widthPx,
                        int64_t heightPx) {
  HalfFrame half;
  half.timeMs = timeMs;
  half.halfWidth = widthPx / 2;
  half.halfHeight = heightPx / 2;
  half.pixels.assign(size_t(half.halfWidth * half.halfHeight), 0);
  if (luma == nullptr) return half;
  for (int64_t r = 0; r < half.halfHeight; ++r) {
    const uint8_t* a = luma + 2 * r * rowBytes;
    const uint8_t* b = a + rowBytes;
    uint8_t* out = half.pixels.data() + r * half.halfWidth;
    for (int64_t c = 0; c < half.halfWidth; ++c) {
      // Adding 2 before the shift rounds to nearest: 10, 11, 11 and 11 sum to 43, and 45 >> 2 is
      // 11.
      out[c] = uint8_t((a[2 * c] + a[2 * c + 1] + b[2 * c] + b[2 * c + 1] + 2) >> 2);
    }
  }
  return half;
}

HalfFrame makeHalfFrame(const platform::media::PixelBuffer& image, double timeMs, int64_t widthPx,
                        int64_t heightPx) {
  const uint8_t* luma = image.planeCount() > 0 ? image.baseAddress(0) : nullptr;
  // A plane smaller than the frame is read only as far as it goes.
  if (luma != nullptr) {
    widthPx = std::min<int64_t>(widthPx, image.planeWidth(0));
    heightPx = std::min<int64_t>(heightPx, image.planeHeight(0));
  }
  return makeHalfFrame(luma, luma ? image.bytesPerRow(0) : 0, timeMs, widthPx, heightPx);
}

std::optional<FollowedFace> FollowedFace::atSighting(const Rectangle& rect, const HalfFrame& frame,
                                                     int64_t halfWidth, int64_t halfHeight) {
  FollowedFace face;
  face.rect = rect;
  face.timeMs = face.lastFoundMs = frame.timeMs;
  face.path = {{frame.timeMs, rect.origin}};
  face.boxes = {{frame.timeMs, rect}};
  face.unchangedUpToMs = int64_t(std::ceil(frame.timeMs));
  // The bounds must be set before takeTemplate, which clips the rectangle to them.
  face.halfWidth = halfWidth;
  face.halfHeight = halfHeight;
  if (!face.takeTemplate(frame)) return std::nullopt;
  face.sightingLook = face.look;
  return face;
}

// Starts a fresh path at the other track's current anchor but keeps its template, velocity and
// path offset, so following can go on without a new sighting.
FollowedFace FollowedFace::continuing(const FollowedFace& other) {
  FollowedFace face = other;
  face.path = {{other.timeMs, other.anchor()}};
  face.boxes.clear();
  face.isLookChangedSinceSighting = false;
  face.missesSinceSighting = 0;
  return face;
}

Point FollowedFace::anchor() const {
  return {rect.origin.x + pathOffset.dx, rect.origin.y + pathOffset.dy};
}

// Builds the normalized template from the part of the rectangle inside the frame. The look is
// written only after the last check, so a failed call leaves the old template usable.
bool FollowedFace::takeTemplate(const HalfFrame& frame) {
  const Rectangle half(rect.origin.x * 0.5, rect.origin.y * 0.5, rect.size.width * 0.5,
                       rect.size.height * 0.5);
  const Rectangle inside =
      half.intersection(Rectangle(0, 0, double(halfWidth), double(halfHeight)));
  if (inside.isNull() || inside.width() < 4 || inside.height() < 4) return false;
  // The block size aims at about 24 blocks along the longer side: 100 × 130 half pixels give
  // blocks of 5, so 20 columns and 26 rows.
  const int64_t unit =
      std::max<int64_t>(int64_t(std::round(std::max(inside.width(), inside.height()) / 24)), 1);
  const int64_t columns = std::max<int64_t>(int64_t(inside.width()) / unit, 4);
  const int64_t rows = std::max<int64_t>(int64_t(inside.height()) / unit, 4);
  const int64_t x0 = int64_t(std::round(inside.minX())), y0 = int64_t(std::round(inside.minY()));
  // The minimum of four blocks can reach past the clipped rectangle: 9 × 72 gives blocks of 3 and
  // four columns, 12 pixels wide. The frame may also be smaller than the track's bounds, so both
  // are checked before cellMeans reads.
  if (x0 < 0 || y0 < 0 || x0 + columns * unit > halfWidth || y0 + rows * unit > halfHeight ||
      x0 + columns * unit > frame.halfWidth || y0 + rows * unit > frame.halfHeight) {
    return false;
  }
  std::vector<float> cells = cellMeans(frame, x0, y0, columns, rows, unit);
  const float sumSq = centred(cells);
  const float n = float(cells.size());
  // A mean variance under 4, a deviation below two grey levels, is too flat to match reliably.
  if (sumSq / n < 4.0f) return false;
  const float norm = std::sqrt(sumSq);
  for (float& v : cells) v /= norm;
  look.unitPx = unit;
  look.deviation = std::sqrt(sumSq / n);
  look.cells = std::move(cells);
  look.width = columns;
  look.height = rows;
  // Records the shift due to rounding and clipping: a rectangle at x = 101 starts its blocks at
  // half pixel 51, an offset of 1. The search adds this before halving and takes it off again at
  // the end.
  look.offset = {2.0 * double(x0) - rect.minX(), 2.0 * double(y0) - rect.minY()};
  return true;
}

// Slides the template, or a part of it, in whole-block steps around the predicted position and
// returns the best placed rectangle if its correlation is high enough. It changes no state. A
// given displacement replaces the prediction from velocity.
std::optional<FollowedFace::Match> FollowedFace::search(
    const Part& part, const HalfFrame& frame, double elapsedMs, int64_t slackX, int64_t slackY,
    bool isUniqueOnly, std::optional<float> minScore,
    std::optional<FaceMotion> displacement) const {
  const int64_t pw = part.columnsEnd - part.columnsBegin, ph = part.rowsEnd - part.rowsBegin;
  if (pw <= 0 || ph <= 0 || look.cells.empty()) return std::nullopt;
  const bool isWhole = part == whole();
  std::vector<float> pattern;
  pattern.reserve(size_t(pw * ph));
  for (int64_t r = part.rowsBegin; r < part.rowsEnd; ++r) {
    for (int64_t c = part.columnsBegin; c < part.columnsEnd; ++c) {
      pattern.push_back(look.cells[size_t(r * look.width + c)]);
    }
  }
  // A part has its own mean and length, so it is normalized again; the whole template already is.
  // A part without contrast cannot be matched.
  if (!isWhole) {
    const float sumSq = centred(pattern);
    if (sumSq <= 1e-6f) return std::nullopt;
    const float norm = std::sqrt(sumSq);
    for (float& v : pattern) v /= norm;
  }
  const FaceMotion d =
      displacement.value_or(FaceMotion{velocity.dx * elapsedMs, velocity.dy * elapsedMs});
  const double predictedX = rect.minX() + d.dx, predictedY = rect.minY() + d.dy;
  const int64_t u = look.unitPx;
  const int64_t ex =
      int64_t(std::round((predictedX + look.offset.dx) * 0.5)) + part.columnsBegin * u;
  const int64_t ey = int64_t(std::round((predictedY + look.offset.dy) * 0.5)) + part.rowsBegin * u;
  // The margin grows with the predicted move so that a face which stopped is still in range: 40
  // pixels with blocks of 4 add 5 blocks, which is 40 full-frame pixels. An explicit displacement
  // gets no such margin.
  const int64_t mx = displacement ? 0 : int64_t(std::ceil(std::fabs(d.dx) / double(2 * u)));
  const int64_t my = displacement ? 0 : int64_t(std::ceil(std::fabs(d.dy) / double(2 * u)));
  const int64_t rx = mx + std::max<int64_t>(2, (slackX / 2 + u - 1) / u);
  const int64_t ry = my + std::max<int64_t>(3, (slackY / 2 + u - 1) / u);
  const int64_t frameWidth = std::min(halfWidth, frame.halfWidth);
  const int64_t frameHeight = std::min(halfHeight, frame.halfHeight);
  // These limits keep every block inside the frame, as cellMeans requires. With ex = 7 and blocks
  // of 4, the lowest offset is -1, starting at pixel 3; -2 would start at -1.
  const int64_t lowX = std::max(-rx, ceilDiv(-ex, u));
  const int64_t highX = std::min(rx, floorDiv(frameWidth - pw * u - ex, u));
  const int64_t lowY = std::max(-ry, ceilDiv(-ey, u));
  const int64_t highY = std::min(ry, floorDiv(frameHeight - ph * u - ey, u));
  if (lowX > highX || lowY > highY) return std::nullopt;

  // Offsets are whole blocks, so neighbouring placements share cells and one grid serves them all.
  const int64_t gridColumns = pw + highX - lowX, gridRows = ph + highY - lowY;
  const std::vector<float> grid =
      cellMeans(frame, ex + lowX * u, ey + lowY * u, gridColumns, gridRows, u);
  const float n = float(pw * ph);
  const float deviation = sightingLook ? sightingLook->deviation : look.deviation;
  // Windows much flatter than the face score 0 instead of being divided by a tiny variance. A
  // deviation of 20 sets the floor at 4 grey levels, one of 5 at the minimum of 2.
  const float floorLevel = std::max(deviation * 0.2f, 2.0f);
  const float varianceFloor = floorLevel * floorLevel * n;
  const int64_t offsetsX = highX - lowX + 1, offsetsY = highY - lowY + 1;
  std::vector<float> scores(size_t(offsetsX * offsetsY), 0);
  float best = -1;
  int64_t bx = 0, by = 0;
  for (int64_t oy = lowY; oy <= highY; ++oy) {
    for (int64_t ox = lowX; ox <= highX; ++ox) {
      float dot = 0, sum = 0, sumSq = 0;
      for (int64_t r = 0; r < ph; ++r) {
        const float* g = grid.data() + (r + oy - lowY) * gridColumns + (ox - lowX);
        const float* p = pattern.data() + r * pw;
        for (int64_t c = 0; c < pw; ++c) {
          dot += g[c] * p[c];
          sum += g[c];
          sumSq += g[c] * g[c];
        }
      }
      // This is the window's sum of squares around its mean. The pattern has zero mean and unit
      // length, so dividing the plain dot product by the root gives the correlation.
      const float variance = sumSq - sum * sum / n;
      const float score = variance > varianceFloor ? dot / std::sqrt(variance) : 0.0f;
      scores[size_t((oy - lowY) * offsetsX + (ox - lowX))] = score;
      if (score > best) best = score, bx = ox, by = oy;
    }
  }
  const auto scoreAt = [&](int64_t ox, int64_t oy) {
    return scores[size_t((oy - lowY) * offsetsX + (ox - lowX))];
  };
  // Parts and unique-only searches need 0.8, as they are easier to confuse. A whole template needs
  // 0.65, or 0.75 when it has under 16 blocks per side; minScore overrides all of these.
  float threshold = 0.8f;
  if (minScore) {
    threshold = *minScore;
  } else if (isWhole && !isUniqueOnly) {
    threshold = std::max(look.width, look.height) < 16 ? 0.75f : 0.65f;
  }
  if (best < threshold) return std::nullopt;
  // Refuses an ambiguous result: with a best of 0.9, a score of 0.82 at least half a pattern away
  // ends the search without a match.
  if (isUniqueOnly) {
    for (int64_t oy = lowY; oy <= highY; ++oy) {
      for (int64_t ox = lowX; ox <= highX; ++ox) {
        const bool isFar = std::abs(ox - bx) >= pw / 2 || std::abs(oy - by) >= ph / 2;
        if (isFar && scoreAt(ox, oy) > best - 0.1f) return std::nullopt;
      }
    }
  }
  // Refinement needs a score on both sides, so a best offset on the edge of the range stays on its
  // block.
  const bool hasX = bx - 1 >= lowX && bx + 1 <= highX;
  const bool hasY = by - 1 >= lowY && by + 1 <= highY;
  const double fx = hasX ? subCellStep(scoreAt(bx - 1, by), best, scoreAt(bx + 1, by)) : 0;
  const double fy = hasY ? subCellStep(scoreAt(bx, by - 1), best, scoreAt(bx, by + 1)) : 0;
  // Going back by the part's first column and row gives the place of the whole template, so
  // matching a part still yields the full rectangle.
  const double hx = double(ex - part.columnsBegin * u) + double(u) * (double(bx) + fx);
  const double hy = double(ey - part.rowsBegin * u) + double(u) * (double(by) + fy);
  return Match{Rectangle(2 * hx - look.offset.dx, 2 * hy - look.offset.dy, rect.size.width,
                         rect.size.height),
               best};
}

// Fits a parabola through three scores and returns its peak in blocks. Scores 0.8, 0.9, 0.86 give
// a curve of -0.14 and a step of about 0.21 to the right. Without a downward curve the step is 0.
double FollowedFace::subCellStep(float left, float best, float right) {
  const double curve = double(left) - 2 * double(best) + double(right);
  if (!(curve < 0)) return 0;
  return std::clamp((double(left) - double(right)) * 0.5 / curve, -0.5, 0.5);
}

// For a moving face, the trailing half and then the trailing third are offered, as the leading
// side is the one that slides out of sight first. Otherwise all four halves are offered. Parts
// under 3 blocks either way are dropped, so the list can be empty.
std::vector<FollowedFace::Part> FollowedFace::visibleParts() const {
  const int64_t w = look.width, h = look.height;
  if (!(isMoving() && path.size() >= 2)) {
    return {{0, w, 0, h / 2}, {0, w, h / 2, h}, {0, w / 2, 0, h}, {w / 2, w, 0, h}};
  }
  FaceMotion direction = velocity;
  // Velocity is per unit of forward time, so a track followed backward moves across the frame the
  // opposite way.
  if (path.back().timeMs < path.front().timeMs) direction = {-direction.dx, -direction.dy};
  std::vector<Part> trailing;
  if (std::fabs(direction.dy) >= std::fabs(direction.dx)) {
    trailing = direction.dy >= 0 ? std::vector<Part>{{0, w, 0, h / 2}, {0, w, 0, h / 3}}
                                 : std::vector<Part>{{0, w, h / 2, h}, {0, w, 2 * h / 3, h}};
  } else {
    trailing = direction.dx >= 0 ? std::vector<Part>{{0, w / 2, 0, h}, {0, w / 3, 0, h}}
                                 : std::vector<Part>{{w / 2, w, 0, h}, {2 * w / 3, w, 0, h}};
  }
  std::vector<Part> parts;
  for (const Part& p : trailing) {
    if (p.columnsEnd - p.columnsBegin >= 3 && p.rowsEnd - p.rowsBegin >= 3) parts.push_back(p);
  }
  return parts;
}

// Tries the cheapest and most likely searches first and widens only on failure. If all fail, the
// track is left unchanged and the caller gets false.
bool FollowedFace::follow(const HalfFrame& frame, std::optional<double> scrollDy) {
  const double elapsed = frame.timeMs - timeMs;
  const bool moving = isVelocityKnown && isMoving();
  std::optional<Match> match;
  bool isWholeTry = true;
  if (isVelocityKnown) match = search(whole(), frame, elapsed, 8, 24, false, {}, {});
  // A zero scroll is skipped when velocity is known, because the first search's margin already
  // reaches back to the unmoved position.
  if (!match && scrollDy && !(*scrollDy == 0 && isVelocityKnown)) {
    match = search(whole(), frame, elapsed, 8, 24, false, {}, FaceMotion{0, *scrollDy});
  }
  if (!match && !isVelocityKnown) match = search(whole(), frame, elapsed, 24, 80, false, {}, {});
  // The range is now wide enough to hold lookalikes, so only an unambiguous match counts.
  if (!match && moving) match = search(whole(), frame, elapsed, 48, 400, true, {}, {});
  if (!match && std::max(look.width, look.height) >= 16) {
    for (const Part& part : visibleParts()) {
      match = search(part, frame, elapsed, 8, 24, false, {}, {});
      if (match) {
        isWholeTry = false;
        break;
      }
    }
  }
  if (!match) return false;
  // Velocity needs the old rectangle, so this precedes the update. No elapsed time gives no
  // velocity; a negative one gives the right sign. Averaging with the previous value damps jitter:
  // 0.2 and 0.4 give 0.3.
  if (elapsed != 0) {
    FaceMotion v{(match->rect.minX() - rect.minX()) / elapsed,
                 (match->rect.minY() - rect.minY()) / elapsed};
    if (isVelocityKnown) v = {(v.dx + velocity.dx) * 0.5, (v.dy + velocity.dy) * 0.5};
    velocity = v;
    isVelocityKnown = true;
  }
  rect = match->rect;
  timeMs = lastFoundMs = frame.timeMs;
  path.push_back({frame.timeMs, anchor()});
  unchangedUpToMs = int64_t(std::ceil(frame.timeMs));
  // A weak whole match means the look is drifting, so the template is retaken at the new
  // rectangle. A part match never does this, since it would put whatever covers the face into the
  // template.
  if (isWholeTry && match->score < 0.85f) {
    takeTemplate(frame);
    isLookChangedSinceSighting = true;
  }
  return true;
}

// Records that the face stays in place at this time. Over 100 ms from the last real match, in
// either direction, the old velocity is dropped.
void FollowedFace::hold(double atMs, int64_t unchangedUpTo) {
  if (std::fabs(atMs - lastFoundMs) > 100) velocity = {};
  timeMs = atMs;
  path.push_back({atMs, anchor()});
  unchangedUpToMs = unchangedUpTo;
}

void FollowedFace::reanchor(const Rectangle& sighting, const HalfFrame& frame) {
  isLookChangedSinceSighting = false;
  ++sightingCount;
  missesSinceSighting = 0;
  boxes.push_back({frame.timeMs, sighting});
  const Rectangle oldRect = rect;
  const FaceMotion oldOffset = pathOffset;
  // Keeps the anchor continuous: moving the rectangle from x = 100 to 104 lowers the offset by 4,
  // so the path still reads 100.
  pathOffset = {pathOffset.dx + oldRect.origin.x - sighting.origin.x,
                pathOffset.dy + oldRect.origin.y - sighting.origin.y};
  rect = sighting;
  // takeTemplate reads rect, so the sighting has to be in place first; on failure rectangle and
  // offset are restored together.
  if (takeTemplate(frame)) {
    sightingLook = look;
  } else {
    rect = oldRect;
    pathOffset = oldOffset;
  }
}

// Looks for the sighted face near its last rectangle, with a stricter score of 0.8. Success
// restarts path and boxes here and forgets the velocity; on failure the sighting template stays in
// use.
bool FollowedFace::revive(const HalfFrame& frame) {
  if (sightingLook) look = *sightingLook;
  const std::optional<Match> match = search(whole(), frame, 0, 8, 8, false, 0.8f, {});
  if (!match) return false;
  rect = match->rect;
  velocity = {};
  isVelocityKnown = false;
  timeMs = lastFoundMs = frame.timeMs;
  path = {{frame.timeMs, anchor()}};
  boxes = {{frame.timeMs, match->rect}};
  unchangedUpToMs = int64_t(std::ceil(frame.timeMs));
  isLookChangedSinceSighting = false;
  return true;
}

// The search reads the current look, so the sighting template is swapped in for one call and then
// put back. Without a sighting template the answer is true.
bool FollowedFace::looksAsWhenSeen(const HalfFrame& frame) {
  if (!sightingLook) return true;
  const Template current = look;
  look = *sightingLook;
  const bool found = search(whole(), frame, 0, 8, 8, false, 0.65f, {}).has_value();
  look = current;
  return found;
}

// Extends the motion backward from the current time and returns the earliest time reached with its
// points, latest first. Speeds under 0.03 pixels per millisecond add nothing.
std::pair<double, std::vector<FaceTrack::PathPoint>> FollowedFace::extrapolateBack(
    const Rectangle& frameRect) const {
  const double speed = velocity.length();
  if (speed < 0.03) return {timeMs, {}};
  // Goes back at most the time the face needs to cross its own longer side: 200 pixels at 0.5 per
  // millisecond is 400 ms, capped at 1200.
  const double horizon = std::min(std::max(rect.width(), rect.height()) / speed, 1200.0);
  if (!(horizon > 0)) return {timeMs, {}};
  std::vector<FaceTrack::PathPoint> points;
  double t = 0;
  while (true) {
    const double next = t + 16.666666666666668;
    t = std::min(next, horizon);
    const Rectangle moved = rect.offsetBy(-velocity.dx * t, -velocity.dy * t);
    points.push_back(
        {timeMs - t, Point{moved.origin.x + pathOffset.dx, moved.origin.y + pathOffset.dy}});
    // The first point outside the frame is kept, so the path runs all the way out of view.
    if (next >= horizon || !moved.intersects(frameRect)) break;
  }
  return {timeMs - t, points};
}

std::optional<Rectangle> FollowedFace::rectAt(
    double atMs, const std::vector<FaceTrack::PathPoint>& before) const {
  const FaceTrack::PathPoint* nearest = nullptr;
  const FaceTrack::PathPoint* first = nullptr;
  double distance = 0;
  for (const auto* list : {&before, &path}) {
    for (const FaceTrack::PathPoint& p : *list) {
      if (first == nullptr) first = &p;
      const double d = std::fabs(p.timeMs - atMs);
      if (nearest == nullptr || d < distance) nearest = &p, distance = d;
    }
  }
  // Times over 1 ms before the first listed point have no rectangle; times after the last one get
  // the nearest point.
  if (nearest == nullptr || atMs < first->timeMs - 1) return std::nullopt;
  // Path points include the offset, so it is removed to get back to the rectangle's corner.
  return Rectangle(nearest->point.x - pathOffset.dx, nearest->point.y - pathOffset.dy,
                   rect.size.width, rect.size.height);
}

}  // namespace halvard::sensitive_data
