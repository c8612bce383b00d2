/*
 * Turns the on-screen window entries into the list of recordable windows and reports that list to
 * watchers when it changes. A listing filters the entries, looks up each owning application, then
 * fills in the corner radii, taking those of unmoved windows from a cache. list(), the watch
 * timers and refreshWatchers() all end in listOnQueue() on one serial queue, which is why the
 * cache and the watcher table have no lock. A watch relies on the queue's order too: its table
 * entry goes in before its checks and before its removal.
 */
#include "halvard/windows/CapturableWindowLister.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <future>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include <halvard/windowing/WindowList.h>
#include <halvard/windows/WindowsError.h>
#include <platform/concurrency/RepeatingTimer.h>

namespace halvard::windows {

using windowing::AccessibilityWindow;
using windowing::WindowListEntry;

namespace {

constexpr double kUnmatchedRadiusPt = 10;
constexpr std::int64_t kMinimumIntervalMs = 16;
constexpr double kMinimumAlpha = 0.1;

bool contains(const std::string& text, std::string_view word) {
  return text.find(word) != std::string::npos;
}

// Matches by substring. The first test lets longer names with "Desktop" in them through before the
// list is read: "Desktop Dock" passes although it contains "Dock", while plain "Desktop" falls
// through and is rejected by the last word.
bool ownerPasses(const std::string& owner) {
  if (contains(owner, "Desktop") && owner != "Desktop") return true;
  for (std::string_view word :
       {"Window Server", "Dock", "SystemUIServer", "wallpaper", "Desktop"}) {
    if (contains(owner, word)) return false;
  }
  return true;
}

}  // namespace

// One watch. The watcher table holds the lasting reference, while the timer's work and the stop
// function hold weak ones, so erasing the table entry lets the watcher and its timer go.
class CapturableWindowLister::Watcher {
 public:
  Watcher(OnChange onChange, OnFailure onFailure)
      : onChange(std::move(onChange)), onFailure(std::move(onFailure)) {}

