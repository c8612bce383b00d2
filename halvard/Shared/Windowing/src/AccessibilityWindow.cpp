/*
 * Finds the window manager's window for a list entry by score, then answers questions about it by
 * id. Matching runs twice against different sources: first the entry against the window manager's
 * windows, then, for the corner radius, the window found against the application's accessibility
 * tree. Both use the same score and take the first of the best candidates. The one-window calls go
 * through the many-window ones, so batching and fallbacks live in one place. Whatever cannot be
 * read leads to a default, mostly the plain radius, or to no match.
 */
#include "halvard/windowing/AccessibilityWindow.h"

#include <cmath>
#include <deque>
#include <map>
#include <set>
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
// Checked before each element, which can cost two reads, so a search may end at 65.
constexpr int kToolbarSearchReads = 64;

// Strictly less: 100 and 104.9 are near, 100 and 105 are not.
bool near(double a, double b) { return std::fabs(a - b) < kFrameTolerancePt; }

// A layout box: a group, or a box of a role the tree has no name for (GTK's fillers).
bool isLayoutBox(const std::string& role) { return role == "AXGroup" || role == "AXUnknown"; }

// The first child with the toolbar role, the window's own children before those of its boxes.
std::optional<Element> findToolbar(AccessibilityTree& tree, const std::vector<Element>& children) {
  // A queue makes the search go level by level. The window's children have depth 1; elements at
  // depth 3 have their role read but are not opened.
  std::deque<std::pair<Element, int>> pending;
  for (const auto& child : children) pending.emplace_back(child, 1);
  int reads = 0;
  while (!pending.empty() && reads < kToolbarSearchReads) {
    auto [element, depth] = std::move(pending.front());
    pending.pop_front();
    auto role = tree.role(element);
    ++reads;
    // An element that does not answer is passed over, and the search goes on with the others. Its
    // read still counts.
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
  // Two empty titles are equal and score 3 as well, so untitled windows can match each other.
  if (title && *title == entry.title) {
    // The entry's title must not be empty here, since an empty string is found in every title and
    // would earn 2 points anywhere.
    score = 3;
  } else if (title && !entry.title.empty() && title->find(entry.title) != std::string::npos) {
    score = 2;
  }
  if (frame) {
    // Size counts only once the origin fits. For an entry "Notes" at (100, 100) of 800×600, a
    // window "Notes - Draft" at (103, 98) of 802×600 scores 2 + 1 + 1 = 4; at (200, 100) it scores
    // 2.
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
  // One entry in gives one slot out, so front() is there even when nothing matched.
  return std::move(matchingEach({entry}, windows, tree).front());
}

std::vector<std::optional<AccessibilityWindow>> AccessibilityWindow::matchingEach(
    const std::vector<WindowListEntry>& entries,
    const std::shared_ptr<platform::windows::ApplicationWindows>& windows,
    const std::shared_ptr<platform::accessibility::AccessibilityReads>& tree) {
  // Slots start out empty and are filled by index, so the result keeps the order of the entries
  // and a skipped entry stays none.
  std::vector<std::optional<AccessibilityWindow>> matches(entries.size());
  // A set, so that entries of the same process ask for its windows once.
  std::set<std::int32_t> processes;
  for (const auto& entry : entries) processes.insert(entry.processId);
  if (processes.empty()) return matches;
  auto windowsOf = windows->windowsOfProcesses(processes);
  if (!windowsOf) return matches;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    auto candidates = windowsOf->find(entry.processId);
    if (candidates == windowsOf->end()) continue;
    int bestScore = 0;
    const platform::windows::ApplicationWindow* best = nullptr;
    for (const auto& candidate : candidates->second) {
      const auto& f = candidate.frame;
      int score =
          matchScore(entry, candidate.title, geometry::Rectangle(f.x, f.y, f.width, f.height));
      // Starting from 0 with a strict comparison, a window that scores nothing is not taken, and
      // the earlier of two equal ones wins. Each entry is scored on its own, so two entries may
      // get the same window.
      if (score > bestScore) {
        bestScore = score;
        best = &candidate;
      }
    }
    if (!best) continue;
    // Holds the window manager's title and frame, not the entry's, because the later search in the
    // tree compares against these. Fields not set here keep their defaults.
    WindowListEntry described;
    described.windowId = best->id;
    described.processId = entry.processId;
    described.title = best->title;
    described.frame =
        geometry::Rectangle(best->frame.x, best->frame.y, best->frame.width, best->frame.height);
    matches[i] = AccessibilityWindow(windows, tree, std::move(described));
  }
  return matches;
}

double AccessibilityWindow::cornerRadius() const { return cornerRadii({*this}).front(); }

std::vector<double> AccessibilityWindow::cornerRadii(
    const std::vector<AccessibilityWindow>& windows) {
  // Starting from the plain radius means dialogs, sheets and the early returns below need no
  // assignment of their own.
  std::vector<double> radii(windows.size(), kPlainRadiusPt);
  if (windows.empty()) return radii;
  std::vector<std::uint32_t> ids;
  for (const auto& window : windows) ids.push_back(window.window_);
  auto subroles = windows.front().windows_->subroles(ids);
  std::vector<std::size_t> fromToolbars;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    // An answer shorter than the list of ids counts as no subrole, and such a window goes on to
    // the toolbar check.
    const auto& subrole = i < subroles.size() ? subroles[i] : std::nullopt;
    if (subrole == "AXDialog" || subrole == "AXSheet") continue;
    if (subrole == "AXFullScreen") {
      radii[i] = kFullScreenRadiusPt;
      continue;
    }
    // Keeps the index, not the window, so that the radius found later lands in the right place in
    // `radii`.
    fromToolbars.push_back(i);
  }
  const auto& reads = windows.front().tree_;
  // Without a tree, or with dialogs, sheets and full-screen windows only, the tree is not read at
  // all.
  if (!reads || fromToolbars.empty()) return radii;
  reads->read([&](AccessibilityTree& tree) {
    std::map<std::int32_t, std::optional<std::vector<TreeWindow>>> applications;
    for (std::size_t i : fromToolbars) {
      const auto& window = windows[i];
      // try_emplace puts in an empty value and tells whether the process is new. Three windows of
      // one process read its tree windows once, and a failed read is remembered as none instead of
      // being tried again.
      auto [application, isNew] = applications.try_emplace(window.described_.processId);
      if (isNew) application->second = treeWindowsOf(tree, window.described_.processId);
      radii[i] = window.toolbarRadius(tree, application->second);
    }
  });
  return radii;
}

