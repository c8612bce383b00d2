// The desktop's tree on AT-SPI2, with the window fallback for applications not on the bus.
#include <atspi/atspi.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string_view>

#include <platform/accessibility/AccessibilityTree.h>

#include "roles_atspi.h"

namespace platform::accessibility {
namespace {

using platform::windows::WindowInfo;
using platform::windows::WindowSystem;

// Owns one reference of a GObject.
template <class T>
struct GRef {
  T* p = nullptr;
  GRef() = default;
  explicit GRef(T* adopted) : p(adopted) {}
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  GRef(GRef&& o) noexcept : p(o.p) { o.p = nullptr; }
  ~GRef() {
    if (p) g_object_unref(p);
  }
  explicit operator bool() const { return p != nullptr; }
};

// Takes and clears an error; true when there was one.
bool failed(GError*& error) {
  if (!error) return false;
  g_error_free(error);
  error = nullptr;
  return true;
}

struct AtspiNode final : Element::Node {
  AtspiAccessible* accessible;
  explicit AtspiNode(AtspiAccessible* a)
      : accessible(static_cast<AtspiAccessible*>(g_object_ref(a))) {}
  ~AtspiNode() override { g_object_unref(accessible); }
  bool sameAs(const Element::Node& other) const override {
    const auto* o = dynamic_cast<const AtspiNode*>(&other);
    return o && o->accessible == accessible;
  }
};

// An application that is not on the bus, seen as one of its windows.
struct WindowNode final : Element::Node {
  std::uint32_t window;
  std::int32_t pid;
  explicit WindowNode(std::uint32_t w, std::int32_t p) : window(w), pid(p) {}
  bool sameAs(const Element::Node& other) const override {
    const auto* o = dynamic_cast<const WindowNode*>(&other);
    return o && o->window == window;
  }
};

AtspiAccessible* accessibleOf(const Element& element) {
  const auto* node = dynamic_cast<const AtspiNode*>(element.node());
  return node ? node->accessible : nullptr;
}

Element adopt(AtspiAccessible* accessible) {
  Element element(std::make_shared<AtspiNode>(accessible));
  g_object_unref(accessible);
  return element;
}

std::optional<Rect> toRect(AtspiRect* rect) {
  if (!rect) return std::nullopt;
  std::optional<Rect> result;
  if (rect->width >= 0 && rect->height >= 0) {
    result = Rect{static_cast<double>(rect->x), static_cast<double>(rect->y),
                  static_cast<double>(rect->width), static_cast<double>(rect->height)};
  }
  g_free(rect);
  return result;
}

// The notification names an AT-SPI event stands for.
std::optional<std::string> notificationFor(std::string_view type, AtspiAccessible* source) {
  if (type.starts_with("object:state-changed:focused")) {
    return notification::kFocusedUIElementChanged;
  }
  if (type.starts_with("window:activate")) return notification::kFocusedWindowChanged;
  if (type.starts_with("object:selection-changed") ||
      type.starts_with("object:active-descendant-changed")) {
    GError* error = nullptr;
    AtspiRole role = atspi_accessible_get_role(source, &error);
    if (!failed(error) && (role == ATSPI_ROLE_TABLE || role == ATSPI_ROLE_TREE_TABLE)) {
      return notification::kSelectedRowsChanged;
    }
    return notification::kSelectedChildrenChanged;
  }
  if (type.starts_with("object:text-changed")) return notification::kValueChanged;
  if (type.starts_with("object:text-caret-moved") ||
      type.starts_with("object:text-selection-changed")) {
    return notification::kSelectedTextChanged;
  }
  if (type.starts_with("object:bounds-changed")) {
    GError* error = nullptr;
    AtspiRole role = atspi_accessible_get_role(source, &error);
    if (!failed(error) &&
        (role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG)) {
      return notification::kWindowMoved;
    }
  }
  return std::nullopt;
}

constexpr const char* kEventTypes[] = {
    "object:state-changed:focused",     "window:activate",       "object:selection-changed",
    "object:active-descendant-changed", "object:text-changed",   "object:text-caret-moved",
    "object:text-selection-changed",    "object:bounds-changed",
};

constexpr int kMaxChildren = 4096;

class AtspiTree final : public AccessibilityTree {
 public:
  class AtspiObserver final : public Observer {
   public:
    AtspiObserver(AtspiTree& tree, std::int32_t pid, Callback callback)
        : tree_(tree), pid_(pid), callback_(std::move(callback)) {
      tree_.observers_.insert(this);
    }
    ~AtspiObserver() override { tree_.observers_.erase(this); }

