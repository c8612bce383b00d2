// The tracker's start estimates, typing tests, look tests, revivals and uncovered parts.
#include <halvard/sensitive_data/Tracker.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "TrackerGeometry.h"

namespace halvard::sensitive_data {

using detail::area;
using detail::charactersOf;
using detail::midX;
using detail::onOneLine;
using geometry::Rectangle;

namespace {

// Half the lowest int64_t value, which leaves room for subtracting from it without overflow.
constexpr int64_t kLongAgo = -(int64_t(1) << 62);

// Bytes 16 × (tile − firstTile) of the observation's stored looks, when it stored them.
const uint8_t* storedSignature(const Observation& o, int64_t tile) {
  // With firstTile 40, tile 42 has bytes 32 to 47. The pointer is into the observation and is
  // valid only as long as its signatures stay unchanged.
  const int64_t at = 16 * (tile - o.firstTile);
  if (at < 0 || at + 16 > int64_t(o.tileSignatures.size())) return nullptr;
  return o.tileSignatures.data() + at;
}

// Compares count characters of a, starting at from, with the first ones of b. Nothing is checked
// here, so the caller must keep both ranges inside their vectors.
bool sameCharacters(const std::vector<std::string>& a, size_t from,
                    const std::vector<std::string>& b, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    if (a[from + k] != b[k]) return false;
  }
  return true;
}

}  // namespace

// Estimates when a finding first appeared. It first walks back along the scrolling to where the
// rectangle enters the frame; if that gives no answer, it goes through older observations at the
// place reached, looking for typing or for the change that brought the content.
Tracker::StartEstimate Tracker::startMs(const Finding& f, int64_t foundAt) const {
  const int64_t g = observations_[size_t(foundAt)].timeMs;
  const int64_t sampleMs = options_.sampleMs;
  const Rectangle frameRect = frame();
  Rectangle r = f.rect;
  MotionWalk walk = walkFor(r);
  bool applied = false;
  int64_t m = 0;
  const auto samples = timeline_.window(kLongAgo, g);
  for (auto it = samples.rbegin(); it != samples.rend(); ++it) {
    const int64_t reference = applied ? m : g;
    if (reference - it->timeMs > 500) break;
    const auto d = walk.step(r, *it);
    if (!d) break;
    if (*d == 0) {
      // A shift that is still pending also counts as motion, so slow scrolling doesn't run into
      // the 500 ms pause limit.
      if (applied && walk.isMoving) m = it->timeMs;
      continue;
    }
    r = r.offsetBy(0, *d);
    // With under a fifth of its area inside the frame, the finding is taken to have scrolled in
    // here, and the start is set one sample interval earlier.
    if (!r.isNull() && area(r.intersection(frameRect)) < 0.2 * area(r)) {
      return {std::max<int64_t>(it->timeMs - sampleMs, 0), std::nullopt, false, true};
    }
    applied = true;
    m = it->timeMs;
  }
  if (foundAt == 0) return {0, std::nullopt, false, applied};
  const Finding place = applied ? Finding{f.kind, f.text, f.key, r} : f;
  const auto tiles = grid_.tiles(place.rect);
  // The finding is taken as present from bound on; the loop moves bound back as older observations
  // confirm it.
  int64_t bound = applied ? m - sampleMs : g;
  bool typed = false, typingSeen = false;
  for (int64_t j = foundAt - 1; j >= 0; --j) {
    const Observation& o = observations_[size_t(j)];
    const int64_t to = o.timeMs;
    if (to >= bound || !isCovered(place.rect, o, f.kind)) continue;
    if (f.kind != "face" && !f.key.empty() && hasTypedPrefix(place, o)) {
      typed = typingSeen = true;
      bound = to;
      continue;
    }
    // A short or missing line shortly before bound also counts as typing. Since bound stays put,
    // the 1000 ms cover the whole run of such observations, not each gap.
    if (!hasLongLine(place, o) && bound - to <= 1000 &&
        !timeline_.hasSuddenChange(tiles, to, bound)) {
      typed = true;
      continue;
    }
    // The first change after the older observation marks the start. Evidence is given only without
    // scrolling.
    if (const auto c = timeline_.changes(tiles, to, bound)) {
      const int64_t start = std::max<int64_t>(c->firstMs - sampleMs, 0);
      if (applied) return {start, std::nullopt, typed, true};
      return {start, StartEvidence{to, bound}, typed};
    }
    // No change since the older observation means the content was already there, so the search
    // goes on from it. After scrolling without a typed prefix it ends at bound instead.
    if (!applied || typingSeen) {
      bound = to;
      continue;
    }
    return {std::max<int64_t>(bound, 0), std::nullopt, typed, true};
  }
  return {0, std::nullopt, typed, applied};
}

