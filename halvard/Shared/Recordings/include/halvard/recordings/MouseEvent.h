// MouseEvent: one recorded mouse event, timed from the start of its input session.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <halvard/geometry/Point.h>

namespace halvard::recordings {

struct MouseEvent {
  // What happened: moved, dragged, down, up, or another recorded "type" text.
  class Kind {
   public:
    enum class Case { kMoved = 1, kDragged, kDown, kUp, kOther };

    static Kind moved() { return Kind(Case::kMoved, {}); }
    static Kind dragged() { return Kind(Case::kDragged, {}); }
    static Kind down() { return Kind(Case::kDown, {}); }
    static Kind up() { return Kind(Case::kUp, {}); }
    static Kind other(std::string type) { return Kind(Case::kOther, std::move(type)); }
    // "mouseMoved", "mouseDragged", "mouseDown" and "mouseUp" (exact, case-sensitive) give their
    // cases; any other text gives other(text).
    static Kind fromType(std::string_view type);

    Case kind() const { return case_; }
    // The recorded text of an other kind; empty for the rest.
    const std::string& otherType() const { return otherType_; }

    // Same case and, for other, the same text.
    friend bool operator==(const Kind&, const Kind&) = default;

   private:
    Kind(Case c, std::string otherType) : case_(c), otherType_(std::move(otherType)) {}

    Case case_;
    std::string otherType_;
  };

  MouseEvent(Kind kind, double timeMs, geometry::Point position,
             std::optional<std::string> cursorId)
      : kind(std::move(kind)), timeMs(timeMs), position(position), cursorId(std::move(cursorId)) {}

  Kind kind;
  // Milliseconds since the input session's "processTimeStartMs"; negative before it.
  double timeMs;
  // Global display points.
  geometry::Point position;
  // The cursor image shown at the time, passed through.
  std::optional<std::string> cursorId;

  friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

}  // namespace halvard::recordings