    bool addNotification(const Element& element, const std::string& name) override {
      auto* accessible = accessibleOf(element);
      if (!accessible) return dynamic_cast<const WindowNode*>(element.node()) != nullptr;
      GError* error = nullptr;
      bool isApplication = atspi_accessible_get_role(accessible, &error) == ATSPI_ROLE_APPLICATION;
      if (failed(error)) return false;
      if (isApplication) {
        applicationWide_.insert(name);
      } else {
        onElements_.insert({accessible, name});
      }
      return true;
    }

    void deliver(const std::string& name, AtspiAccessible* source, std::int32_t pid) {
      if (pid != pid_) return;
      if (!applicationWide_.count(name) && !onElements_.count({source, name})) return;
      callback_(name, Element(std::make_shared<AtspiNode>(source)), pid);
    }

   private:
    AtspiTree& tree_;
    std::int32_t pid_;
    Callback callback_;
    std::set<std::string> applicationWide_;
    // Pointers compared only; AT-SPI keeps one object per element while it is referenced.
    std::set<std::pair<AtspiAccessible*, std::string>> onElements_;
  };

  AtspiTree(std::unique_ptr<WindowSystem> windows, bool onBus)
      : windows_(std::move(windows)), onBus_(onBus) {
    if (!onBus_) return;
    listener_ = atspi_event_listener_new(&AtspiTree::onEvent, this, nullptr);
    for (const char* type : kEventTypes) {
      GError* error = nullptr;
      atspi_event_listener_register(listener_, type, &error);
      failed(error);
    }
  }

  ~AtspiTree() override {
    if (listener_) {
      for (const char* type : kEventTypes) {
        GError* error = nullptr;
        atspi_event_listener_deregister(listener_, type, &error);
        failed(error);
      }
      g_object_unref(listener_);
    }
    for (auto& [pid, accessible] : lastFocused_) g_object_unref(accessible);
  }

  std::optional<Element> applicationElement(std::int32_t pid) override {
    if (auto* app = findApplication(pid)) return adopt(app);
    if (auto window = windowOf(pid)) {
      return Element(std::make_shared<WindowNode>(window->id, pid));
    }
    return std::nullopt;
  }

  std::optional<Element> focusedElement(std::int32_t pid) override {
    GRef<AtspiAccessible> app(findApplication(pid));
    if (!app) {
      auto window = windowOf(pid);
      if (!window) return std::nullopt;
      return Element(std::make_shared<WindowNode>(window->id, pid));
    }
    auto cached = lastFocused_.find(pid);
    std::optional<Element> lastFocused;
    if (cached != lastFocused_.end()) {
      lastFocused = Element(std::make_shared<AtspiNode>(cached->second));
      if (hasState(cached->second, ATSPI_STATE_FOCUSED)) return lastFocused;
    }
    // No focus event seen, or its element lost the focus: look for the focused element in the
    // active window. While focus moves (the old element has let go, the new one has not yet
    // said so) there is none: the element that had it last stands until the next event, and
    // without one the active window does.
    GError* error = nullptr;
    int count = atspi_accessible_get_child_count(app.p, &error);
    if (failed(error)) return lastFocused;
    std::optional<Element> activeWindow;
    for (int i = 0; i < count && i < kMaxChildren; ++i) {
      GRef<AtspiAccessible> window(atspi_accessible_get_child_at_index(app.p, i, &error));
      if (failed(error) || !window) continue;
      if (!hasState(window.p, ATSPI_STATE_ACTIVE)) continue;
      if (auto focused = findFocused(window.p)) return focused;
      activeWindow = Element(std::make_shared<AtspiNode>(window.p));
    }
    return lastFocused ? lastFocused : activeWindow;
  }

  std::optional<std::string> role(const Element& element) override {
    if (dynamic_cast<const WindowNode*>(element.node())) return "AXWindow";
    auto* accessible = accessibleOf(element);
    if (!accessible) return std::nullopt;
    GError* error = nullptr;
    AtspiRole role = atspi_accessible_get_role(accessible, &error);
    if (failed(error)) return std::nullopt;
    return roleName(role, role == ATSPI_ROLE_TEXT && hasState(accessible, ATSPI_STATE_MULTI_LINE));
  }

