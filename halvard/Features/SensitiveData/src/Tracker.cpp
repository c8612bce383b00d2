/*
 * Joins the findings of successive observations into items, each with keyframes for its cover and
 * a start and end time. Tracker::track walks the observations in order: it matches active items to
 * findings, decides for an unmatched item whether it was missed or is gone, and starts items for
 * the findings left over. Later passes then revive, follow, trim and merge the items. Items are
 * shared pointers, so a change made in one list shows in the others. dropRepeatedReads and
 * coverMotionBetweenKeyframes are separate passes over a list of items.
 */
#include <halvard/sensitive_data/SensitivePatterns.h>
#include <halvard/sensitive_data/Tracker.h>

#include <algorithm>
#include <cmath>

#include "TrackerGeometry.h"

namespace halvard::sensitive_data {

using detail::area;
using detail::charactersOf;
using detail::meets;
using detail::midX;
using detail::midY;
using detail::onOneLine;
using geometry::Rectangle;

std::vector<std::string> detail::charactersOf(const std::string& text) { return characters(text); }

double intersectionOverUnion(const Rectangle& a, const Rectangle& b) {
  const double i = area(a.intersection(b));
  // The floor of 1 keeps two empty rectangles from dividing zero by zero; they score 0.
  return i / std::max(area(a) + area(b) - i, 1.0);
}

bool isCovered(const Rectangle& rect, const Observation& observation, const std::string& kind) {
  const Rectangle& region = kind == "face" ? observation.faceRegion : observation.region;
  const double own = area(rect);
  // An empty rectangle counts as covered, so its item is still judged instead of being carried on
  // unseen.
  if (own == 0) return true;
  return area(rect.intersection(region)) >= 0.6 * own;
}

bool keysMatch(const std::string& a, const std::string& b) {
  if (a == b) return true;
  const auto ca = characters(a), cb = characters(b);
  // Short keys must be equal, since two edits could turn one short value into another. From ten
  // characters on, two misread characters are forgiven.
  return ca.size() >= 10 && cb.size() >= 10 && editDistance(ca, cb, 2) <= 2;
}

std::optional<Velocity> TrackedItem::velocity(int64_t i) const {
  // Out-of-range indexes are allowed: track asks for n - 2, which is -1 for an item with a single
  // keyframe.
  if (i < 0 || i + 1 >= int64_t(keyframes.size())) return std::nullopt;
  const Keyframe& a = keyframes[size_t(i)];
  const Keyframe& b = keyframes[size_t(i + 1)];
  const int64_t dt = b.timeMs - a.timeMs;
  if (dt <= 0) return std::nullopt;
  const Velocity v{(b.rect.minX() - a.rect.minX()) / double(dt),
                   (b.rect.minY() - a.rect.minY()) / double(dt)};
  // Speeds are per millisecond. A move of 6 in 100 ms gives 0.06 and counts; 2 in 100 ms gives
  // 0.02 and is treated as no motion.
  if (std::hypot(v.dx, v.dy) > 0.03) return v;
  return std::nullopt;
}

bool TrackedItem::isStill() const {
  const Rectangle& first = keyframes.front().rect;
  // Measured against the first keyframe, not the one before, so a slow drift of more than 3 in
  // total is motion. There must be at least one keyframe.
  return std::all_of(keyframes.begin(), keyframes.end(), [&](const Keyframe& k) {
    return std::fabs(k.rect.minX() - first.minX()) <= 3 &&
           std::fabs(k.rect.minY() - first.minY()) <= 3;
  });
}

Tracker::Tracker(std::vector<Observation> observations, ChangeTimeline timeline, TileGrid grid,
                 Options options, int64_t durationMs)
    : observations_(std::move(observations)),
      timeline_(std::move(timeline)),
      grid_(grid),
      options_(std::move(options)),
      durationMs_(durationMs) {}

Rectangle Tracker::frame() const {
  return Rectangle(0, 0, double(grid_.widthPx), double(grid_.heightPx));
}

bool Tracker::alike(const uint8_t* a, const uint8_t* b) const {
  return signaturesAlike(a, b, options_.changeThreshold);
}

Item Tracker::makeItem(const std::string& kind, const std::string& text, const std::string& key) {
  auto item = std::make_shared<TrackedItem>();
  item->id = nextId++;
  item->kind = kind;
  item->text = text;
  item->key = key;
  return item;
}

namespace {

// The distance between the middles of two rectangles.
double middleDistance(const Rectangle& a, const Rectangle& b) {
  return std::hypot(midX(a) - midX(b), midY(a) - midY(b));
}

// Whether some run of min(6, n) consecutive characters of the key occurs in the text.
bool holdsRunOf(const std::vector<std::string>& key, const std::string& text) {
  const size_t w = std::min<size_t>(6, key.size());
  // An empty run is found in any text, so without this an empty key would seem to be held
  // everywhere.
  if (w == 0) return false;
  for (size_t p = 0; p + w <= key.size(); ++p) {
    std::string run;
    for (size_t k = p; k < p + w; ++k) run += key[k];
    if (text.find(run) != std::string::npos) return true;
  }
  return false;
}

// The fewest edits (insertions, deletions, substitutions of characters) that turn `part` into
// some run of consecutive characters of `whole`.
size_t editsToSomeRun(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  // row[j]: edits of the part read so far against a run ending before whole[j]; a run may start
  // anywhere, so the first row is all zeros.
  std::vector<size_t> row(whole.size() + 1, 0), next(whole.size() + 1, 0);
  for (size_t i = 0; i < part.size(); ++i) {
    next[0] = i + 1;
    for (size_t j = 0; j < whole.size(); ++j) {
      const size_t substitute = row[j] + (part[i] == whole[j] ? 0 : 1);
      next[j + 1] = std::min({substitute, row[j + 1] + 1, next[j] + 1});
    }
    std::swap(row, next);
  }
  // A run may end anywhere too, so the lowest entry of the last row is the answer: "bcx" against
  // "abcd" costs 1.
  return *std::min_element(row.begin(), row.end());
}

// A cover of a misread widened to the line the item covered: the item's rectangle moved to the
// misread's middle height, united with the misread's own.
Rectangle widenedToLine(const Rectangle& misread, const Rectangle& line) {
  return misread.united(line.offsetBy(0, midY(misread) - midY(line)));
}

}  // namespace

// A different value on the same line that shares a domain with the item differs in more than
// one edit in five.
bool isMisreadKey(const std::string& key, const std::string& read) {
  if (keysMatch(key, read)) return true;
  const auto r = charactersOf(read);
  if (r.size() < 10) return false;
  // One edit in five, but at least two: a read of 12 characters may have 2 edits, one of 20 may
  // have 4. A read under ten characters has to equal the key.
  return editsToSomeRun(r, charactersOf(key)) <= std::max<size_t>(2, r.size() / 5);
}

namespace {

// The cover of an item at a time: its latest keyframe at or before it, or its first.
const Rectangle& coverAt(const TrackedItem& item, double timeMs) {
  const Keyframe* cover = &item.keyframes.front();
  for (const Keyframe& k : item.keyframes) {
    if (double(k.timeMs) <= timeMs) cover = &k;
  }
  return cover->rect;
}

double exactStart(const TrackedItem& item) {
  return item.exactStartMs ? *item.exactStartMs : double(item.startMs);
}

double exactEnd(const TrackedItem& item) {
  return item.exactEndMs ? *item.exactEndMs : double(item.endMs);
}

bool repeats(const TrackedItem& m, const TrackedItem& a) {
  if (m.kind == "face" || a.kind != m.kind) return false;
  const double start = exactStart(m), end = exactEnd(m);
  if (start < exactStart(a) || end > exactEnd(a)) return false;
  // Two items with the same span could each repeat the other. The one with the lower id is kept,
  // so they cannot drop each other.
  if (start == exactStart(a) && end == exactEnd(a) && m.id < a.id) return false;
  if (m.key != a.key && !isMisreadKey(a.key, m.key)) return false;
  return onOneLine(coverAt(a, start), m.keyframes.front().rect) &&
         onOneLine(coverAt(a, double(m.lastSeenMs)), m.lastSeenRect);
}

}  // namespace

void dropRepeatedReads(std::vector<Item>& items) {
  std::set<const TrackedItem*> dropped;
  for (const Item& m : items) {
    for (const Item& a : items) {
      // An item already dropped is no reason to drop another, so whatever a read is dropped for is
      // still in the list at that moment.
      if (a == m || dropped.count(a.get()) > 0 || !repeats(*m, *a)) continue;
      dropped.insert(m.get());
      break;
    }
  }
  items.erase(std::remove_if(items.begin(), items.end(),
                             [&](const Item& i) { return dropped.count(i.get()) > 0; }),
              items.end());
}

void coverMotionBetweenKeyframes(std::vector<Item>& items) {
  constexpr int64_t kLongestStepMs = 250;
  for (const Item& item : items) {
    if (item->kind == "face" || item->heldKeyframes) continue;
    const std::vector<Keyframe> measured = item->keyframes;
    std::vector<Keyframe> keys;
    for (size_t i = 0; i < measured.size(); ++i) {
      Keyframe k = measured[i];
      if (i + 1 < measured.size() && !(measured[i + 1].rect == k.rect)) {
        const Keyframe& next = measured[i + 1];
        // A keyframe's cover holds until the next one, so on a short step it is widened at once to
        // both places. For a longer step from x 0..100 at 0 to x 50..150 at 1000, the cover stays
        // 0..100, becomes 0..150 at 999 and 50..150 at 1000. Unions are built from the measured
        // rectangles; a second run would widen them again.
        if (next.timeMs - k.timeMs <= kLongestStepMs) {
          k.rect = k.rect.united(next.rect);
        } else {
          // A place held long, then left: both places for the last millisecond, which holds the
          // frame that first showed the next one.
          keys.push_back(k);
          k = {next.timeMs - 1, k.rect.united(next.rect)};
        }
      }
      keys.push_back(k);
    }
    item->keyframes = std::move(keys);
  }
}

void Tracker::mergeMisreads(std::vector<Item>& items) const {
  std::vector<Item> order = items;
  // Sorted by start so that a later read is merged into the earlier item, never the reverse.
  std::stable_sort(order.begin(), order.end(), [](const Item& a, const Item& b) {
    if (a->startMs != b->startMs) return a->startMs < b->startMs;
    return a->id < b->id;
  });
  std::set<const TrackedItem*> dropped;
  std::vector<Item> kept;
  for (const Item& m : order) {
    Item into;
    if (m->kind != "face") {
      for (const Item& a : kept) {
        // The same key again is the item's own later span (a revival, a part of one), which the
        // tracking keeps apart on purpose; a misread reads another key.
        if (a->kind != m->kind || a->key == m->key) continue;
        // The read may begin up to one sample after the item's end. That end moves on with each
        // merge, so a chain of misreads can extend the same item.
        if (m->startMs > a->endMs + options_.sampleMs) continue;
        if (!onOneLine(a->lastSeenRect, m->lastSeenRect)) continue;
        if (!isMisreadKey(a->key, m->key)) continue;
        into = a;
        break;
      }
    }
    if (!into) {
      kept.push_back(m);
      continue;
    }
    dropped.insert(m.get());
    // The item keeps its own text and key: a misread's text, even a longer one, is not the item's.
    TrackedItem& a = *into;
    // A misread that ends no later than the item adds no time and is simply dropped.
    if (m->endMs <= a.endMs) continue;
    // The earlier item's last cover on the line holds on past its old end, until the misread's
    // next cover: the misread's covers up to the old end may have been carried along a shift that
    // the earlier item's own reads did not follow.
    const Rectangle line = a.lastSeenRect;
    std::vector<Keyframe> keyframes;
    // Both loops compare with the item's old end, so endMs may be overwritten only after them.
    // With an old end of 1000, misread keyframes at 900 and 1000 are left out and one at 1500 is
    // taken.
    for (const Keyframe& k : a.keyframes) {
      if (k.timeMs < a.endMs) keyframes.push_back(k);
    }
    if (keyframes.empty()) keyframes.push_back({a.endMs, line});
    for (const Keyframe& k : m->keyframes) {
      if (k.timeMs > a.endMs) keyframes.push_back({k.timeMs, widenedToLine(k.rect, line)});
    }
    a.keyframes = std::move(keyframes);
    a.endMs = m->endMs;
    a.endEvidence = m->endEvidence;
    a.exactEndMs = m->exactEndMs;
    a.lastSeenMs = std::max(a.lastSeenMs, m->lastSeenMs);
    a.lastSeenRect = widenedToLine(m->lastSeenRect, line);
  }
  items.erase(std::remove_if(items.begin(), items.end(),
                             [&](const Item& i) { return dropped.count(i.get()) > 0; }),
              items.end());
}

void Tracker::noteCarriedEnd(TrackedItem& item) const {
  // Notes the stretch from the last sighting to the end, where the cover was carried along without
  // a read. Items that stayed still, whose end has evidence or that last to the end of the
  // recording get no such note.
  if (item.kind == "face" || item.endEvidence || item.endMs >= durationMs_ || item.isStill()) {
    return;
  }
  if (item.lastSeenMs >= item.endMs) return;
  item.carriedEnd = CarriedEdge{item.lastSeenMs, item.endMs, item.lastSeenRect};
}

std::vector<Item> Tracker::track() {
  std::vector<Item> active, closed;
  const Rectangle frameRect = frame();
  for (size_t i = 0; i < observations_.size(); ++i) {
    const Observation& o = observations_[i];
    const int64_t t = o.timeMs;
    std::vector<bool> taken(o.findings.size(), false);
    std::vector<Item> nextActive;
    for (const Item& item : active) {
      const Keyframe k = item->keyframes.back();
      const auto m = moved(k.rect, k.timeMs, t);
      const bool isLost = !m;
      // Where the item is expected now. If its move could not be followed, the old place stands
      // in, and isQuiet below then requires a finding to be near it.
      const Rectangle e = m ? *m : k.rect;
      // This observation did not look at enough of the place, so a missing finding proves nothing
      // and the item passes on untouched.
      if (!isCovered(e, o, item->kind)) {
        nextActive.push_back(item);
        continue;
      }
      const auto tiles = grid_.tiles(k.rect);
      const auto change = timeline_.changes(tiles, item->lastSeenMs, t);
      const bool hasChanged = change.has_value();
      const int64_t lastChange = change ? change->lastMs : 0;
      const bool isQuiet = !hasChanged || isLost;
      const bool isFace = item->kind == "face";
      const bool didNotMove = e == k.rect;

      std::optional<size_t> match;
      bool byPosition = true;
      double best = 0;
      for (size_t j = 0; j < o.findings.size(); ++j) {
        if (taken[j]) continue;
        const Finding& f = o.findings[j];
        if (!keysMatch(f.key, item->key)) continue;
        const Rectangle& r = f.rect;
        bool isNear;
        if (isFace) {
          isNear = middleDistance(r, e) < 0.5 * std::max(r.width(), e.width());
        } else if (intersectionOverUnion(r, e) > 0.2) {
          isNear = true;
        } else if (std::fabs(r.minX() - e.minX()) < e.height()) {
          isNear = std::fabs(r.minY() - e.minY()) < 0.5 * e.height();
        } else {
          if (isQuiet) continue;
          isNear = false;
        }
        // A finding elsewhere is accepted just when the pixels changed and the item is known to
        // have moved; otherwise it must be near the expected place. Faces also have to pass the
        // overlap and width test below.
        const bool isAccepted = isQuiet ? isNear : !(didNotMove && !isNear);
        if (!isAccepted) continue;
        if (isFace) {
          const double ratio = r.width() / std::max(e.width(), 1.0);
          if (!(intersectionOverUnion(r, e) >= 0.3 && ratio > 0.7 && ratio < 1.4)) continue;
        }
        const double distance = middleDistance(r, e);
        if (!match || distance < best) {
          match = j;
          best = distance;
        }
      }
      if (!match) {
        for (size_t j = 0; j < o.findings.size(); ++j) {
          if (taken[j]) continue;
          const Finding& f = o.findings[j];
          // Second chance for a read that caught part of the value. It must lie mostly inside the
          // expected place, and the cover then keeps its full width, following the read's height
          // alone.
          if (charactersOf(f.key).size() >= 10 && item->key.find(f.key) != std::string::npos &&
              area(f.rect.intersection(e)) >= 0.7 * area(f.rect)) {
            match = j;
            byPosition = false;
            break;
          }
        }
      }
      if (match) {
        const Finding& f = o.findings[*match];
        taken[*match] = true;
        Rectangle r = byPosition ? f.rect : e.offsetBy(0, midY(f.rect) - midY(e));
        if (isFace) {
          // A face cover shrinks by at most a tenth against its last keyframe: after a width of
          // 100, a read of 80 gives 90.
          const double side = std::max(r.width(), 0.9 * k.rect.width());
          r = Rectangle(midX(r) - side / 2, midY(r) - side / 2, side, side);
        }
        if (hasChanged) {
          // Small differences are jitter of the reading and make no keyframe. For text the left
          // and top shifts together may reach 2; for a face 160 wide they may reach 10, and its
          // width may differ by 20.
          const double positionTolerance = isFace ? std::max(k.rect.width() / 16, 4.0) : 2;
          const double sizeTolerance = isFace ? k.rect.width() / 8 : 4;
          if (std::fabs(r.minX() - k.rect.minX()) + std::fabs(r.minY() - k.rect.minY()) >
                  positionTolerance ||
              std::fabs(r.width() - k.rect.width()) > sizeTolerance) {
            item->keyframes.push_back({t, r});
          }
        }
        // The longest text read so far is kept, while the key stays that of the first read, so
        // later matches are still made against it.
        if (charactersOf(item->text).size() < charactersOf(f.text).size()) item->text = f.text;
        item->lastSeenMs = t;
        item->lastSeenRect = r;
        item->missedAtMs.reset();
        nextActive.push_back(item);
        continue;
      }
      // Nothing changed under the item since it was last seen, or just the light did, so the
      // missing finding is a failure of the reader and not an end.
      if (!hasChanged || (didNotMove && looksAsWhenSeenUnderOtherLight(*item, o))) {
        nextActive.push_back(item);
        continue;
      }
      const int64_t n = int64_t(item->keyframes.size());
      const bool isMoving = !didNotMove || item->velocity(n - 2).has_value();
      bool isStillThere;
      if (isFace) {
        isStillThere = looksAsWhenSeen(*item, o);
      } else {
        // Moving text gets the benefit of the doubt. Text at rest needs a recognized line across
        // its place that still holds a run of its key.
        isStillThere = isMoving;
        const auto keyCharacters = charactersOf(item->key);
        for (const RecognizedLine& line : o.lines) {
          if (isStillThere) break;
          isStillThere = meets(line.rect, e) && holdsRunOf(keyCharacters, line.key);
        }
      }
      if (isStillThere) {
        // The first miss is survived and its times are remembered; a second in a row closes the
        // item. Meanwhile the cover moves on, by the last speed if no move was measured, else to
        // the expected place.
        if (!item->missedAtMs) {
          item->missedAtMs = t;
          item->endIfGoneMs = lastChange;
          const auto v = item->velocity(n - 2);
          if (didNotMove && v) {
            const Rectangle p =
                k.rect.offsetBy(v->dx * double(t - k.timeMs), v->dy * double(t - k.timeMs));
            if (meets(p, frameRect)) item->keyframes.push_back({t, p.intersection(frameRect)});
          }
          if (!didNotMove && meets(e, frameRect)) item->keyframes.push_back({t, e});
          nextActive.push_back(item);
        } else {
          // An item with several keyframes is held at least until the first miss; one with a
          // single keyframe ends at the last change noticed then.
          item->endMs = n >= 2 ? std::max(*item->missedAtMs, item->endIfGoneMs) : item->endIfGoneMs;
          if (item->isStill()) item->endEvidence = EndEvidence{item->lastSeenMs, *item->missedAtMs};
          closed.push_back(item);
        }
      } else {
        if (!item->missedAtMs) {
          // Gone at the first miss: the last change under the item is taken as its end, and the
          // evidence brackets it between the last sighting and this observation.
          item->endMs = lastChange;
          item->endEvidence = EndEvidence{item->lastSeenMs, t};
        } else {
          item->endMs = item->endIfGoneMs;
          item->endEvidence = EndEvidence{item->lastSeenMs, *item->missedAtMs};
        }
        closed.push_back(item);
      }
    }
    for (size_t j = 0; j < o.findings.size(); ++j) {
      if (taken[j]) continue;
      const Finding& f = o.findings[j];
      // The value may have appeared before this observation, so the start is estimated, while the
      // first keyframe stays at the time it was read.
      const StartEstimate estimate = startMs(f, int64_t(i));
      Item item = makeItem(f.kind, f.text, f.key);
      item->startMs = estimate.startMs;
      item->lastSeenMs = t;
      item->lastSeenRect = f.rect;
      item->keyframes = {{t, f.rect}};
      item->startEvidence = estimate.startEvidence;
      item->isTyped = estimate.isTyped;
      if (estimate.isScrolled && f.kind != "face") {
        item->carriedStart = CarriedEdge{t, estimate.startMs, f.rect};
      }
      nextActive.push_back(std::move(item));
    }
    active = std::move(nextActive);
  }
  for (const Item& item : active) {
    // Items still active were not closed by an observation. One seen in the last look at its place
    // lasts to the end of the recording, one with an open miss ends there.
    if (!item->missedAtMs) {
      item->endMs = durationMs_;
    } else {
      item->endMs = std::max(*item->missedAtMs, item->endIfGoneMs);
      if (item->isStill()) item->endEvidence = EndEvidence{item->lastSeenMs, *item->missedAtMs};
    }
  }
  std::vector<Item> items = closed;
  items.insert(items.end(), active.begin(), active.end());
  std::vector<Item> revived;
  for (const Item& item : closed) {
    for (Item& r : revivals(*item)) revived.push_back(std::move(r));
  }
  for (const Item& r : revived) {
    // items grows within the loop, so a revival is also checked against the parts added for
    // earlier ones.
    for (Item& part : uncoveredParts(r, items)) items.push_back(std::move(part));
  }
  for (const Item& item : items) {
    if (!followMotion(*item) && item->kind != "face") extrapolateMotion(*item);
  }
  for (const Item& item : items) {
    auto& keys = item->keyframes;
    int64_t k = -1;
    // Searches from the back, so an item that leaves the frame and returns is not cut at its first
    // exit. With keyframes inside at 0 and 100 and outside at 200 and 300, k is the one at 100;
    // the item ends at 200 and the keyframe at 300 is erased.
    for (int64_t j = int64_t(keys.size()) - 1; j >= 0; --j) {
      if (meets(keys[size_t(j)].rect, frameRect)) {
        k = j;
        break;
      }
    }
    if (k < 0 || k == int64_t(keys.size()) - 1) continue;
    const int64_t u = keys[size_t(k + 1)].timeMs;
    if (item->startMs < u) {
      item->endMs = u;
      keys.erase(keys.begin() + k + 2, keys.end());
    }
  }
  mergeMisreads(items);
  // Has to follow mergeMisreads, which can still change an item's end, its evidence and its last
  // sighting.
  for (const Item& item : items) noteCarriedEnd(*item);
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a->startMs != b->startMs) return a->startMs < b->startMs;
    return a->id < b->id;
  });
  return items;
}

}  // namespace halvard::sensitive_data
