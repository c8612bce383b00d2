#include "halvard/windowing/AccessibilityWindow.h"

#include <cmath>

namespace halvard::windowing {

namespace {

constexpr double kFrameTolerancePt = 5;
// Without toolbar children (no accessibility tree here) a window has the plain corners.
constexpr double kPlainRadiusPt = 16;
constexpr double kFullScreenRadiusPt = 0;

bool near(double a, double b) { return std::fabs(a - b) < kFrameTolerancePt; }

}  // namespace

int AccessibilityWindow::matchScore(const WindowListEntry& entry, const std::string& title,
                                    const std::optional<geometry::Rectangle>& frame) {
  int score = 0;
  if (title == entry.title) {
    score = 3;
  } else if (!entry.title.empty() && title.find(entry.title) != std::string::npos) {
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
    const std::shared_ptr<platform::windows::ApplicationWindows>& windows) {
  auto candidates = windows->windowsOf(entry.processId);
  if (!candidates || candidates->empty()) return std::nullopt;
  int bestScore = 0;
  std::optional<std::uint32_t> best;
  for (const auto& candidate : *candidates) {
    const auto& f = candidate.frame;
    int score =
        matchScore(entry, candidate.title, geometry::Rectangle(f.x, f.y, f.width, f.height));
    if (score > bestScore) {
      bestScore = score;
      best = candidate.id;
    }
  }
  if (!best) return std::nullopt;
  return AccessibilityWindow(windows, *best);
}

double AccessibilityWindow::cornerRadius() const {
  auto subrole = windows_->subrole(window_);
  if (subrole == "AXFullScreen") return kFullScreenRadiusPt;
  return kPlainRadiusPt;  // dialogs and sheets, and every window without a toolbar
}

void AccessibilityWindow::raise() const { windows_->raise(window_); }

bool AccessibilityWindow::resize(geometry::Size size) const {
  return windows_->resize(window_, size.width, size.height);
}

}  // namespace halvard::windowing