  std::optional<std::string> title(const Element& element) override {
    if (const auto* window = dynamic_cast<const WindowNode*>(element.node())) {
      auto info = windows_->window(window->window);
      return info ? info->title : std::nullopt;
    }
    auto* accessible = accessibleOf(element);
    if (!accessible) return std::nullopt;
    GError* error = nullptr;
    gchar* name = atspi_accessible_get_name(accessible, &error);
    if (failed(error) || !name) return std::nullopt;
    std::optional<std::string> result;
    if (*name) result = std::string(name);
    g_free(name);
    return result;
  }

  std::optional<Point> position(const Element& element) override {
    auto rect = extents(element);
    if (!rect) return std::nullopt;
    return Point{rect->x, rect->y};
  }

  std::optional<Size> size(const Element& element) override {
    auto rect = extents(element);
    if (!rect) return std::nullopt;
    return Size{rect->width, rect->height};
  }

  std::optional<Rect> frame(const Element& element) override { return extents(element); }

  std::optional<Element> parent(const Element& element) override {
    auto* accessible = accessibleOf(element);
    if (!accessible) return std::nullopt;
    GError* error = nullptr;
    AtspiAccessible* parent = atspi_accessible_get_parent(accessible, &error);
    if (failed(error) || !parent) return std::nullopt;
    return adopt(parent);
  }

  std::optional<std::vector<Element>> elements(const Element& element, ElementList list) override {
    auto* accessible = accessibleOf(element);
    if (!accessible) return std::nullopt;
    switch (list) {
      case ElementList::children:
        return children(accessible);
      case ElementList::selectedRows:
        return tableSelection(accessible, true);
      case ElementList::selectedColumns:
        return tableSelection(accessible, false);
      case ElementList::selectedChildren:
        return selectedChildren(accessible);
      case ElementList::selectedCells:
        return std::nullopt;  // AT-SPI has no list of selected cells
    }
    return std::nullopt;
  }

  std::optional<std::int32_t> processId(const Element& element) override {
    if (const auto* window = dynamic_cast<const WindowNode*>(element.node())) return window->pid;
    auto* accessible = accessibleOf(element);
    if (!accessible) return std::nullopt;
    return pidOf(accessible);
  }

  std::optional<TextRange> selectedTextRange(const Element& element) override {
    auto* accessible = accessibleOf(element);
    if (!accessible) return std::nullopt;
    GRef<AtspiText> text(atspi_accessible_get_text_iface(accessible));
    if (!text) return std::nullopt;
    GError* error = nullptr;
    int selections = atspi_text_get_n_selections(text.p, &error);
    if (failed(error)) return std::nullopt;
    if (selections > 0) {
      AtspiRange* range = atspi_text_get_selection(text.p, 0, &error);
      if (failed(error) || !range) return std::nullopt;
      std::int64_t start = std::min(range->start_offset, range->end_offset);
      std::int64_t end = std::max(range->start_offset, range->end_offset);
      g_free(range);
      return TextRange{start, end - start};
    }
    int caret = atspi_text_get_caret_offset(text.p, &error);
    if (failed(error) || caret < 0) return std::nullopt;
    return TextRange{caret, 0};
  }

  std::optional<Rect> boundsForRange(const Element& element, TextRange range) override {
    auto* accessible = accessibleOf(element);
    if (!accessible || range.location < 0 || range.length < 0) return std::nullopt;
    GRef<AtspiText> text(atspi_accessible_get_text_iface(accessible));
    if (!text) return std::nullopt;
    GError* error = nullptr;
    std::int64_t count = atspi_text_get_character_count(text.p, &error);
    if (failed(error) || range.location + range.length > count) return std::nullopt;
    if (range.length == 0) {
      // The place between two characters: the next character's leading edge, no width.
      auto rect = toRect(atspi_text_get_character_extents(text.p, static_cast<gint>(range.location),
                                                          ATSPI_COORD_TYPE_SCREEN, &error));
      if (failed(error) || !rect) return std::nullopt;
      rect->width = 0;
      return rect;
    }
    if (range.location + range.length > G_MAXINT) return std::nullopt;
    auto rect = toRect(atspi_text_get_range_extents(
        text.p, static_cast<gint>(range.location), static_cast<gint>(range.location + range.length),
        ATSPI_COORD_TYPE_SCREEN, &error));
    if (failed(error)) return std::nullopt;
    return rect;
  }

