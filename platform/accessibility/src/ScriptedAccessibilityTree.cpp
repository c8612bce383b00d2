#include <platform/accessibility/ScriptedAccessibilityTree.h>

namespace platform::accessibility {
namespace {

struct ScriptedNode final : Element::Node {
  const void* tree;
  int id;
  ScriptedNode(const void* t, int i) : tree(t), id(i) {}
  bool sameAs(const Element::Node& other) const override {
    const auto* o = dynamic_cast<const ScriptedNode*>(&other);
    return o && o->tree == tree && o->id == id;
  }
};

}  // namespace

class ScriptedAccessibilityTree::ScriptedObserver final : public AccessibilityTree::Observer {
 public:
  ScriptedObserver(ScriptedAccessibilityTree& tree, std::int32_t pid, Callback callback)
      : tree_(tree), pid_(pid), callback_(std::move(callback)) {
    tree_.observers_.insert(this);
  }
  ~ScriptedObserver() override { tree_.observers_.erase(this); }

  bool addNotification(const Element& element, const std::string& name) override {
    int id = tree_.idOf(element);
    if (id == 0) return false;
    registered_.insert({id, name});
    tree_.subscriptions_.push_back({pid_, {id, name}});
    return true;
  }

  void deliver(int id, const std::string& name) {
    const auto& node = tree_.node(id);
    if (node.pid != pid_) return;
    auto app = tree_.applications_.find(pid_);
    bool onApp = app != tree_.applications_.end() && registered_.count({app->second, name});
    if (!onApp && !registered_.count({id, name})) return;
    callback_(name, tree_.element(id), node.pid);
  }