  const OnChange onChange;
  const OnFailure onFailure;
  std::unique_ptr<platform::concurrency::RepeatingTimer> timer;  // set once, before it starts
  // Empty until the first report, so the first list is reported even when it has no windows.
  std::optional<std::vector<CapturableWindow>> lastWindows;      // on the lister's queue only
};

// The same trust object goes to the application windows and to the lister, so both judge the
// permission alike.
CapturableWindowLister::Environment CapturableWindowLister::Environment::system() {
  auto trust = platform::windows::AccessibilityTrust::system();
  return {&windowing::WindowList::onScreenWindows,
          platform::windows::ApplicationWindows::system(trust),
          platform::windows::RunningApplications::system(), trust,
          platform::accessibility::AccessibilityReads::desktop(
              AccessibilityWindow::kMessagingTimeoutSeconds)};
}

const std::shared_ptr<CapturableWindowLister>& CapturableWindowLister::shared() {
  // Kept for the life of the process, never destroyed: watches may run until the very end.
  static const auto* lister =
      new std::shared_ptr<CapturableWindowLister>(make(Environment::system()));
  return *lister;
}

// The constructor is private, which rules out std::make_shared. The lister must be owned by a
// shared_ptr, because watch() and refreshWatchers() take weak references to it.
std::shared_ptr<CapturableWindowLister> CapturableWindowLister::make(Environment environment) {
  return std::shared_ptr<CapturableWindowLister>(
      new CapturableWindowLister(std::move(environment)));
}

CapturableWindowLister::CapturableWindowLister(Environment environment)
    : environment_(std::move(environment)) {}

CapturableWindowLister::~CapturableWindowLister() {
  // The timers go first, on the queue, so none queues work onto a queue that is going away.
  queue_->sync([this] { watchers_.clear(); });
  // Away from the queue nothing more is needed: queue_ is declared last, so it is destroyed before
  // the other fields.
  if (queue_->isCurrent()) {
    // A queue cannot end on its own thread: the work behind this item only finds the lister
    // gone (it holds it weakly).
    std::thread([queue = std::move(queue_)]() mutable { queue.reset(); }).detach();
  }
}

// Passing is necessary but not enough to be listed: listOnQueue() also drops windows that have
// neither a title nor a bundle id.
bool CapturableWindowLister::isCapturable(const WindowListEntry& entry) {
  return entry.sharingState != 0 && entry.alpha > kMinimumAlpha && entry.layer == 0 &&
         entry.isOnScreen && ownerPasses(entry.ownerName);
}

std::int64_t CapturableWindowLister::watchIntervalMs(double intervalMs) {
  // Beyond a few days' worth of milliseconds the whole part no longer matters; a value that is
  // not a number takes the floor.
  constexpr double kLongestMs = 1e12;
  // Written as a negated comparison so that NaN, which compares false with everything, also gets
  // the floor. Examples: 5 gives 16, 250.7 gives 250. The upper cap keeps the cast below within
  // the range of int64.
  if (!(intervalMs >= kMinimumIntervalMs)) return kMinimumIntervalMs;
  return static_cast<std::int64_t>(std::trunc(std::min(intervalMs, kLongestMs)));
}

std::vector<CapturableWindow> CapturableWindowLister::list() {
  return queue_->sync([this] { return listOnQueue(); });
}

std::vector<CapturableWindow> CapturableWindowLister::listOnQueue() {
  std::vector<CapturableWindow> windows;
  std::vector<WindowListEntry> listed;  // the entry of each window
  // One lookup per process and listing. An empty optional is remembered too, so an unknown process
  // with five windows is still asked for once.
  std::map<std::int32_t, std::optional<platform::windows::RunningApplication>> applications;
  std::set<std::int64_t> seen;
  for (auto& entry : environment_.onScreenWindows()) {
    if (!isCapturable(entry)) continue;
    auto [known, isNew] = applications.try_emplace(entry.processId);
    if (isNew) known->second = environment_.applications->withProcessId(entry.processId);
    const auto& app = known->second;
    std::string bundleId = app && app->bundleIdentifier ? *app->bundleIdentifier : "";
    // Either one is enough to keep the window: an untitled window of an application with a bundle
    // id stays, and so does a titled one without.
    if (bundleId.empty() && entry.title.empty()) continue;
    seen.insert(entry.windowId);
    CapturableWindow window;
    window.id = entry.windowId;
    window.title = entry.title;
    window.bundleId = bundleId;
    window.bounds = geometry::Rect(entry.frame);
    window.appPath = app && app->bundlePath ? *app->bundlePath : "";
    window.appName = app && app->localizedName ? *app->localizedName : "";
    window.pid = entry.processId;
    windows.push_back(std::move(window));
    // The entry is moved only after its last use above. Both vectors grow together, so index i
    // means the same window in each.
    listed.push_back(std::move(entry));
  }
  auto radii = cornerRadii(listed);
  for (std::size_t i = 0; i < windows.size(); ++i) windows[i].borderRadius = radii[i];
  // Drops the radii of windows missing from this listing, which keeps the cache no larger than the
  // list. A window that comes back later is measured again.
  std::erase_if(cornerRadii_, [&](const auto& item) { return !seen.count(item.first); });
  return windows;
}

// Starts from 10 for every entry and overwrites what is known. Two index lists lead results back
// to their entries. Say entries 0 and 2 of three are not cached, and only entry 2 finds a match:
// unmeasured is {0, 2}, matchedAt is {2}, measured[0] goes to radii[2], and radii[0] stays 10.
std::vector<double> CapturableWindowLister::cornerRadii(
    const std::vector<WindowListEntry>& entries) {
  std::vector<double> radii(entries.size(), kUnmatchedRadiusPt);
  std::vector<std::size_t> unmeasured;
  std::vector<WindowListEntry> toMeasure;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto cached = cornerRadii_.find(entries[i].windowId);
    if (cached != cornerRadii_.end() &&
        cached->second.frame.standardized() == entries[i].frame.standardized()) {
      radii[i] = cached->second.radius;
    } else {
      unmeasured.push_back(i);
      toMeasure.push_back(entries[i]);
    }
  }
  // The usual end of a repeated check: while no window has appeared, moved or changed size, no
  // application is asked.
  if (toMeasure.empty()) return radii;
  // Every window is matched and measured in one go: each application is asked once.
  auto matches = AccessibilityWindow::matchingEach(toMeasure, environment_.windows,
                                                   environment_.accessibility);
  std::vector<AccessibilityWindow> matched;
  std::vector<std::size_t> matchedAt;
  for (std::size_t k = 0; k < matches.size(); ++k) {
    if (!matches[k]) continue;
    matched.push_back(std::move(*matches[k]));
    matchedAt.push_back(unmeasured[k]);
  }
  auto measured = AccessibilityWindow::cornerRadii(matched);
  for (std::size_t k = 0; k < matched.size(); ++k) radii[matchedAt[k]] = measured[k];
  // Without the permission the values are returned but not cached. Otherwise a fallback of 10
  // would stick to a window until its frame changed, even after the permission was granted.
  if (!environment_.trust->isProcessTrusted()) return radii;
  // Windows that found no match are cached as well, with their 10, so they are not asked about on
  // every check.
  for (std::size_t i : unmeasured) cornerRadii_[entries[i].windowId] = {entries[i].frame, radii[i]};
  return radii;
}