  // AT-SPI has no text markers, no marked text, no active element and no editable ancestor.
  std::optional<Rect> selectedTextMarkerBounds(const Element&) override { return std::nullopt; }
  std::optional<Rect> markedTextBounds(const Element&) override { return std::nullopt; }
  std::optional<Element> activeElement(const Element&) override { return std::nullopt; }
  std::optional<Element> editableAncestor(const Element&) override { return std::nullopt; }

  ObserverOrError createObserver(std::int32_t pid, Observer::Callback callback) override {
    return {std::make_unique<AtspiObserver>(*this, pid, std::move(callback)), 0};
  }

 private:
  static void onEvent(AtspiEvent* event, void* data) {
    auto* tree = static_cast<AtspiTree*>(data);
    if (event && event->source && event->type) tree->handle(event);
    if (event) g_boxed_free(ATSPI_TYPE_EVENT, event);
  }

  void handle(AtspiEvent* event) {
    std::string_view type(event->type);
    auto pid = pidOf(event->source);
    if (!pid) return;
    if (type.starts_with("object:state-changed:focused") && event->detail1 == 1) {
      auto& slot = lastFocused_[*pid];
      if (slot) g_object_unref(slot);
      slot = static_cast<AtspiAccessible*>(g_object_ref(event->source));
    }
    if (type.starts_with("object:state-changed:focused") && event->detail1 != 1) return;
    auto name = notificationFor(type, event->source);
    if (!name) return;
    auto targets = observers_;
    for (auto* observer : targets) {
      if (observers_.count(observer)) observer->deliver(*name, event->source, *pid);
    }
  }

  std::optional<std::int32_t> pidOf(AtspiAccessible* accessible) {
    GError* error = nullptr;
    guint pid = atspi_accessible_get_process_id(accessible, &error);
    if (failed(error) || pid == 0 || pid > 0x7fffffff) return std::nullopt;
    return static_cast<std::int32_t>(pid);
  }

  static bool hasState(AtspiAccessible* accessible, AtspiStateType state) {
    GRef<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
    return states && atspi_state_set_contains(states.p, state);
  }

  // A new reference to the application of `pid` on the bus, or null.
  AtspiAccessible* findApplication(std::int32_t pid) {
    if (!onBus_) return nullptr;
    GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return nullptr;
    GError* error = nullptr;
    int count = atspi_accessible_get_child_count(desktop.p, &error);
    if (failed(error)) return nullptr;
    for (int i = 0; i < count && i < kMaxChildren; ++i) {
      AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop.p, i, &error);
      if (failed(error) || !app) continue;
      if (pidOf(app) == pid) return app;
      g_object_unref(app);
    }
    return nullptr;
  }