std::optional<std::vector<AccessibilityWindow::TreeWindow>> AccessibilityWindow::treeWindowsOf(
    AccessibilityTree& tree, std::int32_t processId) {
  auto application = tree.applicationElement(processId);
  if (!application) return std::nullopt;
  // Each child of the application is taken as a window; its role is not looked at. One that is
  // something else has to lose on score.
  auto elements = tree.elements(*application, ElementList::children);
  if (!elements) return std::nullopt;
  std::vector<TreeWindow> windows;
  for (auto& element : *elements) {
    TreeWindow window{element, tree.title(element), std::nullopt};
    // A window whose frame cannot be read stays in the list, since it can still match by title.
    if (auto frame = tree.frame(element)) {
      window.frame = geometry::Rectangle(frame->x, frame->y, frame->width, frame->height);
    }
    windows.push_back(std::move(window));
  }
  return windows;
}

double AccessibilityWindow::toolbarRadius(
    AccessibilityTree& tree, const std::optional<std::vector<TreeWindow>>& treeWindows) const {
  // The window in the application's tree: the best match of its windows, as above.
  if (!treeWindows) return kPlainRadiusPt;
  int bestScore = 0;
  const TreeWindow* window = nullptr;
  for (const auto& candidate : *treeWindows) {
    int score = matchScore(described_, candidate.title, candidate.frame);
    // As in matchingEach, a score of 0 is no match and the first of equal windows wins.
    if (score > bestScore) {
      bestScore = score;
      window = &candidate;
    }
  }
  if (!window) return kPlainRadiusPt;

  auto children = tree.elements(window->element, ElementList::children);
  if (!children || children->empty()) return kPlainRadiusPt;
  auto toolbar = findToolbar(tree, *children);
  if (!toolbar) return kPlainRadiusPt;
  auto size = tree.size(*toolbar);
  // The missing size is tested first, which also guards the dereference. A toolbar 52 points high
  // gives 26, one of exactly 50 gives 20.
  if (!size || size->height > kTallToolbarAbovePt) return kTallToolbarRadiusPt;
  return kToolbarRadiusPt;
}

void AccessibilityWindow::raise() const { windows_->raise(window_); }

bool AccessibilityWindow::resize(geometry::Size size) const {
  return windows_->resize(window_, size.width, size.height);
}

}  // namespace halvard::windowing
