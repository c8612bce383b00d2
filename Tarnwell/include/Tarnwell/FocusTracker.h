// FocusTracker: follows which element of the frontmost application has the keyboard focus (or,
// in a table, outline or list, which item is selected) and publishes a snapshot each time what
// it sees changes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <Tarnwell/FocusRenderer.h>
#include <Tarnwell/FocusSnapshot.h>
#include <Tarnwell/Logger.h>
#include <platform/accessibility/AccessibilityLoop.h>
#include <platform/accessibility/AccessibilityTree.h>
#include <platform/concurrency/AsyncStream.h>

namespace tarnwell {

// What changes the focus: the followed application's accessibility notifications, the
// activation of another application, the user's own input (a refresh 0.1 s later, at most one
// per 0.05 s) and two delayed repetitions of the container walk after each attach. Each renders
// the focused element and publishes the update when its snapshot differs from the last one.
//
// Nothing is ever written to another application: the tracker only reads its tree.
//
// Threads: all state belongs to the environment's loop. track() and currentFocus() may be
// called from any thread (they run on the loop and wait); a subscription may end on any thread.
//
//   auto subscription = FocusTracker::shared().track();
//   while (auto update = subscription->updates().next()) record(*update);
class FocusTracker : public std::enable_shared_from_this<FocusTracker> {
 public:
  using FocusUpdate = focus::FocusUpdate;
  using FocusSnapshot = focus::FocusSnapshot;
  using Element = focus::Element;
  using Caret = focus::Caret;
  using CaretSource = focus::CaretSource;
  using MarkedText = focus::MarkedText;
  // Ends a watch the environment started.
  using Stop = std::function<void()>;

  // Where the tracker gets its facts. Every function is called on the loop; callbacks handed
  // to the watches may be called on any thread.
  struct Environment {
    std::shared_ptr<platform::accessibility::AccessibilityLoop> loop;
    // Makes the tree, on the loop, when tracking starts for the first time.
    std::function<std::unique_ptr<platform::accessibility::AccessibilityTree>()> makeTree;
    // The process id of the frontmost application; none when there is none.
    std::function<std::optional<std::int32_t>()> frontmostApplication;
    std::function<std::optional<std::string>(std::int32_t)> bundleIdentifier;
    // Calls the callback on every activation of an application.
    std::function<Stop(std::function<void()>)> watchActivation;
    // Calls the callback on every mouse-button press, key press and modifier change.
    std::function<Stop(std::function<void()>)> watchInput;
    Logger logger = Logger::fromFileID("Tarnwell/FocusTracker.cpp");
  };

  // One open stream of updates, unbounded. Destroying it ends the stream; the last one to end
  // stops the tracking.
  class Subscription {
   public:
    Subscription(platform::concurrency::AsyncStream<FocusUpdate> updates, Stop onEnd)
        : updates_(std::move(updates)), onEnd_(std::move(onEnd)) {}
    ~Subscription() {
      updates_.finish();
      if (onEnd_) onEnd_();
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    const platform::concurrency::AsyncStream<FocusUpdate>& updates() const { return updates_; }

   private:
    platform::concurrency::AsyncStream<FocusUpdate> updates_;
    Stop onEnd_;
  };

  static constexpr double kNudgeInterval = 0.05;
  static constexpr double kNudgeDelay = 0.1;
  static constexpr double kFirstWakeDelay = 0.3;
  static constexpr double kSecondWakeDelay = 1.0;
  static constexpr double kTextFocusGrace = 0.5;
  static constexpr int kMaxWalkDepth = 9;

  // The process's tracker on the desktop: AT-SPI2 and the window manager on $DISPLAY, the
  // input tap as the nudge, its loop on the thread "FocusTracker". Made on first use, never
  // destroyed.
  static FocusTracker& shared();
  static std::shared_ptr<FocusTracker> make(Environment environment);
  ~FocusTracker();

  // A new stream. When it is the first, tracking starts and its first refresh is in the stream
  // before this returns; otherwise the stream starts with the last update published.
  std::unique_ptr<Subscription> track();
  // The last update published; none before the first and after tracking stopped.
  std::optional<FocusUpdate> currentFocus();

  // On by default: the renderer looks through web content to the element being edited, and
  // "AXActiveElementChanged" is subscribed.
  bool chromiumSupportEnabled = true;

 private:
  using AXElement = platform::accessibility::Element;
  explicit FocusTracker(Environment environment);

  // REQUIRES: on the loop, for all of these.
  void startTracking();
  void stopTracking();
  void attachToFrontmostApp();
  void wakeContainersAndSubscribe(const AXElement& appElement,
                                  platform::accessibility::AccessibilityTree::Observer& observer,
                                  std::int32_t pid);
  void enumerateAndSubscribeContainers(
      const AXElement& element, int depth,
      platform::accessibility::AccessibilityTree::Observer& observer);
  void handleNotification(const std::string& name, const AXElement& source,
                          std::int32_t elementPID);
  void refreshCurrentFocus();
  void renderFocus(const AXElement& rawFocused);
  void handleUserEventNudge();
  void emit(FocusUpdate update);
  double now() const { return environment_.loop->now(); }

  Environment environment_;
  std::unique_ptr<platform::accessibility::AccessibilityTree> tree_;
  std::map<std::uint64_t, platform::concurrency::AsyncStream<FocusUpdate>> subscribers_;
  std::uint64_t nextSubscription_ = 1;
  std::map<std::int32_t, std::unique_ptr<platform::accessibility::AccessibilityTree::Observer>>
      observers_;
  std::optional<std::int32_t> currentPID_;
  Stop workspaceObserver_;
  std::optional<FocusUpdate> lastEmitted_;
  std::optional<AXElement> activeSelectionContainer_;
  double focusChangedToTextCapableAt_ = 0;
  Stop eventMonitor_;
  double lastNudgeRefresh_ = 0;
};

}  // namespace tarnwell
