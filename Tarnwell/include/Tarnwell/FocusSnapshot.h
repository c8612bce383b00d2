// FocusSnapshot and FocusUpdate: what the focus tracker publishes: the focused element of the
// followed application with its rectangle, role and title, the selected item and its container,
// the scroll area around it, the caret, the marked text and the breadcrumb of roles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <platform/windows/Rect.h>

namespace tarnwell::focus {

using Rect = platform::windows::Rect;

struct Element {
  Rect rect;
  std::optional<std::string> role;   // "AXRole"
  std::optional<std::string> title;  // "AXTitle"
  friend bool operator==(const Element&, const Element&) = default;
};

// The strategy that placed the caret. Zero is no strategy.
enum class CaretSource {
  range = 1,        // from character bounds
  textMarker,       // from text-marker bounds
  elementFallback,  // placed inside the element's rectangle
};

struct Caret {
  Rect rect;
  CaretSource source = CaretSource::range;
  friend bool operator==(const Caret&, const Caret&) = default;
};

struct MarkedText {
  Rect rect;
  friend bool operator==(const MarkedText&, const MarkedText&) = default;
};

// Plain values; equal when every field is.
struct FocusSnapshot {
  std::int32_t pid = 0;  // the followed application
  std::optional<std::string> bundleID;
  Element element;                   // the focused element, or the selected item below it
  std::optional<Element> container;  // where the descent through selected items began
  std::optional<Element> scrollArea;
  std::optional<Caret> caret;
  std::optional<MarkedText> markedText;
  std::vector<std::string> breadcrumb;  // roles from the focused element down to `element`
  friend bool operator==(const FocusSnapshot&, const FocusSnapshot&) = default;
};

struct FocusUpdate {
  double timestamp = 0;                   // uptime seconds when the snapshot was completed
  std::optional<FocusSnapshot> snapshot;  // none: no element with a readable frame has focus
  friend bool operator==(const FocusUpdate&, const FocusUpdate&) = default;
};

}  // namespace tarnwell::focus