// Whether a line of the observation shows the beginning of the finding's key near its left edge.
// Character positions are estimated from an even width: a line of 200 px with 20 characters puts
// the sixth one 50 px from its left.
bool Tracker::hasTypedPrefix(const Finding& f, const Observation& o) const {
  const auto q = charactersOf(f.key);
  const Rectangle& fr = f.rect;
  const double tolerance = std::max(2 * fr.height(), 0.5 * fr.width());
  for (const RecognizedLine& line : o.lines) {
    const Rectangle& l = line.rect;
    if (!onOneLine(l, fr)) continue;
    const auto k = charactersOf(line.key);
    const size_t kn = k.size(), qn = q.size();
    if (kn == 0) continue;
    const double perCharacter = l.width() / double(kn);
    // Four leading characters of the key may stand anywhere in the line, as text can follow them.
    if (qn >= 4 && kn >= 4) {
      for (size_t p = 0; p + 4 <= kn; ++p) {
        if (sameCharacters(k, p, q, 4) &&
            std::fabs(l.minX() + double(p) * perCharacter - fr.minX()) <= tolerance) {
          return true;
        }
      }
    }
    // Shorter beginnings count only at the line's end: for the key "anna", the line "toan" matches
    // with m = 2. One character is enough only in lines of up to 3, and the whole key is not
    // tried.
    for (size_t m = kn <= 3 ? 1 : 2; m + 1 <= qn; ++m) {
      if (m > kn) break;
      if (sameCharacters(k, kn - m, q, m) &&
          std::fabs(l.minX() + double(kn - m) * perCharacter - fr.minX()) <= tolerance) {
        return true;
      }
    }
  }
  return false;
}

// Whether the place already held something other than the first characters of typing: 4 or more
// characters, or a line starting well away from the finding's left edge. Faces give true, which
// keeps them out of the typing case in startMs.
bool Tracker::hasLongLine(const Finding& f, const Observation& o) const {
  if (f.kind == "face") return true;
  const Rectangle& fr = f.rect;
  const double side = std::max(2 * fr.height(), 0.5 * fr.width());
  for (const RecognizedLine& line : o.lines) {
    if (!onOneLine(line.rect, fr)) continue;
    if (charactersOf(line.key).size() >= 4) return true;
    if (std::fabs(line.rect.minX() - fr.minX()) > side) return true;
  }
  return false;
}

const Observation* Tracker::lastSighting(const TrackedItem& item) const {
  // The binary search needs observations_ sorted by time. Several may share one time, so the loop
  // takes the first that covers the item's rectangle.
  auto it = std::lower_bound(observations_.begin(), observations_.end(), item.lastSeenMs,
                             [](const Observation& o, int64_t t) { return o.timeMs < t; });
  for (; it != observations_.end() && it->timeMs == item.lastSeenMs; ++it) {
    if (isCovered(item.lastSeenRect, *it, item.kind)) return &*it;
  }
  return nullptr;
}

