// The tracker's rules over a scripted tree and loop: subscriptions, publication, notifications,
// the selection mode, the container walk, the delayed passes and the input nudge.
#include <gtest/gtest.h>

#include <Tarnwell/FocusTracker.h>
#include <platform/accessibility/ScriptedAccessibilityLoop.h>
#include <platform/accessibility/ScriptedAccessibilityTree.h>

#include "TestLog.h"

namespace tarnwell {
namespace {

namespace n = platform::accessibility::notification;
using platform::accessibility::ElementList;
using platform::accessibility::Point;
using platform::accessibility::ScriptedAccessibilityLoop;
using platform::accessibility::ScriptedAccessibilityTree;
using platform::accessibility::Size;
using Node = ScriptedAccessibilityTree::Node;
using FocusUpdate = FocusTracker::FocusUpdate;

constexpr std::int32_t kApp = 42;
constexpr std::int32_t kOther = 77;

// The scripted surroundings of one tracker. The callbacks in the environment capture this, so a
// Desktop must stay where it was made for as long as the tracker may call them.
struct Desktop {
  test::TestLog log;
  std::shared_ptr<ScriptedAccessibilityLoop> loop = std::make_shared<ScriptedAccessibilityLoop>();
  // Not owned: the constructor keeps this pointer for the tests and gives the tree itself to the
  // tracker through makeTree.
  ScriptedAccessibilityTree* tree = nullptr;
  std::optional<std::int32_t> frontmost = kApp;
  std::function<void()> activate;
  std::function<void()> input;
  int activationStops = 0;
  int inputStops = 0;
  // Declared after the counters that the stop functions raise, so those still exist when this
  // pointer is released.
  std::shared_ptr<FocusTracker> tracker;
  std::map<std::int32_t, int> apps;

  Desktop() {
    auto owned = std::make_unique<ScriptedAccessibilityTree>();
    tree = owned.get();
    apps[kApp] = tree->addApplication(kApp);
    apps[kOther] = tree->addApplication(kOther);
    // std::function needs a copyable callable, and a lambda that held the unique_ptr itself would
    // not be one; with the shared holder it is. The tree can be taken out once: a second makeTree
    // call would return null.
    auto holder = std::make_shared<std::unique_ptr<ScriptedAccessibilityTree>>(std::move(owned));
    FocusTracker::Environment environment;
    environment.loop = loop;
    environment.makeTree = [holder] { return std::move(*holder); };
    environment.frontmostApplication = [this] { return frontmost; };
    environment.bundleIdentifier = [](std::int32_t pid) -> std::optional<std::string> {
      return "app." + std::to_string(pid);
    };
    // The callback is kept for the test to fire, and the returned function only counts, so a test
    // can check that the watch was stopped exactly once.
    environment.watchActivation = [this](std::function<void()> callback) -> FocusTracker::Stop {
      activate = std::move(callback);
      return [this] { ++activationStops; };
    };
    environment.watchInput = [this](std::function<void()> callback) -> FocusTracker::Stop {
      input = std::move(callback);
      return [this] { ++inputStops; };
    };
    environment.logger = log.logger("FocusTracker");
    tracker = FocusTracker::make(std::move(environment));
  }

