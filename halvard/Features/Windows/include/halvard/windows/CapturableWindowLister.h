// CapturableWindowLister: the windows that can be recorded, their corner radii kept per frame,
// and watches that report the list whenever it changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <halvard/geometry/Rectangle.h>
#include <halvard/windowing/AccessibilityWindow.h>
#include <halvard/windowing/WindowListEntry.h>
#include <halvard/windows/CapturableWindow.h>
#include <platform/concurrency/SerialQueue.h>
#include <platform/windows/AccessibilityTrust.h>
#include <platform/windows/ApplicationWindows.h>
#include <platform/windows/RunningApplications.h>

namespace halvard::windows {

// Every listing, the radius cache, the watcher table and each watcher's last list live on one
// serial queue ("Windows.CapturableWindowLister"); onChange and onFailure run there.
// accessibilityWindow() runs on the caller's thread and touches none of it. A listing whose X
// connection is lost while it reads fails with platform::windows::WindowsError(noConnection)
// naming the display: the windows read until then are not the desktop.
//
// Threads: any. list() on the queue (a call queued there) lists at once.
//
//   auto stop = CapturableWindowLister::shared()->watch(200, [&](const auto& windows) { ... });
//   stop();
class CapturableWindowLister : public std::enable_shared_from_this<CapturableWindowLister> {
 public:
  using OnChange = std::function<void(const std::vector<CapturableWindow>&)>;
  // A check of a watch whose listing failed; the watch goes on.
  using OnFailure = std::function<void(const std::exception&)>;

  // Where the lister reads windows and applications from.
  struct Environment {
    std::function<std::vector<windowing::WindowListEntry>()> onScreenWindows;
    std::shared_ptr<platform::windows::ApplicationWindows> windows;
    std::shared_ptr<platform::windows::RunningApplications> applications;
    std::shared_ptr<const platform::windows::AccessibilityTrust> trust;
    // The applications' accessibility trees, where the corner radii are read from toolbars;
    // none: every window not full screen has plain corners.
    std::shared_ptr<platform::accessibility::AccessibilityReads> accessibility = nullptr;

    // The X server of $DISPLAY, trusted, and the desktop's accessibility tree.
    static Environment system();
  };

  // The process's lister, made on first use and kept.
  static const std::shared_ptr<CapturableWindowLister>& shared();
  static std::shared_ptr<CapturableWindowLister> make(Environment environment);

  // The queue every listing runs on: a call bound for it waits there.
  platform::concurrency::SerialQueue& queue() { return *queue_; }

  // The capturable windows now, front to back. Throws platform::windows::WindowsError
  // (noConnection) when the connection is lost during the listing.
  std::vector<CapturableWindow> list();
  // Reports the list at once and then whenever it changes, checked every max(16, whole part of
  // intervalMs) ms (an interval that is not a finite number checks every 16 ms); a check whose
  // listing fails reports nothing to onChange and calls onFailure, and the next check compares
  // with the last list reported. Returns the stop function at once, without waiting for the
  // queue.
  std::function<void()> watch(double intervalMs, OnChange onChange, OnFailure onFailure = nullptr);
  // Makes every watcher check at once; returns before the checks run.
  void refreshWatchers();
  // The on-screen window with this id and its accessibility window. Throws WindowsError
  // notFound or noAccessibility.
  std::pair<windowing::WindowListEntry, windowing::AccessibilityWindow> accessibilityWindow(
      std::int64_t windowId);

  static bool isCapturable(const windowing::WindowListEntry& entry);
  // The timer period of a watch, in milliseconds.
  static std::int64_t watchIntervalMs(double intervalMs);

  ~CapturableWindowLister();

 private:
  class Watcher;
  struct MeasuredRadius {
    geometry::Rectangle frame;
    double radius = 0;
  };

  explicit CapturableWindowLister(Environment environment);
  // REQUIRES: on queue_.
  std::vector<CapturableWindow> listOnQueue();
  void tick(Watcher& watcher);
  // The radius of each entry, in their order: the cached one while the window keeps its frame,
  // else measured, all the unmeasured windows at once (10 where no window matched).
  std::vector<double> cornerRadii(const std::vector<windowing::WindowListEntry>& entries);

  Environment environment_;
  // Touched only on queue_.
  std::map<std::int64_t, MeasuredRadius> cornerRadii_;
  std::map<std::int64_t, std::shared_ptr<Watcher>> watchers_;
  std::atomic<std::int64_t> nextWatcherId_{1};  // any thread
  // Ended by the destructor before the fields above go. Queued work holds the lister weakly, so
  // the last reference may go on the queue itself; the queue then ends on a thread of its own.
  std::unique_ptr<platform::concurrency::SerialQueue> queue_ =
      std::make_unique<platform::concurrency::SerialQueue>("Windows.CapturableWindowLister");
};

}  // namespace halvard::windows
