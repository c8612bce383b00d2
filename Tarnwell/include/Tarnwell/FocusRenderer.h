// FocusRenderer: turns the focused element of an accessibility tree into a focus snapshot: the
// descent through selected items, the element records, the caret strategies, the marked text and
// the enclosing scroll area.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <Tarnwell/FocusSnapshot.h>
#include <platform/accessibility/AccessibilityTree.h>

namespace tarnwell::focus {

// Reads only; every failed read is an absent value that selects the next fallback.
//
// Threads: the tree's thread.
class FocusRenderer {
 public:
  using AXElement = platform::accessibility::Element;
  // The descent through selected items stops after this many levels (and at an element seen
  // before), so that a selection leading back to itself cannot hold the tracker.
  static constexpr int kMaxDescent = 20;
  static constexpr int kMaxScrollAreaClimb = 20;

  FocusRenderer(platform::accessibility::AccessibilityTree& tree, std::function<double()> clock)
      : tree_(tree), clock_(std::move(clock)) {}

  // The update for `rawFocused` in the application `pid` (stamped after the last read).
  FocusUpdate render(const AXElement& rawFocused, std::int32_t pid,
                     const std::optional<std::string>& bundleID, bool chromiumSupport);

  std::optional<AXElement> activeChild(const AXElement& element);
  AXElement descendIntoWebContent(const AXElement& element);
  std::optional<Rect> elementRect(const AXElement& element);
  std::optional<Element> makeElement(const AXElement& element);
  std::optional<Rect> boundsForRange(std::int64_t location, std::int64_t length,
                                     const AXElement& element);
  std::optional<Caret> caretBarFromRange(std::int64_t index, const AXElement& element);
  std::optional<Caret> caretViaRange(const AXElement& element);
  std::optional<Caret> caretViaTextMarker(const AXElement& element);
  std::optional<Caret> caretGeometricFallback(const AXElement& element);
  std::optional<MarkedText> markedText(const AXElement& element);
  std::optional<AXElement> enclosingScrollArea(const AXElement& element);

  static bool isContainerRole(const std::string& role);
  static bool isTextCapableRole(const std::string& role);

 private:
  platform::accessibility::AccessibilityTree& tree_;
  std::function<double()> clock_;
};

}  // namespace tarnwell::focus