bool Tracker::looksAsWhenSeen(const TrackedItem& item, const Observation& o) const {
  const Observation* seen = lastSighting(item);
  if (!seen) return false;
  const auto tiles = grid_.tiles(item.lastSeenRect);
  int64_t same = 0;
  for (int64_t tile : tiles) {
    const uint8_t* a = storedSignature(*seen, tile);
    const uint8_t* b = storedSignature(o, tile);
    if (a && b && alike(a, b)) ++same;
  }
  // At least 70% of the tiles must be alike, so 3 tiles need all 3. A tile without a stored look
  // counts as different.
  return 10 * same >= 7 * int64_t(tiles.size());
}

// Compares the pattern inside each tile by correlation, which a uniform change of brightness or
// contrast leaves as it is. Unlike in looksAsWhenSeen, tiles without a stored look are left out of
// the count.
bool Tracker::looksAsWhenSeenUnderOtherLight(const TrackedItem& item, const Observation& o) const {
  const Observation* seen = lastSighting(item);
  if (!seen) return false;
  const auto tiles = grid_.tiles(item.lastSeenRect);
  if (tiles.empty()) return false;
  int64_t textured = 0, matched = 0;
  for (int64_t tile : tiles) {
    const uint8_t* a = storedSignature(*seen, tile);
    const uint8_t* b = storedSignature(o, tile);
    if (!a || !b) continue;
    double ma = 0, mb = 0;
    for (int k = 0; k < 16; ++k) {
      ma += a[k];
      mb += b[k];
    }
    ma /= 16;
    mb /= 16;
    double saa = 0, sbb = 0, sab = 0;
    for (int k = 0; k < 16; ++k) {
      saa += (a[k] - ma) * (a[k] - ma);
      sbb += (b[k] - mb) * (b[k] - mb);
      sab += (a[k] - ma) * (b[k] - mb);
    }
    // Only tiles with a standard deviation above 3 take part, since flat ones have no pattern to
    // compare. The lower limit on sbb also keeps the divisor above zero.
    if (saa > 9 * 16) {
      ++textured;
      if (sbb > 16 && sab / std::sqrt(saa * sbb) >= 0.9) ++matched;
    }
  }
  return textured > 0 && 10 * matched >= 7 * textured;
}

// Finds the times after the item's end when its place looks as it did at the last sighting, and
// makes a new item for each. All tiles need a stored reference look, otherwise there are no
// revivals.
std::vector<Item> Tracker::revivals(const TrackedItem& item) {
  const Observation* seen = lastSighting(item);
  if (!seen) return {};
  const auto tiles = grid_.tiles(item.lastSeenRect);
  if (tiles.empty()) return {};
  using Look = std::optional<std::array<uint8_t, 16>>;
  std::vector<std::array<uint8_t, 16>> reference(tiles.size());
  std::vector<Look> current(tiles.size());
  for (size_t k = 0; k < tiles.size(); ++k) {
    const uint8_t* stored = storedSignature(*seen, tiles[k]);
    if (!stored) return {};
    std::copy(stored, stored + 16, reference[k].begin());
    const int64_t one[] = {tiles[k]};
    // The state at the item's end: a tile unchanged since the sighting keeps its reference look,
    // and one whose look can't be had stays empty, which never matches.
    if (!timeline_.changes(one, item.lastSeenMs, item.endMs)) {
      current[k] = reference[k];
    } else if (const auto look = timeline_.signature(tiles[k], item.endMs)) {
      current[k].emplace();
      std::copy(look->begin(), look->end(), current[k]->begin());
    }
  }
  std::vector<Item> result;
  const auto addRevival = [&](int64_t backAt, std::optional<int64_t> goneAt) {
    Item r = makeItem(item.kind, item.text, item.key);
    r->startMs = std::max<int64_t>(backAt - options_.sampleMs, 0);
    r->lastSeenMs = backAt;
    r->lastSeenRect = item.lastSeenRect;
    r->keyframes = {{backAt, item.lastSeenRect}};
    r->startEvidence = StartEvidence{backAt - 1, backAt};
    if (goneAt) {
      r->endMs = *goneAt;
      r->endEvidence = EndEvidence{backAt, *goneAt};
    } else {
      r->endMs = durationMs_;
    }
    result.push_back(std::move(r));
  };
  bool back = false;
  int64_t backAt = 0;
  for (const ChangeSample& s : timeline_.window(item.endMs, std::numeric_limits<int64_t>::max())) {
    if (result.size() >= 50) break;
    bool updated = false;
    for (size_t k = 0; k < tiles.size(); ++k) {
      if (!s.isEverything && !s.isTileSet(tiles[k])) continue;
      updated = true;
      if (const auto look = s.signature(tiles[k])) {
        current[k].emplace();
        std::copy(look->begin(), look->end(), current[k]->begin());
      } else {
        current[k].reset();
      }
    }
    if (!updated) continue;
    bool same = true;
    for (size_t k = 0; k < tiles.size() && same; ++k) {
      // All tiles must match here, so a single differing or unknown tile ends a revival.
      same = current[k] && alike(current[k]->data(), reference[k].data());
    }
    if (same) {
      if (!back) {
        back = true;
        backAt = s.timeMs;
      }
    } else if (back) {
      addRevival(backAt, s.timeMs);
      back = false;
    }
  }
  if (back) addRevival(backAt, std::nullopt);
  return result;
}

