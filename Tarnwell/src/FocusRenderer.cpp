#include <Tarnwell/FocusRenderer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <vector>

namespace tarnwell::focus {
namespace {

using platform::accessibility::ElementList;

constexpr std::array<std::string_view, 3> kContainerRoles = {"AXTable", "AXOutline", "AXList"};
constexpr std::array<std::string_view, 4> kTextCapableRoles = {"AXTextField", "AXTextArea",
                                                               "AXSearchField", "AXComboBox"};
constexpr std::array<ElementList, 4> kSelectionLists = {
    ElementList::selectedRows, ElementList::selectedCells, ElementList::selectedColumns,
    ElementList::selectedChildren};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, const std::string& value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

Caret bar(double x, double y, double height) { return {{x, y, 2, height}, CaretSource::range}; }

}  // namespace

bool FocusRenderer::isContainerRole(const std::string& role) {
  return contains(kContainerRoles, role);
}

bool FocusRenderer::isTextCapableRole(const std::string& role) {
  return contains(kTextCapableRoles, role);
}

FocusUpdate FocusRenderer::render(const AXElement& rawFocused, std::int32_t pid,
                                  const std::optional<std::string>& bundleID,
                                  bool chromiumSupport) {
  AXElement focused = chromiumSupport ? descendIntoWebContent(rawFocused) : rawFocused;

  AXElement current = focused;
  std::optional<AXElement> start;
  std::vector<std::string> trail;
  std::vector<AXElement> visited{current};
  for (int level = 0; level < kMaxDescent; ++level) {
    auto item = activeChild(current);
    if (!item || std::find(visited.begin(), visited.end(), *item) != visited.end()) break;
    trail.push_back(tree_.role(current).value_or("?"));
    if (!start) start = current;
    current = *item;
    visited.push_back(current);
  }

  auto element = makeElement(current);
  if (!element) return {clock_(), std::nullopt};

  FocusSnapshot snapshot;
  snapshot.pid = pid;
  snapshot.breadcrumb = std::move(trail);
  if (element->role) snapshot.breadcrumb.push_back(*element->role);
  if (element->role && isTextCapableRole(*element->role)) {
    snapshot.caret = caretViaRange(current);
    if (!snapshot.caret) snapshot.caret = caretViaTextMarker(current);
    if (!snapshot.caret) snapshot.caret = caretGeometricFallback(current);
    snapshot.markedText = markedText(current);
  }
  snapshot.bundleID = bundleID;
  if (start) snapshot.container = makeElement(*start);
  if (auto scrollArea = enclosingScrollArea(current)) {
    snapshot.scrollArea = makeElement(*scrollArea);
  }
  snapshot.element = std::move(*element);
  return {clock_(), std::move(snapshot)};
}

std::optional<FocusRenderer::AXElement> FocusRenderer::activeChild(const AXElement& element) {
  auto role = tree_.role(element);
  if (!role || !isContainerRole(*role)) return std::nullopt;
  for (auto list : kSelectionLists) {
    auto items = tree_.elements(element, list);
    if (items && !items->empty()) return items->back();
  }
  return std::nullopt;
}

FocusRenderer::AXElement FocusRenderer::descendIntoWebContent(const AXElement& element) {
  AXElement active = tree_.activeElement(element).value_or(element);
  return tree_.editableAncestor(active).value_or(active);
}

std::optional<Rect> FocusRenderer::elementRect(const AXElement& element) {
  auto position = tree_.position(element);
  auto size = tree_.size(element);
  if (!position || !size) return std::nullopt;
  return Rect{position->x, position->y, size->width, size->height};
}

std::optional<Element> FocusRenderer::makeElement(const AXElement& element) {
  auto rect = elementRect(element);
  if (!rect) return std::nullopt;
  return Element{*rect, tree_.role(element), tree_.title(element)};
}

std::optional<Rect> FocusRenderer::boundsForRange(std::int64_t location, std::int64_t length,
                                                  const AXElement& element) {
  auto bounds = tree_.boundsForRange(element, {location, length});
  if (!bounds || !(bounds->height > 0)) return std::nullopt;
  return bounds;
}

std::optional<Caret> FocusRenderer::caretBarFromRange(std::int64_t index,
                                                      const AXElement& element) {
  auto after = boundsForRange(index, 1, element);
  auto before = index >= 1 ? boundsForRange(index - 1, 1, element) : std::nullopt;
  if (after && before && std::fabs(after->minY() - before->minY()) < 1) {
    return bar(before->maxX(), before->minY(), before->height);
  }
  if (after) return bar(after->minX(), after->minY(), after->height);
  if (before) return bar(before->maxX(), before->minY(), before->height);
  auto empty = boundsForRange(index, 0, element);
  if (!empty) return std::nullopt;
  auto frame = elementRect(element);
  double dy = frame && empty->minY() < frame->minY() ? empty->height : 0;
  return bar(empty->minX(), empty->minY() + dy, empty->height);
}

std::optional<Caret> FocusRenderer::caretViaRange(const AXElement& element) {
  auto range = tree_.selectedTextRange(element);
  if (!range) return std::nullopt;
  return caretBarFromRange(range->location + range->length, element);
}

std::optional<Caret> FocusRenderer::caretViaTextMarker(const AXElement& element) {
  auto r = tree_.selectedTextMarkerBounds(element);
  if (!r || !(r->height > 0)) return std::nullopt;
  double width = r->width > 6 ? 2 : std::max(2.0, r->width);
  return Caret{{r->minX(), r->minY(), width, r->height}, CaretSource::textMarker};
}

std::optional<Caret> FocusRenderer::caretGeometricFallback(const AXElement& element) {
  auto r = elementRect(element);
  if (!r || !(r->height > 0)) return std::nullopt;
  double h = std::min(22.0, r->height - 4);
  return Caret{{r->minX() + 4, r->minY() + (r->height - h) * 0.5, 2, std::max(8.0, h)},
               CaretSource::elementFallback};
}

std::optional<MarkedText> FocusRenderer::markedText(const AXElement& element) {
  auto r = tree_.markedTextBounds(element);
  if (!r || !(r->height > 0)) return std::nullopt;
  return MarkedText{*r};
}

std::optional<FocusRenderer::AXElement> FocusRenderer::enclosingScrollArea(
    const AXElement& element) {
  AXElement current = element;
  for (int i = 0; i < kMaxScrollAreaClimb; ++i) {
    auto parent = tree_.parent(current);
    if (!parent || !*parent) return std::nullopt;
    current = *parent;
    if (tree_.role(current) == std::optional<std::string>("AXScrollArea")) return current;
  }
  return std::nullopt;
}

}  // namespace tarnwell::focus
