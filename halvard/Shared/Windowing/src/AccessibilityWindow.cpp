#include "halvard/windowing/AccessibilityWindow.h"

#include <cmath>
#include <deque>
#include <utility>

namespace halvard::windowing {

namespace {

using platform::accessibility::AccessibilityTree;
using platform::accessibility::Element;
using platform::accessibility::ElementList;

constexpr double kFrameTolerancePt = 5;
constexpr double kPlainRadiusPt = 16;  // dialogs, sheets, windows without a toolbar
constexpr double kFullScreenRadiusPt = 0;
constexpr double kToolbarRadiusPt = 20;
constexpr double kTallToolbarRadiusPt = 26;
constexpr double kTallToolbarAbovePt = 50;
// Toolkits put the toolbar inside the window's layout boxes: those are looked into, two levels
// down at most, with a bound on the requests so that a window of many parts stays quick.
constexpr int kToolbarSearchDepth = 3;
constexpr int kToolbarSearchReads = 64;

bool near(double a, double b) { return std::fabs(a - b) < kFrameTolerancePt; }

// A layout box: a group, or a box of a role the tree has no name for (GTK's fillers).
bool isLayoutBox(const std::string& role) { return role == "AXGroup" || role == "AXUnknown"; }

// The first child with the toolbar role, the window's own children before those of its boxes.
std::optional<Element> findToolbar(AccessibilityTree& tree, const std::vector<Element>& children) {
  std::deque<std::pair<Element, int>> pending;
  for (const auto& child : children) pending.emplace_back(child, 1);
  int reads = 0;
  while (!pending.empty() && reads < kToolbarSearchReads) {
    auto [element, depth] = std::move(pending.front());
    pending.pop_front();
    auto role = tree.role(element);
    ++reads;
    if (!role) continue;
    if (*role == "AXToolbar") return element;
    if (depth >= kToolbarSearchDepth || !isLayoutBox(*role)) continue;
    auto inner = tree.elements(element, ElementList::children);
    ++reads;
    if (!inner) continue;
    for (const auto& child : *inner) pending.emplace_back(child, depth + 1);
  }
  return std::nullopt;
}

}  // namespace

int AccessibilityWindow::matchScore(const WindowListEntry& entry,
                                    const std::optional<std::string>& title,
                                    const std::optional<geometry::Rectangle>& frame) {
  int score = 0;
  if (title && *title == entry.title) {
    score = 3;
  } else if (title && !entry.title.empty() && title->find(entry.title) != std::string::npos) {
    score = 2;
  }
  if (frame) {
    if (near(frame->minX(), entry.frame.minX()) && near(frame->minY(), entry.frame.minY())) {
      ++score;
      if (near(frame->width(), entry.frame.width()) &&
          near(frame->height(), entry.frame.height())) {
        ++score;
      }
    }
  }
  return score;
}

std::optional<AccessibilityWindow> AccessibilityWindow::matching(
    const WindowListEntry& entry,
    const std::shared_ptr<platform::windows::ApplicationWindows>& windows,
    std::shared_ptr<platform::accessibility::AccessibilityReads> tree) {
  auto candidates = windows->windowsOf(entry.processId);
  if (!candidates || candidates->empty()) return std::nullopt;
  int bestScore = 0;
  const platform::windows::ApplicationWindow* best = nullptr;
  for (const auto& candidate : *candidates) {
    const auto& f = candidate.frame;
    int score =
        matchScore(entry, candidate.title, geometry::Rectangle(f.x, f.y, f.width, f.height));
    if (score > bestScore) {
      bestScore = score;
      best = &candidate;
    }
  }
  if (!best) return std::nullopt;
  WindowListEntry described;
  described.windowId = best->id;
  described.processId = entry.processId;
  described.title = best->title;
  described.frame =
      geometry::Rectangle(best->frame.x, best->frame.y, best->frame.width, best->frame.height);
  return AccessibilityWindow(windows, std::move(tree), std::move(described));
}

double AccessibilityWindow::cornerRadius() const {
  auto subrole = windows_->subrole(window_);
  if (subrole == "AXDialog" || subrole == "AXSheet") return kPlainRadiusPt;
  if (subrole == "AXFullScreen") return kFullScreenRadiusPt;
  double radius = kPlainRadiusPt;
  if (tree_) tree_->read([&](AccessibilityTree& tree) { radius = toolbarRadius(tree); });
  return radius;
}

double AccessibilityWindow::toolbarRadius(AccessibilityTree& tree) const {
  // The window in the application's tree: the best match of its windows, as above.
  auto application = tree.applicationElement(described_.processId);
  if (!application) return kPlainRadiusPt;
  auto windows = tree.elements(*application, ElementList::children);
  if (!windows) return kPlainRadiusPt;
  int bestScore = 0;
  std::optional<Element> window;
  for (const auto& candidate : *windows) {
    auto position = tree.position(candidate);
    auto size = tree.size(candidate);
    std::optional<geometry::Rectangle> frame;
    if (position && size) {
      frame = geometry::Rectangle(position->x, position->y, size->width, size->height);
    }
    int score = matchScore(described_, tree.title(candidate), frame);
    if (score > bestScore) {
      bestScore = score;
      window = candidate;
    }
  }
  if (!window) return kPlainRadiusPt;

  auto children = tree.elements(*window, ElementList::children);
  if (!children || children->empty()) return kPlainRadiusPt;
  auto toolbar = findToolbar(tree, *children);
  if (!toolbar) return kPlainRadiusPt;
  auto size = tree.size(*toolbar);
  if (!size || size->height > kTallToolbarAbovePt) return kTallToolbarRadiusPt;
  return kToolbarRadiusPt;
}

void AccessibilityWindow::raise() const { windows_->raise(window_); }

bool AccessibilityWindow::resize(geometry::Size size) const {
  return windows_->resize(window_, size.width, size.height);
}

}  // namespace halvard::windowing