  std::optional<Element> findFocused(AtspiAccessible* window) {
    GRef<AtspiCollection> collection(atspi_accessible_get_collection_iface(window));
    if (!collection) return std::nullopt;
    GRef<AtspiStateSet> states(atspi_state_set_new(nullptr));
    atspi_state_set_add(states.p, ATSPI_STATE_FOCUSED);
    GRef<AtspiMatchRule> rule(atspi_match_rule_new(
        states.p, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
        ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
    GError* error = nullptr;
    GArray* matches = atspi_collection_get_matches(
        collection.p, rule.p, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &error);
    if (failed(error) || !matches) return std::nullopt;
    std::optional<Element> result;
    if (matches->len > 0) {
      result = Element(std::make_shared<AtspiNode>(g_array_index(matches, AtspiAccessible*, 0)));
    }
    for (guint i = 0; i < matches->len; ++i) {
      g_object_unref(g_array_index(matches, AtspiAccessible*, i));
    }
    g_array_free(matches, TRUE);
    return result;
  }

  std::optional<WindowInfo> windowOf(std::int32_t pid) {
    if (auto active = windows_->activeWindow(); active && active->pid == pid) return active;
    return windows_->windowOfProcess(pid);
  }

  std::optional<Rect> extents(const Element& element) {
    if (const auto* window = dynamic_cast<const WindowNode*>(element.node())) {
      auto info = windows_->window(window->window);
      return info ? info->frame : std::nullopt;
    }
    auto* accessible = accessibleOf(element);
    if (!accessible) return std::nullopt;
    GRef<AtspiComponent> component(atspi_accessible_get_component_iface(accessible));
    if (!component) return std::nullopt;
    GError* error = nullptr;
    auto rect = toRect(atspi_component_get_extents(component.p, ATSPI_COORD_TYPE_SCREEN, &error));
    if (failed(error)) return std::nullopt;
    return rect;
  }

  std::optional<std::vector<Element>> children(AtspiAccessible* accessible) {
    GError* error = nullptr;
    int count = atspi_accessible_get_child_count(accessible, &error);
    if (failed(error) || count < 0) return std::nullopt;
    std::vector<Element> result;
    for (int i = 0; i < count && i < kMaxChildren; ++i) {
      AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible, i, &error);
      if (failed(error) || !child) continue;
      result.push_back(adopt(child));
    }
    return result;
  }

  // The selected rows (each as its first cell) or columns (each as its first cell).
  std::optional<std::vector<Element>> tableSelection(AtspiAccessible* accessible, bool rows) {
    GRef<AtspiTable> table(atspi_accessible_get_table_iface(accessible));
    if (!table) return std::nullopt;
    GError* error = nullptr;
    GArray* selected = rows ? atspi_table_get_selected_rows(table.p, &error)
                            : atspi_table_get_selected_columns(table.p, &error);
    if (failed(error) || !selected) return std::nullopt;
    std::vector<Element> result;
    for (guint i = 0; i < selected->len; ++i) {
      gint index = g_array_index(selected, gint, i);
      AtspiAccessible* cell = rows ? atspi_table_get_accessible_at(table.p, index, 0, &error)
                                   : atspi_table_get_accessible_at(table.p, 0, index, &error);
      if (failed(error) || !cell) continue;
      result.push_back(adopt(cell));
    }
    g_array_free(selected, TRUE);
    return result;
  }

  std::optional<std::vector<Element>> selectedChildren(AtspiAccessible* accessible) {
    GRef<AtspiSelection> selection(atspi_accessible_get_selection_iface(accessible));
    if (!selection) return std::nullopt;
    GError* error = nullptr;
    int count = atspi_selection_get_n_selected_children(selection.p, &error);
    if (failed(error) || count < 0) return std::nullopt;
    std::vector<Element> result;
    for (int i = 0; i < count && i < kMaxChildren; ++i) {
      AtspiAccessible* child = atspi_selection_get_selected_child(selection.p, i, &error);
      if (failed(error) || !child) continue;
      result.push_back(adopt(child));
    }
    return result;
  }

  std::unique_ptr<WindowSystem> windows_;
  bool onBus_;
  AtspiEventListener* listener_ = nullptr;
  std::set<AtspiObserver*> observers_;
  std::map<std::int32_t, AtspiAccessible*> lastFocused_;  // one reference each
};

// Whether an accessibility bus can be reached: one is announced on the X root window
// (AT_SPI_BUS) or a session bus runs that can start one.
bool busAvailable() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

}  // namespace

std::unique_ptr<AccessibilityTree> AccessibilityTree::connectDesktop(
    std::unique_ptr<WindowSystem> windows, std::optional<double> messagingTimeoutSeconds) {
  bool onBus = false;
  if (busAvailable()) {
    onBus = atspi_is_initialized() || atspi_init() == 0;
    if (onBus) atspi_set_main_context(g_main_context_get_thread_default());
  }
  if (onBus && messagingTimeoutSeconds) {
    // Whole milliseconds, at least one; no longer grace for applications that start up (-1).
    constexpr double kLongestMs = 3'600'000;
    double ms = *messagingTimeoutSeconds * 1000;
    if (!(ms >= 1)) ms = 1;  // also for a value that is not a number
    if (ms > kLongestMs) ms = kLongestMs;
    atspi_set_timeout(static_cast<gint>(std::lround(ms)), -1);
  }
  return std::make_unique<AtspiTree>(std::move(windows), onBus);
}

}  // namespace platform::accessibility