// One check of one watch. The comparison covers the order and every field, so a new title or a
// change in stacking is a change too. A failed listing returns before lastWindows is touched.
void CapturableWindowLister::tick(Watcher& watcher) {
  std::vector<CapturableWindow> windows;
  try {
    windows = listOnQueue();
  } catch (const std::exception& e) {
    // A listing cut short is no list of the desktop: the watch reports the failure instead.
    if (watcher.onFailure) {
      watcher.onFailure(e);
    } else {
      std::fprintf(stderr, "CapturableWindowLister: a watch's listing failed: %s\n", e.what());
    }
    return;
  }
  if (watcher.lastWindows && *watcher.lastWindows == windows) return;
  // Stored before the callback runs, so an onChange that throws is not called again with the same
  // list.
  watcher.lastWindows = windows;
  try {
    watcher.onChange(windows);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "CapturableWindowLister: a watch's onChange failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "CapturableWindowLister: a watch's onChange failed\n");
  }
}

std::function<void()> CapturableWindowLister::watch(double intervalMs, OnChange onChange,
                                                    OnFailure onFailure) {
  auto watcher = std::make_shared<Watcher>(std::move(onChange), std::move(onFailure));
  // Entered in the table by the queue, ahead of the first check; the caller does not wait for
  // it, so a burst of watches holds no thread each while the queue is busy.
  const std::int64_t id = nextWatcherId_.fetch_add(1, std::memory_order_relaxed);
  std::weak_ptr<CapturableWindowLister> weakLister = weak_from_this();
  // This closure holds the watcher strongly, which keeps it alive until the table takes over. It
  // is queued before the timer is made, and so runs ahead of the first check.
  queue_->async([weakLister, id, watcher] {
    if (auto lister = weakLister.lock()) lister->watchers_.emplace(id, watcher);
  });
  std::weak_ptr<Watcher> weakWatcher = watcher;
  // The work holds the watcher weakly because the watcher owns the timer; a strong reference would
  // be a cycle that keeps both alive.
  watcher->timer = std::make_unique<platform::concurrency::RepeatingTimer>(
      *queue_, std::chrono::milliseconds(watchIntervalMs(intervalMs)), [weakLister, weakWatcher] {
        auto lister = weakLister.lock();
        auto current = weakWatcher.lock();
        if (lister && current) lister->tick(*current);
      });
  // May outlive the lister, and may be called more than once: a missing watcher is skipped and a
  // second erase finds nothing. The removal is queued behind the insertion, so stopping at once
  // still leaves no entry.
  return [weakLister, weakWatcher, id] {
    if (auto current = weakWatcher.lock()) current->timer->cancel();
    if (auto lister = weakLister.lock()) {
      lister->queue_->async([weakLister, id] {
        if (auto l = weakLister.lock()) l->watchers_.erase(id);
      });
    }
  };
}

// Each watcher makes its own listing and compares it with its own last list, so a refresh that
// finds nothing new calls no onChange.
void CapturableWindowLister::refreshWatchers() {
  std::weak_ptr<CapturableWindowLister> weakLister = weak_from_this();
  queue_->async([weakLister] {
    auto lister = weakLister.lock();
    if (!lister) return;
    auto watchers = lister->watchers_;  // a check may not change the table, but stay safe
    for (auto& [id, watcher] : watchers) lister->tick(*watcher);
  });
}

// Searches the raw entries without isCapturable(), so an on-screen window that list() leaves out
// can still be found. The entry is read afresh on each call, so matching uses the window's present
// frame.
std::pair<WindowListEntry, AccessibilityWindow> CapturableWindowLister::accessibilityWindow(
    std::int64_t windowId) {
  for (const auto& entry : environment_.onScreenWindows()) {
    if (entry.windowId != windowId) continue;
    auto window =
        AccessibilityWindow::matching(entry, environment_.windows, environment_.accessibility);
    if (!window) throw WindowsError::noAccessibility(windowId);
    return {entry, *window};
  }
  throw WindowsError::notFound(windowId);
}

}  // namespace halvard::windows
