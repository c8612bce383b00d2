#include <Tarnwell/FocusTracker.h>

#include <array>
#include <string_view>

namespace tarnwell {
namespace {

namespace n = platform::accessibility::notification;
using platform::accessibility::ElementList;

constexpr std::array<std::string_view, 2> kSubscriptionWalkStopRoles = {"AXWebArea", "AXMenuBar"};
constexpr std::array<const char*, 4> kSelectionChangedNotifications = {
    n::kSelectedCellsChanged, n::kSelectedRowsChanged, n::kSelectedColumnsChanged,
    n::kSelectedChildrenChanged};
constexpr std::array<const char*, 2> kFocusChangedNotifications = {n::kFocusedUIElementChanged,
                                                                   n::kFocusedWindowChanged};
constexpr std::array<const char*, 10> kApplicationNotifications = {n::kFocusedUIElementChanged,
                                                                   n::kFocusedWindowChanged,
                                                                   n::kSelectedCellsChanged,
                                                                   n::kSelectedRowsChanged,
                                                                   n::kSelectedColumnsChanged,
                                                                   n::kSelectedChildrenChanged,
                                                                   n::kValueChanged,
                                                                   n::kSelectedTextChanged,
                                                                   n::kWindowMoved,
                                                                   n::kWindowResized};

template <class Set, class Value>
bool contains(const Set& set, const Value& value) {
  for (const auto& member : set) {
    if (value == member) return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<FocusTracker> FocusTracker::make(Environment environment) {
  return std::shared_ptr<FocusTracker>(new FocusTracker(std::move(environment)));
}

FocusTracker::FocusTracker(Environment environment) : environment_(std::move(environment)) {}

FocusTracker::~FocusTracker() {
  environment_.loop->invoke([this] {
    stopTracking();
    tree_.reset();
  });
}

std::unique_ptr<FocusTracker::Subscription> FocusTracker::track() {
  platform::concurrency::AsyncStream<FocusUpdate> stream;
  std::uint64_t id = 0;
  environment_.loop->invoke([&] {
    id = nextSubscription_++;
    bool wasEmpty = subscribers_.empty();
    subscribers_.emplace(id, stream);
    std::optional<FocusUpdate> before = lastEmitted_;
    if (wasEmpty) startTracking();
    bool published = lastEmitted_ && lastEmitted_ != before;
    if (!published && lastEmitted_) stream.send(*lastEmitted_);
  });
  std::weak_ptr<FocusTracker> weak = weak_from_this();
  auto loop = environment_.loop;
  return std::make_unique<Subscription>(stream, [weak, loop, id] {
    loop->post([weak, id] {
      auto tracker = weak.lock();
      if (!tracker) return;
      tracker->subscribers_.erase(id);
      if (tracker->subscribers_.empty()) tracker->stopTracking();
    });
  });
}

std::optional<FocusTracker::FocusUpdate> FocusTracker::currentFocus() {
  std::optional<FocusUpdate> result;
  environment_.loop->invoke([&] { result = lastEmitted_; });
  return result;
}

void FocusTracker::startTracking() {
  if (!tree_ && environment_.makeTree) tree_ = environment_.makeTree();
  attachToFrontmostApp();
  std::weak_ptr<FocusTracker> weak = weak_from_this();
  auto loop = environment_.loop;
  if (environment_.watchActivation) {
    workspaceObserver_ = environment_.watchActivation([weak, loop] {
      loop->post([weak] {
        if (auto tracker = weak.lock()) tracker->attachToFrontmostApp();
      });
    });
  }
  if (environment_.watchInput) {
    eventMonitor_ = environment_.watchInput([weak, loop] {
      loop->post([weak] {
        if (auto tracker = weak.lock()) tracker->handleUserEventNudge();
      });
    });
  }
}

void FocusTracker::stopTracking() {
  if (workspaceObserver_) {
    workspaceObserver_();
    workspaceObserver_ = nullptr;
  }
  observers_.clear();
  currentPID_.reset();
  lastEmitted_.reset();
  activeSelectionContainer_.reset();
  if (eventMonitor_) {
    eventMonitor_();
    eventMonitor_ = nullptr;
  }
  lastNudgeRefresh_ = 0;
}

void FocusTracker::attachToFrontmostApp() {
  if (!tree_ || !environment_.frontmostApplication) return;
  auto frontmost = environment_.frontmostApplication();
  if (!frontmost) return;
  std::int32_t pid = *frontmost;
  // A container of the application followed before must not stand for this one's focus.
  if (currentPID_ != pid) activeSelectionContainer_.reset();
  currentPID_ = pid;
  auto appElement = tree_->applicationElement(pid);

  auto existing = observers_.find(pid);
  if (existing != observers_.end()) {
    if (appElement) wakeContainersAndSubscribe(*appElement, *existing->second, pid);
    refreshCurrentFocus();
    return;
  }
  std::weak_ptr<FocusTracker> weak = weak_from_this();
  auto made = tree_->createObserver(
      pid, [weak](const std::string& name, const AXElement& source, std::int32_t elementPID) {
        if (auto tracker = weak.lock()) tracker->handleNotification(name, source, elementPID);
      });
  if (made.error != 0 || !made.observer) {
    environment_.logger.error("AXObserverCreate failed for pid " + std::to_string(pid) + ": " +
                              std::to_string(made.error));
    return;
  }
  if (appElement) {
    for (const char* name : kApplicationNotifications) {
      made.observer->addNotification(*appElement, name);
    }
    if (chromiumSupportEnabled)
      made.observer->addNotification(*appElement, n::kActiveElementChanged);
    wakeContainersAndSubscribe(*appElement, *made.observer, pid);
  }
  observers_[pid] = std::move(made.observer);
  refreshCurrentFocus();
}

void FocusTracker::wakeContainersAndSubscribe(
    const AXElement& appElement, platform::accessibility::AccessibilityTree::Observer& observer,
    std::int32_t pid) {
  // Nothing is set on the application to wake its tree: the walk and its two repetitions only
  // read it and subscribe what they find.
  enumerateAndSubscribeContainers(appElement, 0, observer);
  std::weak_ptr<FocusTracker> weak = weak_from_this();
  for (double delay : {kFirstWakeDelay, kSecondWakeDelay}) {
    environment_.loop->postAfter(delay, [weak, appElement, pid] {
      auto tracker = weak.lock();
      if (!tracker || tracker->currentPID_ != pid) return;
      auto observer = tracker->observers_.find(pid);
      if (observer == tracker->observers_.end()) return;
      tracker->enumerateAndSubscribeContainers(appElement, 0, *observer->second);
      tracker->refreshCurrentFocus();
    });
  }
}

void FocusTracker::enumerateAndSubscribeContainers(
    const AXElement& element, int depth,
    platform::accessibility::AccessibilityTree::Observer& observer) {
  if (depth > kMaxWalkDepth) return;
  if (auto role = tree_->role(element)) {
    if (focus::FocusRenderer::isContainerRole(*role)) {
      for (const char* name : kSelectionChangedNotifications) {
        observer.addNotification(element, name);
      }
      return;
    }
    if (contains(kSubscriptionWalkStopRoles, *role)) return;
  }
  auto children = tree_->elements(element, ElementList::children);
  if (!children) return;
  for (const auto& child : *children) enumerateAndSubscribeContainers(child, depth + 1, observer);
}

void FocusTracker::handleNotification(const std::string& name, const AXElement& source,
                                      std::int32_t elementPID) {
  if (!currentPID_ || *currentPID_ != elementPID) return;
  if (contains(kSelectionChangedNotifications, name)) {
    focus::FocusRenderer renderer(*tree_, [this] { return now(); });
    if (renderer.activeChild(source) && now() - focusChangedToTextCapableAt_ >= kTextFocusGrace) {
      activeSelectionContainer_ = source;
      renderFocus(source);
    } else {
      refreshCurrentFocus();
    }
    return;
  }
  if (contains(kFocusChangedNotifications, name)) {
    activeSelectionContainer_.reset();
    auto role = tree_->role(source);
    if (role && focus::FocusRenderer::isTextCapableRole(*role)) {
      focusChangedToTextCapableAt_ = now();
    }
  }
  refreshCurrentFocus();
}

void FocusTracker::refreshCurrentFocus() {
  if (activeSelectionContainer_) {
    renderFocus(*activeSelectionContainer_);
    return;
  }
  if (!currentPID_ || !tree_) return;
  if (auto focused = tree_->focusedElement(*currentPID_)) {
    renderFocus(*focused);
  } else {
    emit({now(), std::nullopt});
  }
}

void FocusTracker::renderFocus(const AXElement& rawFocused) {
  if (!currentPID_ || !tree_) return;
  std::int32_t pid = *currentPID_;
  focus::FocusRenderer renderer(*tree_, [this] { return now(); });
  std::optional<std::string> bundleID;
  if (environment_.bundleIdentifier) bundleID = environment_.bundleIdentifier(pid);
  emit(renderer.render(rawFocused, pid, bundleID, chromiumSupportEnabled));
}

void FocusTracker::handleUserEventNudge() {
  double t = now();
  if (!(t - lastNudgeRefresh_ > kNudgeInterval)) return;
  lastNudgeRefresh_ = t;
  std::weak_ptr<FocusTracker> weak = weak_from_this();
  environment_.loop->postAfter(kNudgeDelay, [weak] {
    if (auto tracker = weak.lock()) tracker->refreshCurrentFocus();
  });
}

void FocusTracker::emit(FocusUpdate update) {
  const auto* previous = lastEmitted_ ? &lastEmitted_->snapshot : nullptr;
  if (previous && *previous == update.snapshot) return;
  if (!previous && !update.snapshot) return;
  lastEmitted_ = update;
  for (auto& [id, stream] : subscribers_) stream.send(update);
}

}  // namespace tarnwell