  // Links both ways: the parent in the node, and the node in the parent's children list, which the
  // container walk reads on its way down. Without a parent the pid must be kApp or kOther, since
  // apps[pid] would add an entry with id 0 for another.
  int add(std::int32_t pid, std::optional<std::string> role, platform::windows::Rect frame,
          std::optional<int> parent = std::nullopt) {
    Node node;
    node.pid = pid;
    node.role = std::move(role);
    node.position = Point{frame.x, frame.y};
    node.size = Size{frame.width, frame.height};
    int parentId = parent ? *parent : apps[pid];
    node.parent = parentId;
    int id = tree->add(std::move(node));
    tree->node(parentId).lists[ElementList::children].push_back(id);
    return id;
  }
  // The focus is set before the notification, because the tracker reads it in response; the other
  // way round it would find the old one.
  void focus(std::int32_t pid, int id) {
    tree->setFocused(pid, id);
    tree->notify(id, n::kFocusedUIElementChanged);
  }
  // The activation callback carries no pid, so frontmost has to be changed before it is called. It
  // is empty until the tracker has registered one, and calling it then throws
  // std::bad_function_call.
  void switchTo(std::int32_t pid) {
    frontmost = pid;
    activate();
    loop->runPending();
  }
};

std::vector<FocusUpdate> drain(const FocusTracker::Subscription& subscription) {
  // The scripted loop has run everything already: read up to a marker sent now.
  subscription.updates().send(FocusUpdate{-1, std::nullopt});
  std::vector<FocusUpdate> updates;
  while (auto next = subscription.updates().next()) {
    // The marker goes to this subscription only and is taken out again here, so draining one
    // stream leaves the others alone and the next drain starts clean. With nothing published it is
    // the first thing read and the result is empty.
    if (next->timestamp == -1) break;
    updates.push_back(*next);
  }
  return updates;
}

std::optional<std::string> elementRole(const FocusUpdate& update) {
  return update.snapshot ? update.snapshot->element.role : std::nullopt;
}

TEST(FocusTrackerTest, SubscriptionsAndPublication) {
  Desktop d;
  int field = d.add(kApp, "AXTextField", {100, 200, 300, 30});
  d.tree->setFocused(kApp, field);
  auto first = d.tracker->track();
  // The first stream holds the current focus when track() returns.
  auto updates = drain(*first);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(elementRole(updates[0]), "AXTextField");
  EXPECT_EQ(updates[0].snapshot->bundleID, "app.42");

  // A second stream starts with that update; the first does not get it again.
  auto second = d.tracker->track();
  EXPECT_EQ(drain(*second).size(), 1u);
  EXPECT_TRUE(drain(*first).empty());

  // A refresh with the same snapshot publishes nothing; a lost focus publishes once.
  d.tree->notify(field, n::kValueChanged);
  EXPECT_TRUE(drain(*first).empty());
  d.tree->setFocused(kApp, std::nullopt);
  d.tree->notify(field, n::kValueChanged);
  // The second notification finds no focus again, which equals what was published last, so one
  // update covers both.
  d.tree->notify(field, n::kValueChanged);
  updates = drain(*first);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_FALSE(updates[0].snapshot);

  // Ending both streams stops the tracking.
  first.reset();
  second.reset();
  d.loop->runPending();
  EXPECT_EQ(d.activationStops, 1);
  EXPECT_EQ(d.inputStops, 1);
  EXPECT_EQ(d.tree->liveObservers(), 0);
  EXPECT_FALSE(d.tracker->currentFocus());
}

TEST(FocusTrackerTest, NothingFocusedAtTheStartLeavesTheStreamEmpty) {
  Desktop d;
  auto subscription = d.tracker->track();
  // Unlike a focus that is lost later, its absence at the start is not published.
  EXPECT_TRUE(drain(*subscription).empty());
  EXPECT_FALSE(d.tracker->currentFocus());
}

TEST(FocusTrackerTest, NotificationsOfOtherProcessesAreIgnored) {
  Desktop d;
  int field = d.add(kApp, "AXTextField", {100, 200, 300, 30});
  int button = d.add(kApp, "AXButton", {0, 0, 50, 20});
  d.tree->setFocused(kApp, field);
  auto subscription = d.tracker->track();
  drain(*subscription);
  d.switchTo(kOther);  // nothing focused there
  drain(*subscription);
  d.tree->setFocused(kApp, button);
  d.tree->notify(button, n::kFocusedUIElementChanged);
  EXPECT_TRUE(drain(*subscription).empty());
}

TEST(FocusTrackerTest, InputNudges) {
  struct Case {
    double gap;
    std::size_t refreshes;
  };
  // With 0.03 s between them the two inputs share one refresh; with 0.06 s the second gets a timer
  // of its own.
  for (auto c : {Case{0.03, 1}, Case{0.06, 2}}) {
    SCOPED_TRACE(c.gap);
    Desktop d;
    auto subscription = d.tracker->track();
    double start = d.loop->now();
    d.input();
    d.loop->runPending();
    d.loop->advance(c.gap);
    d.input();
    d.loop->runPending();
    auto timers = d.loop->timerTimes();
    // The two delayed container walks are there too, at 0.3 s and 1 s.
    std::erase_if(timers, [&](double t) { return t >= start + 0.3 - 1e-9; });
    ASSERT_EQ(timers.size(), c.refreshes);
    EXPECT_DOUBLE_EQ(timers[0], start + 0.1);
    // The refresh finds the focus that came meanwhile.
    int field = d.add(kApp, "AXTextField", {1, 2, 3, 4});
    d.tree->setFocused(kApp, field);
    // From start + gap this passes start + 0.1, so the first refresh runs. If the second runs as
    // well it finds the same snapshot, so one update is expected for both gaps.
    d.loop->advance(0.1);
    EXPECT_EQ(drain(*subscription).size(), 1u);
  }
}

TEST(FocusTrackerTest, SelectionTakesOverOnlyHalfASecondAfterATextFocus) {
  for (double delay : {0.3, 0.6}) {
    SCOPED_TRACE(delay);
    Desktop d;
    int search = d.add(kApp, "AXSearchField", {10, 10, 200, 24});
    int list = d.add(kApp, "AXList", {10, 40, 200, 300});
    int row = d.add(kApp, "AXRow", {10, 60, 200, 20}, list);
    auto subscription = d.tracker->track();
    d.focus(kApp, search);
    drain(*subscription);
    d.loop->advance(delay);
    d.tree->node(list).lists[ElementList::selectedChildren] = {row};
    d.tree->notify(list, n::kSelectedChildrenChanged);
    auto updates = drain(*subscription);
    if (delay < 0.5) {
      EXPECT_TRUE(updates.empty());  // the search field still has the focus
      continue;
    }
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(elementRole(updates[0]), "AXRow");
    EXPECT_EQ(updates[0].snapshot->breadcrumb, (std::vector<std::string>{"AXList", "AXRow"}));
    // Refreshes render the container until a focus change.
    d.tree->notify(search, n::kValueChanged);
    EXPECT_TRUE(drain(*subscription).empty());
    // The focus never left the search field; this notification ends the selection mode, and the
    // field is rendered again.
    d.tree->notify(search, n::kFocusedUIElementChanged);
    updates = drain(*subscription);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(elementRole(updates[0]), "AXSearchField");
  }
}

TEST(FocusTrackerTest, AttachingToAnotherApplicationLeavesTheSelectionModeBehind) {
  Desktop d;
  int list = d.add(kApp, "AXList", {10, 40, 200, 300});
  int row = d.add(kApp, "AXRow", {10, 60, 200, 20}, list);
  int other = d.add(kOther, "AXButton", {500, 500, 60, 20});
  d.tree->setFocused(kOther, other);
  auto subscription = d.tracker->track();
  d.tree->node(list).lists[ElementList::selectedChildren] = {row};
  d.tree->notify(list, n::kSelectedChildrenChanged);
  // No text field had the focus, so the selection takes over at once, with no half second to wait
  // for.
  ASSERT_EQ(elementRole(drain(*subscription).at(0)), "AXRow");
  d.switchTo(kOther);
  auto updates = drain(*subscription);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(elementRole(updates[0]), "AXButton");
  EXPECT_EQ(updates[0].snapshot->pid, kOther);
  // Coming back reuses the first observer.
  d.switchTo(kApp);
  EXPECT_EQ(d.tree->observersCreated(kApp), 1);
}

TEST(FocusTrackerTest, ContainerWalkAndItsDelayedRepetitions) {
  Desktop d;
  // window > group > group > table (depth 4 from the application) with rows; a web area and a
  // menu bar with lists inside; a chain 12 deep with a list at its end.
  int window = d.add(kApp, "AXWindow", {0, 0, 800, 600});
  int group = d.add(kApp, "AXGroup", {0, 0, 1, 1}, window);
  int inner = d.add(kApp, "AXGroup", {0, 0, 1, 1}, group);
  int table = d.add(kApp, "AXTable", {0, 0, 1, 1}, inner);
  int row = d.add(kApp, "AXRow", {0, 0, 1, 1}, table);
  int web = d.add(kApp, "AXWebArea", {0, 0, 1, 1}, window);
  d.add(kApp, "AXList", {0, 0, 1, 1}, web);
  int menu = d.add(kApp, "AXMenuBar", {0, 0, 1, 1}, window);
  d.add(kApp, "AXList", {0, 0, 1, 1}, menu);
  int deep = window;
  // Twelve elements below the window put the last list at depth 14, beyond the walk, which does
  // reach the table at depth 4.
  for (int i = 0; i < 12; ++i) deep = d.add(kApp, std::nullopt, {0, 0, 1, 1}, deep);
  d.add(kApp, "AXList", {0, 0, 1, 1}, deep);

  auto subscription = d.tracker->track();
  std::vector<std::pair<int, std::string>> onTable;
  for (const auto& s : d.tree->subscriptions(kApp)) {
    if (s.first != d.apps[kApp]) onTable.push_back(s);
  }
  EXPECT_EQ(onTable,
            (std::vector<std::pair<int, std::string>>{{table, n::kSelectedCellsChanged},
                                                      {table, n::kSelectedRowsChanged},
                                                      {table, n::kSelectedColumnsChanged},
                                                      {table, n::kSelectedChildrenChanged}}));
  // Eleven subscriptions on the application and four on the table. The exact total also shows that
  // the lists in the web area, in the menu bar and at the end of the chain have none.
  EXPECT_EQ(d.tree->subscriptions(kApp).size(), 11u + 4u);
  const auto& reads = d.tree->childrenReads();
  // The row is not read because the walk does not go into a container it has found; the web area
  // and the menu bar are skipped whole.
  EXPECT_EQ(std::count(reads.begin(), reads.end(), row), 0);
  EXPECT_EQ(std::count(reads.begin(), reads.end(), web), 0);
  EXPECT_EQ(std::count(reads.begin(), reads.end(), menu), 0);

  // The two repetitions walk again; after a switch they do nothing.
  std::size_t once = reads.size();
  d.loop->advance(0.31);
  EXPECT_EQ(reads.size(), 2 * once);
  d.switchTo(kOther);
  std::size_t afterSwitch = reads.size();
  // This ends at 1.31 s, past the second repetition at 1 s. Following kOther can add reads of its
  // own, so the loop looks for the window of kApp instead of comparing counts.
  d.loop->advance(1);
  for (std::size_t i = afterSwitch; i < reads.size(); ++i) {
    EXPECT_NE(reads[i], window) << "a pass for the application followed before ran";
  }
}

TEST(FocusTrackerTest, ObserverFailureIsLoggedAndPublishesNothing) {
  Desktop d;
  int field = d.add(kApp, "AXTextField", {100, 200, 300, 30});
  d.tree->setFocused(kApp, field);
  d.tree->failObservers(kApp, -25204);
  auto subscription = d.tracker->track();
  EXPECT_TRUE(drain(*subscription).empty());
  EXPECT_EQ(d.log.count("AXObserverCreate failed for pid 42: -25204"), 1);
  // Input still refreshes the followed application.
  d.input();
  // Input has its own way to a refresh, 0.1 s later, which does not need the observer that could
  // not be created.
  d.loop->advance(0.1);
  EXPECT_EQ(drain(*subscription).size(), 1u);
}

}  // namespace
}  // namespace tarnwell