// Cuts out of r the times when a matching item already covers its place, and returns what remains.
// An item counts when it overlaps in time, its key matches and one of its keyframes overlaps r's
// rectangle by more than half.
std::vector<Item> Tracker::uncoveredParts(const Item& r, const std::vector<Item>& items) {
  struct Span {
    int64_t startMs, endMs;
  };
  std::vector<Span> spans;
  for (const Item& c : items) {
    if (!(c->startMs < r->endMs && r->startMs < c->endMs) || !keysMatch(c->key, r->key)) continue;
    const bool overlaps = std::any_of(
        c->keyframes.begin(), c->keyframes.end(),
        [&](const Keyframe& k) { return intersectionOverUnion(k.rect, r->lastSeenRect) > 0.5; });
    if (overlaps) spans.push_back({c->startMs, c->endMs});
  }
  if (spans.empty()) return {r};
  // The sweep below needs spans by start time. For r from 0 to 1000 and spans 200 to 400 and 300
  // to 600, the parts are 0 to 200 and 600 to 1000, if the sample interval is at most 200.
  std::stable_sort(spans.begin(), spans.end(),
                   [](const Span& a, const Span& b) { return a.startMs < b.startMs; });
  std::vector<Item> parts;
  const auto addPart = [&](int64_t a, int64_t z) {
    Item p = makeItem(r->kind, r->text, r->key);
    p->startMs = a;
    p->endMs = z;
    p->lastSeenMs = a;
    p->lastSeenRect = r->lastSeenRect;
    p->keyframes = {{a, r->lastSeenRect}};
    // Evidence belongs to r's own ends, so a part cut off by a span gets none on that side.
    if (a == r->startMs) p->startEvidence = r->startEvidence;
    if (z == r->endMs) p->endEvidence = r->endEvidence;
    parts.push_back(std::move(p));
  };
  int64_t cursor = r->startMs;
  for (const Span& span : spans) {
    if (cursor >= span.endMs) continue;
    const int64_t m = std::min(span.startMs, r->endMs);
    if (m - cursor >= options_.sampleMs) addPart(cursor, m);
    // The maximum keeps a span nested in an earlier one from moving the cursor back.
    cursor = std::max(cursor, span.endMs);
    if (cursor >= r->endMs) return parts;
  }
  if (r->endMs - cursor >= options_.sampleMs) addPart(cursor, r->endMs);
  return parts;
}

}  // namespace halvard::sensitive_data
