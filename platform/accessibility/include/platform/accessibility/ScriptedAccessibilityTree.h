// ScriptedAccessibilityTree: an accessibility tree for tests, made of elements the test
// describes, with reads that fail where a value is left out, and notifications the test sends.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <platform/accessibility/AccessibilityTree.h>

namespace platform::accessibility {

// Elements are numbered from 1 in the order added. A value left empty is a read that fails. An
// observer gets a notification sent for an element when the name was added on that element or
// on its application's element, and the element's process is the observer's.
//
// Threads: the test's thread only (it plays the tracker's loop).
//
//   ScriptedAccessibilityTree tree;
//   int app = tree.addApplication(42);
//   auto node = ScriptedAccessibilityTree::makeNode(42, "AXTextField", app);
//   node.position = Point{100, 200};
//   node.size = Size{300, 30};
//   int field = tree.add(node);
//   tree.setFocused(42, field);
//   tree.notify(field, notification::kFocusedUIElementChanged);
class ScriptedAccessibilityTree final : public AccessibilityTree {
 public:
  struct Node {
    std::int32_t pid = 0;
    std::optional<std::string> role;
    std::optional<std::string> title;
    std::optional<Point> position;
    std::optional<Size> size;
    std::optional<int> parent;
    std::map<ElementList, std::vector<int>> lists;
    std::optional<TextRange> selectedTextRange;
    // Bounds by (location, length); a range without an entry has none.
    std::map<std::pair<std::int64_t, std::int64_t>, Rect> rangeBounds;
    std::optional<Rect> textMarkerBounds;
    std::optional<Rect> markedTextBounds;
    std::optional<int> activeElement;
    std::optional<int> editableAncestor;
  };

  static Node makeNode(std::int32_t pid, std::optional<std::string> role,
                       std::optional<int> parent = std::nullopt) {
    Node node;
    node.pid = pid;
    node.role = std::move(role);
    node.parent = parent;
    return node;
  }

  ScriptedAccessibilityTree() = default;
  ~ScriptedAccessibilityTree() override;

  int add(Node node);
  // An application element for `pid` (role "AXApplication").
  int addApplication(std::int32_t pid);
  Node& node(int id) { return nodes_.at(static_cast<std::size_t>(id - 1)); }
  Element element(int id) const;
  // The id behind a handle this tree made; 0 for an empty or foreign handle.
  int idOf(const Element& element) const;

  void setFocused(std::int32_t pid, std::optional<int> id) { focused_[pid] = id; }
  // createObserver() for `pid` fails with `error` from now on.
  void failObservers(std::int32_t pid, int error) { observerErrors_[pid] = error; }

  void notify(int id, const std::string& name);

  // What the observers of `pid` subscribed, as (element id, name), in order.
  std::vector<std::pair<int, std::string>> subscriptions(std::int32_t pid) const;
  int observersCreated(std::int32_t pid) const;
  int liveObservers() const { return static_cast<int>(observers_.size()); }
  // Every element whose "AXChildren" was read, in order.
  const std::vector<int>& childrenReads() const { return childrenReads_; }
  // Reads of every kind so far.
  int readCount() const { return reads_; }

  std::optional<Element> applicationElement(std::int32_t pid) override;
  std::optional<Element> focusedElement(std::int32_t pid) override;
  std::optional<std::string> role(const Element& element) override;
  std::optional<std::string> title(const Element& element) override;
  std::optional<Point> position(const Element& element) override;
  std::optional<Size> size(const Element& element) override;
  std::optional<Rect> frame(const Element& element) override;
  std::optional<Element> parent(const Element& element) override;
  std::optional<std::vector<Element>> elements(const Element& element, ElementList list) override;
  std::optional<std::int32_t> processId(const Element& element) override;
  std::optional<TextRange> selectedTextRange(const Element& element) override;
  std::optional<Rect> boundsForRange(const Element& element, TextRange range) override;
  std::optional<Rect> selectedTextMarkerBounds(const Element& element) override;
  std::optional<Rect> markedTextBounds(const Element& element) override;
  std::optional<Element> activeElement(const Element& element) override;
  std::optional<Element> editableAncestor(const Element& element) override;
  ObserverOrError createObserver(std::int32_t pid, Observer::Callback callback) override;

 private:
  class ScriptedObserver;
  const Node* find(const Element& element);
  std::optional<Element> elementIf(const std::optional<int>& id) const;

  std::vector<Node> nodes_;
  std::map<std::int32_t, int> applications_;
  std::map<std::int32_t, std::optional<int>> focused_;
  std::map<std::int32_t, int> observerErrors_;
  std::map<std::int32_t, int> observersCreated_;
  std::set<ScriptedObserver*> observers_;
  std::vector<std::pair<std::int32_t, std::pair<int, std::string>>> subscriptions_;
  std::vector<int> childrenReads_;
  int reads_ = 0;
};

}  // namespace platform::accessibility
