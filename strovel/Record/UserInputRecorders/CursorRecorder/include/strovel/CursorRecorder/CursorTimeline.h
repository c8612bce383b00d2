// CursorTimeline: which cursor was shown when for one input channel, and every distinct cursor
// met; written by the cursor recorder, read by the input recorder's sessions.
#pragma once

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <platform/input/CursorImage.h>
#include <strovel/CursorRecorder/Cursor.h>

namespace strovel {

// Threads: every member from any thread; preload() and capture() take the lock exclusively,
// the queries shared.
class CursorTimeline {
 public:
  // How preloading treats a cursor whose shape and image are there already: strovel keeps the
  // first and reports the later one as dropped; the older build lets the later one replace it.
  struct Policy {
    bool preloadReplaces = false;
  };
  CursorTimeline() = default;
  explicit CursorTimeline(Policy policy) : policy_(policy) {}

  struct Observation {
    double timestamp = 0;  // uptime seconds
    std::string cursorId;
    Point location;  // global screen coordinates
    std::uint64_t modifierFlags = 0;
    friend bool operator==(const Observation&, const Observation&) = default;
  };

  struct BeforeFirstCapture {
    Observation firstAvailableObservation;
    friend bool operator==(const BeforeFirstCapture&, const BeforeFirstCapture&) = default;
  };
  struct Found {
    Observation observation;
    friend bool operator==(const Found&, const Found&) = default;
  };
  struct AfterLastCapture {
    Observation lastAvailableObservation;
    double lastCaptureCall = 0;
    friend bool operator==(const AfterLastCapture&, const AfterLastCapture&) = default;
  };
  struct NoCursorsCaptured {
    friend bool operator==(const NoCursorsCaptured&, const NoCursorsCaptured&) = default;
  };
  using QueryResult = std::variant<BeforeFirstCapture, Found, AfterLastCapture, NoCursorsCaptured>;

  struct DroppedCursor {
    Cursor dropped;
    Cursor existing;
  };

  // Registers cursors before sampling; answers each one left out because a cursor of the same
  // shape and image was there first (none when the policy replaces).
  std::vector<DroppedCursor> preload(const std::vector<Cursor>& cursors);

  // One sample: the cursor shown, when, where, with which modifiers. Answers the cursor when
  // this call met it first (a new custom cursor), for the caller to write out. A sample at the
  // last sample's place with the last sample's shape reads no image and changes nothing but the
  // time of the last call.
  std::optional<Cursor> capture(const platform::input::CursorImage& cursor, double timestamp,
                                Point location, std::uint64_t modifierFlags);
  // The same sample, answering as well the id of the cursor shown after it: the last
  // observation's at an unchanged sample, none for an image without data.
  struct Capture {
    std::optional<std::string> cursorId;
    std::optional<Cursor> created;
  };
  Capture captureSample(const platform::input::CursorImage& cursor, double timestamp,
                        Point location, std::uint64_t modifierFlags);

  // The observations with after < timestamp <= untilIncluding, in time order.
  std::vector<Observation> observations(double after, double untilIncluding) const;
  QueryResult cursor(double at) const;
  std::unordered_set<Cursor> uniqueCursors() const;
  std::unordered_set<Cursor::Shape> cursorsMissingTiffRepresentation() const;

 private:
  struct LastCaptureCall {
    Cursor::Shape cursorShape{{-1, -1}, {-1, -1}};
    double timestamp = -1;
    Point location{0, 0};
  };
  // The image of the last sample that had one, and the id it has in the map.
  struct LastImage {
    Cursor::Shape shape{{-1, -1}, {-1, -1}};
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> argb;
    std::optional<std::string> id;
  };
  struct BytesHash {
    std::size_t operator()(const std::vector<std::uint8_t>& bytes) const noexcept;
  };

  const Policy policy_;
  mutable std::shared_mutex mutex_;
  std::unordered_set<Cursor::Shape> unsafeCursorsMissingTiffRepresentation_;  // guarded
  std::vector<Observation> cursorTimeline_;                                   // guarded
  std::unordered_map<Cursor::Shape,
                     std::unordered_map<std::vector<std::uint8_t>, Cursor, BytesHash>>
      cursorMap_;                    // guarded by mutex_
  LastCaptureCall lastCaptureCall_;  // guarded by mutex_
  LastImage lastImage_;              // guarded by mutex_
};

}  // namespace strovel
