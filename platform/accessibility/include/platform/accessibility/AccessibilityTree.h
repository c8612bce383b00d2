// AccessibilityTree: the reads the focus tracker makes of other applications' accessibility
// trees, and the observers that tell it when something changed there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <platform/accessibility/Element.h>
#include <platform/windows/Rect.h>
#include <platform/windows/WindowSystem.h>

namespace platform::accessibility {

using platform::windows::Rect;

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// A run of characters: the first one's index and the count.
struct TextRange {
  std::int64_t location = 0;
  std::int64_t length = 0;
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

// The lists of elements an element may hold.
enum class ElementList {
  selectedRows = 1,
  selectedCells,
  selectedColumns,
  selectedChildren,
  children,
};

// Notification names, as the tracker subscribes and receives them.
namespace notification {
inline constexpr const char* kFocusedUIElementChanged = "AXFocusedUIElementChanged";
inline constexpr const char* kFocusedWindowChanged = "AXFocusedWindowChanged";
inline constexpr const char* kSelectedCellsChanged = "AXSelectedCellsChanged";
inline constexpr const char* kSelectedRowsChanged = "AXSelectedRowsChanged";
inline constexpr const char* kSelectedColumnsChanged = "AXSelectedColumnsChanged";
inline constexpr const char* kSelectedChildrenChanged = "AXSelectedChildrenChanged";
inline constexpr const char* kValueChanged = "AXValueChanged";
inline constexpr const char* kSelectedTextChanged = "AXSelectedTextChanged";
inline constexpr const char* kWindowMoved = "AXWindowMoved";
inline constexpr const char* kWindowResized = "AXWindowResized";
inline constexpr const char* kActiveElementChanged = "AXActiveElementChanged";
}  // namespace notification

// Every read is a request to the application that owns the element; none throws: a read that
// fails (the element is gone, the application does not answer, it has no such value) is an
// absent value. Roles come as the tracker names them ("AXTextField", "AXTable", "AXOutline",
// "AXList", "AXScrollArea", "AXWindow", ...).
//
// Threads: a tree and its observers belong to one thread (the tracker's); every call, and every
// observer callback, happens there.
class AccessibilityTree {
 public:
  // Delivers the notifications added to it, for the elements of one application. Destroying it
  // ends the deliveries.
  class Observer {
   public:
    // (notification name, the element it concerns, that element's process id or 0)
    using Callback = std::function<void(const std::string&, const Element&, std::int32_t)>;
    virtual ~Observer() = default;
    // Subscribes `name` on `element` (on the application element: for every element of the
    // application). Returns false when the tree refuses.
    virtual bool addNotification(const Element& element, const std::string& name) = 0;
  };

  virtual ~AccessibilityTree() = default;

  // The application element of a process; none when the process is not on the bus.
  virtual std::optional<Element> applicationElement(std::int32_t pid) = 0;
  // The application's focused element ("AXFocusedUIElement").
  virtual std::optional<Element> focusedElement(std::int32_t pid) = 0;

  virtual std::optional<std::string> role(const Element& element) = 0;
  virtual std::optional<std::string> title(const Element& element) = 0;
  virtual std::optional<Point> position(const Element& element) = 0;
  virtual std::optional<Size> size(const Element& element) = 0;
  // The position and the size together, in one request; none unless both can be read.
  virtual std::optional<Rect> frame(const Element& element) = 0;
  virtual std::optional<Element> parent(const Element& element) = 0;
  virtual std::optional<std::vector<Element>> elements(const Element& element,
                                                       ElementList list) = 0;
  virtual std::optional<std::int32_t> processId(const Element& element) = 0;

  // The selected text, or the caret as an empty range ("AXSelectedTextRange").
  virtual std::optional<TextRange> selectedTextRange(const Element& element) = 0;
  // The screen rectangle of a run of characters ("AXBoundsForRange").
  virtual std::optional<Rect> boundsForRange(const Element& element, TextRange range) = 0;
  // The bounds of the selected text-marker range and of the input method's marked text. Trees
  // without text markers have neither.
  virtual std::optional<Rect> selectedTextMarkerBounds(const Element& element) = 0;
  virtual std::optional<Rect> markedTextBounds(const Element& element) = 0;
  // The element being edited inside web content ("AXActiveElement") and its editable ancestor
  // ("AXEditableAncestor"); trees without them have neither.
  virtual std::optional<Element> activeElement(const Element& element) = 0;
  virtual std::optional<Element> editableAncestor(const Element& element) = 0;

  // An observer for the application with process id `pid`, or the tree's error code (non-zero)
  // when it cannot make one.
  struct ObserverOrError {
    std::unique_ptr<Observer> observer;
    int error = 0;
  };
  virtual ObserverOrError createObserver(std::int32_t pid, Observer::Callback callback) = 0;

  // The desktop's tree: the applications on the AT-SPI2 accessibility bus, and every other
  // application (or all of them, when there is no bus) as its window: one element of role
  // "AXWindow" titled by _NET_WM_NAME with the window frame's rectangle. With
  // `messagingTimeoutSeconds`, every request to an application (of the process: AT-SPI has one
  // timeout for all) waits at most that long for the answer, also while it starts up.
  // REQUIRES: called on an AccessibilityLoop's thread; the tree is used there only, and
  // AT-SPI's connection runs on that loop's context.
  static std::unique_ptr<AccessibilityTree> connectDesktop(
      std::unique_ptr<platform::windows::WindowSystem> windows,
      std::optional<double> messagingTimeoutSeconds = std::nullopt);
};

}  // namespace platform::accessibility