 private:
  ScriptedAccessibilityTree& tree_;
  std::int32_t pid_;
  Callback callback_;
  std::set<std::pair<int, std::string>> registered_;
};

ScriptedAccessibilityTree::~ScriptedAccessibilityTree() = default;

int ScriptedAccessibilityTree::add(Node node) {
  nodes_.push_back(std::move(node));
  return static_cast<int>(nodes_.size());
}

int ScriptedAccessibilityTree::addApplication(std::int32_t pid) {
  Node app;
  app.pid = pid;
  app.role = "AXApplication";
  int id = add(std::move(app));
  applications_[pid] = id;
  return id;
}

Element ScriptedAccessibilityTree::element(int id) const {
  return Element(std::make_shared<ScriptedNode>(this, id));
}

int ScriptedAccessibilityTree::idOf(const Element& element) const {
  const auto* node = dynamic_cast<const ScriptedNode*>(element.node());
  if (!node || node->tree != this || node->id < 1 || node->id > static_cast<int>(nodes_.size())) {
    return 0;
  }
  return node->id;
}

const ScriptedAccessibilityTree::Node* ScriptedAccessibilityTree::find(const Element& element) {
  ++reads_;
  int id = idOf(element);
  return id == 0 ? nullptr : &nodes_[static_cast<std::size_t>(id - 1)];
}

std::optional<Element> ScriptedAccessibilityTree::elementIf(const std::optional<int>& id) const {
  if (!id) return std::nullopt;
  return element(*id);
}

void ScriptedAccessibilityTree::notify(int id, const std::string& name) {
  // A callback may end observers: deliver to a copy and skip those gone meanwhile.
  auto targets = observers_;
  for (auto* observer : targets) {
    if (observers_.count(observer)) observer->deliver(id, name);
  }
}

std::vector<std::pair<int, std::string>> ScriptedAccessibilityTree::subscriptions(
    std::int32_t pid) const {
  std::vector<std::pair<int, std::string>> result;
  for (const auto& [owner, subscription] : subscriptions_) {
    if (owner == pid) result.push_back(subscription);
  }
  return result;
}

int ScriptedAccessibilityTree::observersCreated(std::int32_t pid) const {
  auto it = observersCreated_.find(pid);
  return it == observersCreated_.end() ? 0 : it->second;
}

std::optional<Element> ScriptedAccessibilityTree::applicationElement(std::int32_t pid) {
  auto it = applications_.find(pid);
  if (it == applications_.end()) return std::nullopt;
  return element(it->second);
}

std::optional<Element> ScriptedAccessibilityTree::focusedElement(std::int32_t pid) {
  ++reads_;
  auto it = focused_.find(pid);
  return it == focused_.end() ? std::nullopt : elementIf(it->second);
}

std::optional<std::string> ScriptedAccessibilityTree::role(const Element& element) {
  const auto* n = find(element);
  return n ? n->role : std::nullopt;
}

std::optional<std::string> ScriptedAccessibilityTree::title(const Element& element) {
  const auto* n = find(element);
  return n ? n->title : std::nullopt;
}

std::optional<Point> ScriptedAccessibilityTree::position(const Element& element) {
  const auto* n = find(element);
  return n ? n->position : std::nullopt;
}

std::optional<Size> ScriptedAccessibilityTree::size(const Element& element) {
  const auto* n = find(element);
  return n ? n->size : std::nullopt;
}

std::optional<Rect> ScriptedAccessibilityTree::frame(const Element& element) {
  const auto* n = find(element);
  if (!n || !n->position || !n->size) return std::nullopt;
  return Rect{n->position->x, n->position->y, n->size->width, n->size->height};
}

std::optional<Element> ScriptedAccessibilityTree::parent(const Element& element) {
  const auto* n = find(element);
  return n ? elementIf(n->parent) : std::nullopt;
}

std::optional<std::vector<Element>> ScriptedAccessibilityTree::elements(const Element& element,
                                                                        ElementList list) {
  const auto* n = find(element);
  if (!n) return std::nullopt;
  if (list == ElementList::children) childrenReads_.push_back(idOf(element));
  auto it = n->lists.find(list);
  if (it == n->lists.end()) return std::nullopt;
  std::vector<Element> result;
  for (int id : it->second) result.push_back(this->element(id));
  return result;
}

std::optional<std::int32_t> ScriptedAccessibilityTree::processId(const Element& element) {
  const auto* n = find(element);
  return n ? std::optional(n->pid) : std::nullopt;
}

std::optional<TextRange> ScriptedAccessibilityTree::selectedTextRange(const Element& element) {
  const auto* n = find(element);
  return n ? n->selectedTextRange : std::nullopt;
}

std::optional<Rect> ScriptedAccessibilityTree::boundsForRange(const Element& element,
                                                              TextRange range) {
  const auto* n = find(element);
  if (!n) return std::nullopt;
  auto it = n->rangeBounds.find({range.location, range.length});
  return it == n->rangeBounds.end() ? std::nullopt : std::optional(it->second);
}

std::optional<Rect> ScriptedAccessibilityTree::selectedTextMarkerBounds(const Element& element) {
  const auto* n = find(element);
  return n ? n->textMarkerBounds : std::nullopt;
}

std::optional<Rect> ScriptedAccessibilityTree::markedTextBounds(const Element& element) {
  const auto* n = find(element);
  return n ? n->markedTextBounds : std::nullopt;
}

std::optional<Element> ScriptedAccessibilityTree::activeElement(const Element& element) {
  const auto* n = find(element);
  return n ? elementIf(n->activeElement) : std::nullopt;
}

std::optional<Element> ScriptedAccessibilityTree::editableAncestor(const Element& element) {
  const auto* n = find(element);
  return n ? elementIf(n->editableAncestor) : std::nullopt;
}

AccessibilityTree::ObserverOrError ScriptedAccessibilityTree::createObserver(
    std::int32_t pid, Observer::Callback callback) {
  auto error = observerErrors_.find(pid);
  if (error != observerErrors_.end()) return {nullptr, error->second};
  ++observersCreated_[pid];
  return {std::make_unique<ScriptedObserver>(*this, pid, std::move(callback)), 0};
}

}  // namespace platform::accessibility
