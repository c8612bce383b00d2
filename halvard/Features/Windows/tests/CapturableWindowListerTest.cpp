// The capturable tests, the radius cache and the watches, over a scripted window list and
// accessibility layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>

#include <halvard/windowing/AccessibilityWindow.h>
#include <halvard/windows/CapturableWindowLister.h>
#include <halvard/windows/WindowsError.h>
#include <platform/accessibility/AccessibilityReads.h>
#include <platform/accessibility/ScriptedAccessibilityLoop.h>
#include <platform/accessibility/ScriptedAccessibilityTree.h>
#include <platform/windows/WindowsError.h>

namespace halvard::windows {
namespace {

using windowing::AccessibilityWindow;
using windowing::WindowListEntry;

// An on-screen entry that passes the capturable tests as it stands, so a test changes only the
// field it is about. Process 100 is the one that ScriptedWindows and NoApplications know, and the
// frame is the one MatchScores compares with.
WindowListEntry entry(std::int64_t id, std::string owner, std::string title) {
  WindowListEntry e;
  e.windowId = id;
  e.processId = 100;
  e.ownerName = std::move(owner);
  e.title = std::move(title);
  e.frame = geometry::Rectangle(10, 20, 300, 200);
  e.sharingState = 1;
  e.isOnScreen = true;
  return e;
}

TEST(CapturableWindowListerTest, CapturableTests) {
  struct Case {
    const char* what;
    void (*change)(WindowListEntry&);
    bool capturable;
  };
  // The limits sit between neighbouring cases: alpha 0.1 is still refused and 0.11 is taken. Owner
  // names are compared with their case, so "dock" passes, and holding a refused name inside a
  // longer one is not enough, so "My Desktop Dock" passes; "wallpaper-x" is refused although it
  // goes on after the word.
  const Case cases[] = {
      {"plain", [](WindowListEntry&) {}, true},
      {"sharing state 0", [](WindowListEntry& e) { e.sharingState = 0; }, false},
      {"alpha 0.1", [](WindowListEntry& e) { e.alpha = 0.1; }, false},
      {"alpha 0.11", [](WindowListEntry& e) { e.alpha = 0.11; }, true},
      {"layer 3", [](WindowListEntry& e) { e.layer = 3; }, false},
      {"off screen", [](WindowListEntry& e) { e.isOnScreen = false; }, false},
      {"owner Dock", [](WindowListEntry& e) { e.ownerName = "Dock"; }, false},
      {"owner Window Server", [](WindowListEntry& e) { e.ownerName = "Window Server"; }, false},
      {"owner Desktop", [](WindowListEntry& e) { e.ownerName = "Desktop"; }, false},
      {"owner wallpaper-x", [](WindowListEntry& e) { e.ownerName = "wallpaper-x"; }, false},
      {"owner My Desktop Dock", [](WindowListEntry& e) { e.ownerName = "My Desktop Dock"; }, true},
      {"owner dock (case)", [](WindowListEntry& e) { e.ownerName = "dock"; }, true},
  };
  for (const auto& c : cases) {
    // A fresh entry for each case keeps one case's change out of the next.
    auto e = entry(1, "Editor", "Notes");
    c.change(e);
    EXPECT_EQ(CapturableWindowLister::isCapturable(e), c.capturable) << c.what;
  }
}

TEST(CapturableWindowListerTest, WatchIntervals) {
  // The interval is cut to whole milliseconds and held between 16 and 1000000000000: 17.5 gives
  // 17, and -5 gives 16. NaN and infinity need an answer of their own because converting them to
  // an integer is undefined in C++.
  const std::pair<double, std::int64_t> cases[] = {
      {0, 16},
      {-5, 16},
      {16.9, 16},
      {17.5, 17},
      {200, 200},
      {std::numeric_limits<double>::quiet_NaN(), 16},
      {std::numeric_limits<double>::infinity(), 1000000000000}};
  for (auto [interval, expected] : cases) {
    EXPECT_EQ(CapturableWindowLister::watchIntervalMs(interval), expected) << interval;
  }
}

TEST(CapturableWindowListerTest, MatchScores) {
  auto e = entry(1, "Editor", "Notes");
  const geometry::Rectangle same(10, 20, 300, 200);
  struct Case {
    const char* what;
    std::optional<std::string> title;
    std::optional<geometry::Rectangle> frame;
    int score;
  };
  // A score is a title part plus a frame part. An equal title gives 3 and the entry's title held
  // in a longer one gives 2; a near origin with the same size gives 2 and a near origin alone 1.
  // So "Notes 2" at the same origin with size 1 x 1 scores 2 + 1 = 3. The origin must be less than
  // 5 away, and an equal size alone counts for nothing.
  const Case cases[] = {
      {"same title and frame", "Notes", same, 5},
      {"same title, no frame", "Notes", std::nullopt, 3},
      {"title held in more", "My Notes - Editor", std::nullopt, 2},
      {"part of the title", "Note", std::nullopt, 0},
      {"other case", "notes", std::nullopt, 0},
      {"origin 4.9 off", "", geometry::Rectangle(14.9, 20, 300, 200), 2},
      {"origin 5 off", "", geometry::Rectangle(15, 20, 300, 200), 0},
      {"origin only", "", geometry::Rectangle(10, 20, 100, 100), 1},
      {"contained title and origin", "Notes 2", geometry::Rectangle(10, 20, 1, 1), 3},
      {"title unreadable", std::nullopt, same, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AccessibilityWindow::matchScore(e, c.title, c.frame), c.score) << c.what;
  }
  // Every string contains the empty one, so an untitled entry must not score for containment:
  // against "Anything" only the frame's 2 remain. Two empty titles are equal and give 3, while an
  // unreadable title is not taken for an empty one and gives 0.
  auto untitled = entry(1, "Editor", "");
  EXPECT_EQ(AccessibilityWindow::matchScore(untitled, "Anything", same), 2);
  EXPECT_EQ(AccessibilityWindow::matchScore(untitled, "", std::nullopt), 3);
  EXPECT_EQ(AccessibilityWindow::matchScore(untitled, std::nullopt, std::nullopt), 0);
}

// A scripted accessibility layer: the windows of process 100, a subrole each, counted reads of
// a process's windows.
class ScriptedWindows final : public platform::windows::ApplicationWindows {
 public:
  // Null means the process is not trusted; a trusted read has a key for each process asked about,
  // with an empty list where there are no windows.
  std::optional<std::map<std::int32_t, std::vector<platform::windows::ApplicationWindow>>>
  windowsOfProcesses(const std::set<std::int32_t>& pids) override {
    std::lock_guard lock(mutex);
    // Counted before the trust check, so refused reads show in the count too. It grows by the
    // number of processes, not of calls: one call for two processes adds 2.
    reads += static_cast<int>(pids.size());
    if (!trusted) return std::nullopt;
    std::map<std::int32_t, std::vector<platform::windows::ApplicationWindow>> result;
    for (auto pid : pids) result[pid] = pid == 100 ? windows : decltype(windows){};
    return result;
  }
  // Answers stand in the order of the ids, one for each, as callers pair them by position. An id
  // that subroleOf does not hold is a standard window, so tests script only the exceptions.
  std::vector<std::optional<std::string>> subroles(const std::vector<std::uint32_t>& ids) override {
    std::lock_guard lock(mutex);
    std::vector<std::optional<std::string>> result;
    for (auto id : ids) {
      auto it = subroleOf.find(id);
      result.push_back(it == subroleOf.end() ? "AXStandardWindow" : it->second);
    }
    return result;
  }
  bool raise(std::uint32_t) override { return trusted; }
  bool resize(std::uint32_t, double, double) override { return trusted; }

  std::mutex mutex;
  bool trusted = true;
  int reads = 0;
  std::vector<platform::windows::ApplicationWindow> windows;
  std::map<std::uint32_t, std::string> subroleOf;
};

// The accessibility tree of process 100 for the radius: the windows "Other" and "Notes" (the one
// that matches entry 8 below), each case adding the children of "Notes".
class ToolbarTree {
 public:
  using Tree = platform::accessibility::ScriptedAccessibilityTree;
  using List = platform::accessibility::ElementList;
  using Size = platform::accessibility::Size;

  // The tree is filled through the raw pointer and then handed to AccessibilityReads by the
  // factory. A lambda that captured the unique_ptr itself could not be copied, so the unique_ptr
  // sits in a shared box. Moving it out leaves the tree at the same address, which keeps `tree`
  // usable for the cases, but empties the box, so the factory has a tree to give only once.
  ToolbarTree() {
    auto owned = std::make_shared<std::unique_ptr<platform::accessibility::AccessibilityTree>>(
        std::make_unique<Tree>());
    tree = static_cast<Tree*>(owned->get());
    app = tree->addApplication(100);
    // "Other" comes first in the tree and differs from "Notes" in both title and origin, so taking
    // simply the first window would pick the wrong one.
    other = window("Other", {900, 20});
    notes = window("Notes", {400, 20});
    reads = std::make_shared<platform::accessibility::AccessibilityReads>(
        std::make_unique<platform::accessibility::ScriptedAccessibilityLoop>(),
        [owned] { return std::move(*owned); });
  }

  // A child of `parent` with `role` and, when given, `size`.
  int child(int parent, const char* role, std::optional<Size> size = std::nullopt) {
    auto node = Tree::makeNode(100, role, parent);
    // Left unset, the size stands for one that cannot be read, which is not the same as a size of
    // zero.
    node.size = size;
    int id = tree->add(node);
    // Appending keeps the children in the order of the calls, and the cases with several toolbars
    // depend on that order.
    tree->node(parent).lists[List::children].push_back(id);
    return id;
  }

  // A window of the application, 300 x 200 at `at`.
  int window(const std::string& title, platform::accessibility::Point at) {
    auto node = Tree::makeNode(100, "AXWindow", app);
    node.title = title;
    node.position = at;
    node.size = Size{300, 200};
    int id = tree->add(node);
    tree->node(app).lists[List::children].push_back(id);
    return id;
  }

  // Not owned here: the tree belongs to whoever took it from the factory given to `reads`.
  Tree* tree;
  int app, other, notes;
  std::shared_ptr<platform::accessibility::AccessibilityReads> reads;
};

TEST(AccessibilityWindowTest, CornerRadiusFromTheSubroleThenTheToolbar) {
  using Size = ToolbarTree::Size;
  struct Case {
    const char* what;
    std::function<void(ToolbarTree&)> build;
    const char* subrole;
    double radius;
  };
  // The size is captured by value because the returned function runs later, after this call's
  // parameter is gone.
  auto toolbar = [](std::optional<Size> size) {
    return [size](ToolbarTree& t) { t.child(t.notes, "AXToolbar", size); };
  };
  // The subrole decides first: full screen gives 0, and a sheet or dialog 16, whatever toolbar
  // there is. A standard window then goes by its toolbar: up to 50 high gives 20, higher or
  // unreadable gives 26, and no toolbar gives 16.
  const Case cases[] = {
      {"toolbar 40", toolbar(Size{300, 40}), "AXStandardWindow", 20},
      {"toolbar 50", toolbar(Size{300, 50}), "AXStandardWindow", 20},
      {"toolbar 50.5", toolbar(Size{300, 50.5}), "AXStandardWindow", 26},
      {"toolbar size unreadable", toolbar(std::nullopt), "AXStandardWindow", 26},
      {"no toolbar",
       [](ToolbarTree& t) {
         t.child(t.notes, "AXTextArea", Size{300, 40});
       },
       "AXStandardWindow", 16},
      {"no children list", [](ToolbarTree&) {}, "AXStandardWindow", 16},
      {"empty children list",
       [](ToolbarTree& t) { t.tree->node(t.notes).lists[ToolbarTree::List::children] = {}; },
       "AXStandardWindow", 16},
      {"toolbar inside the layout boxes",
       [](ToolbarTree& t) {
         // AXUnknown and AXGroup are the layout boxes that the search looks into; two of them, one
         // inside the other, are still passed through.
         int box = t.child(t.notes, "AXUnknown");
         int group = t.child(box, "AXGroup");
         t.child(group, "AXToolbar", Size{300, 60});
       },
       "AXStandardWindow", 26},
      {"too deep in boxes",
       [](ToolbarTree& t) {
         // Three boxes deep, the toolbar is beyond the search. If it were found, its height of 40
         // would give 20 instead of 16.
         int a = t.child(t.notes, "AXGroup");
         int b = t.child(a, "AXGroup");
         int c = t.child(b, "AXGroup");
         t.child(c, "AXToolbar", Size{300, 40});
       },
       "AXStandardWindow", 16},
      {"not inside a control",
       [](ToolbarTree& t) {
         // A list is no layout box, so its children are not searched.
         int list = t.child(t.notes, "AXList");
         t.child(list, "AXToolbar", Size{300, 40});
       },
       "AXStandardWindow", 16},
      {"the window's own toolbar before one in a box",
       [](ToolbarTree& t) {
         // The box is added first, so a search that went down into each child in turn would meet
         // the toolbar of height 60 and give 26. The expected 20 shows that the window's direct
         // children are all looked at before the boxes.
         int box = t.child(t.notes, "AXGroup");
         t.child(box, "AXToolbar", Size{300, 60});
         t.child(t.notes, "AXToolbar", Size{300, 40});
       },
       "AXStandardWindow", 20},
      {"the first of two toolbars",
       [](ToolbarTree& t) {
         // Order decides, not size: the first toolbar gives 26, where the second would give 20.
         t.child(t.notes, "AXToolbar", Size{300, 60});
         t.child(t.notes, "AXToolbar", Size{300, 40});
       },
       "AXStandardWindow", 26},
      {"another window's toolbar",
       [](ToolbarTree& t) {
         t.child(t.other, "AXToolbar", Size{300, 60});
       },
       "AXStandardWindow", 16},
      {"a sheet with a toolbar", toolbar(Size{300, 40}), "AXSheet", 16},
      {"a dialog with a toolbar", toolbar(Size{300, 60}), "AXDialog", 16},
      {"full screen with a toolbar", toolbar(Size{300, 40}), "AXFullScreen", 0},
  };
  for (const auto& c : cases) {
    ToolbarTree tree;
    c.build(tree);
    auto windows = std::make_shared<ScriptedWindows>();
    // The same title and frame as the "Notes" of the tree, which ties the two layers together: the
    // subrole comes from this one and the toolbar from the tree.
    windows->windows = {{8, "Notes", {400, 20, 300, 200}}};
    windows->subroleOf[8] = c.subrole;
    auto e = entry(8, "Editor", "Notes");
    e.frame = geometry::Rectangle(400, 20, 300, 200);
    auto window = AccessibilityWindow::matching(e, windows, tree.reads);
    ASSERT_TRUE(window) << c.what;
    EXPECT_EQ(window->cornerRadius(), c.radius) << c.what;
  }
  // Without a tree the corners are plain.
  auto windows = std::make_shared<ScriptedWindows>();
  windows->windows = {{8, "Notes", {400, 20, 300, 200}}};
  // The entry keeps its default origin of (10, 20), 390 away from the scripted window, so it is
  // matched by the equal title alone, with a score of 3.
  EXPECT_EQ(AccessibilityWindow::matching(entry(8, "Editor", "Notes"), windows)->cornerRadius(),
            16);
}

class NoApplications final : public platform::windows::RunningApplications {
 public:
  // Process 100 alone has an application. Any other id gets null, which leaves a window without a
  // bundle identifier or application name.
  std::optional<platform::windows::RunningApplication> withProcessId(std::int32_t pid) override {
    if (pid != 100) return std::nullopt;
    return platform::windows::RunningApplication{pid, "Editor", "/usr/bin/editor", "Editor"};
  }
};

class ListerFixture : public ::testing::Test {
 protected:
  std::shared_ptr<CapturableWindowLister> make(
      bool trusted, std::shared_ptr<platform::accessibility::AccessibilityReads> tree = nullptr) {
    // The scripted windows are shared by all listers of a test, so making a second lister also
    // changes the trust that the first one's reads meet.
    windows->trusted = trusted;
    // The listing function holds `this`, so the fixture has to outlive the lister; a lister local
    // to a test body does not outlast it.
    return CapturableWindowLister::make(
        {[this] {
           // Watches run this function on the lister's queue while the test changes the list from
           // its own thread. `lost` is looked at on each listing, so a test can break and restore
           // the connection of a lister already made.
           std::lock_guard lock(listMutex);
           if (lost) {
             throw platform::windows::WindowsError(
                 platform::windows::WindowsError::Code::noConnection,
                 "the connection to the X display :9 was lost");
           }
           return list;
         },
         windows, std::make_shared<NoApplications>(),
         std::make_shared<platform::windows::SimulatedAccessibilityTrust>(trusted),
         std::move(tree)});
  }
  void setList(std::vector<WindowListEntry> entries) {
    std::lock_guard lock(listMutex);
    list = std::move(entries);
  }
  void setLost(bool isLost) {
    std::lock_guard lock(listMutex);
    lost = isLost;
  }
  // Takes the lock of the scripted windows, since a check on the lister's queue may be counting at
  // the same moment.
  int reads() {
    std::lock_guard lock(windows->mutex);
    return windows->reads;
  }

  std::shared_ptr<ScriptedWindows> windows = std::make_shared<ScriptedWindows>();
  std::mutex listMutex;
  std::vector<WindowListEntry> list;
  bool lost = false;  // guarded by listMutex: the listing fails as with its connection lost
};

// A radius is kept together with the frame it was measured at. Counting the reads is what tells a
// kept radius from one measured again with the same result.
TEST_F(ListerFixture, RadiiAreMeasuredOncePerFrameAndOnlyWhenTrusted) {
  auto dialog = entry(7, "Editor", "Save");
  auto plain = entry(8, "Editor", "Notes");
  plain.frame = geometry::Rectangle(400, 20, 300, 200);
  windows->windows = {{7, "Save", {10, 20, 300, 200}}, {8, "Notes", {400, 20, 300, 200}}};
  windows->subroleOf[7] = "AXDialog";
  setList({dialog, plain});
  auto lister = make(true);
  auto first = lister->list();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].borderRadius, 16);
  EXPECT_EQ(first[0].bundleId, "Editor");
  EXPECT_EQ(first[0].appPath, "/usr/bin/editor");
  EXPECT_EQ(first[0].bounds, geometry::Rect(10, 20, 300, 200));
  // The later counts are taken relative to this one, so they show only what each further listing
  // adds.
  int afterFirst = reads();
  lister->list();
  EXPECT_EQ(reads(), afterFirst) << "an unchanged frame is not measured again";
  // Only this window moves, by 20. Its origin no longer matches the scripted one, but the title
  // still does, and one process to read adds one to the count.
  plain.frame = geometry::Rectangle(420, 20, 300, 200);
  setList({dialog, plain});
  lister->list();
  EXPECT_EQ(reads(), afterFirst + 1) << "a moved window is measured again";

  // Measured now, the window would have radius 0, so the 10 expected below shows that an untrusted
  // lister falls back instead of measuring.
  windows->subroleOf[7] = "AXFullScreen";
  auto untrusted = make(false);
  auto seen = untrusted->list();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].borderRadius, 10);
  untrusted->list();
  // Both windows belong to process 100, so each of the two untrusted listings adds one read.
  EXPECT_EQ(reads(), afterFirst + 1 + 2) << "nothing is stored without trust: each list reads";
  try {
    untrusted->accessibilityWindow(7);
    ADD_FAILURE() << "no accessibility expected";
  } catch (const WindowsError& e) {
    EXPECT_EQ(e.message(),
              "Window 7 cannot be reached through Accessibility (is the permission granted?)");
  }
  try {
    // The window is looked up before the trust matters: 7 is on screen and fails for
    // accessibility, while 9 is not on screen and is reported as not found even without trust.
    untrusted->accessibilityWindow(9);
    ADD_FAILURE() << "not found expected";
  } catch (const WindowsError& e) {
    EXPECT_EQ(e.message(), "No window 9 is on screen");
  }
}

// A listing measures all the new windows of a process together: the process's windows and its
// accessibility tree are read once, and every window gets the radius it gets alone.
TEST_F(ListerFixture, AProcessIsReadOnceForAllItsWindows) {
  using Size = ToolbarTree::Size;
  ToolbarTree tree;
  int draft = tree.window("Draft", {100, 300});
  tree.window("Notes", {400, 20});  // a second "Notes", later in the tree: never chosen
  tree.child(tree.other, "AXToolbar", Size{300, 60});
  tree.child(tree.notes, "AXToolbar", Size{300, 40});
  tree.child(draft, "AXToolbar", Size{300, 40});
  // 11 repeats the title and frame of 9, and 10 has no window in the tree, so the listing meets
  // both a duplicate and a window missing from one layer.
  windows->windows = {{7, "Other", {900, 20, 300, 200}},
                      {8, "Notes", {400, 20, 300, 200}},
                      {9, "Draft", {100, 300, 300, 200}},
                      {10, "Save", {10, 20, 300, 200}},
                      {11, "Draft", {100, 300, 300, 200}}};
  windows->subroleOf[9] = "AXSheet";
  std::vector<WindowListEntry> entries;
  for (const auto& w : windows->windows) {
    auto e = entry(w.id, "Editor", w.title);
    e.frame = geometry::Rectangle(w.frame.x, w.frame.y, w.frame.width, w.frame.height);
    entries.push_back(e);
  }
  // It belongs to process 100 as well, so it goes through the same read and still finds no match.
  auto unknown = entry(12, "Editor", "Gone");  // no window of the process matches
  unknown.frame = geometry::Rectangle(600, 600, 10, 10);
  entries.push_back(unknown);
  setList(entries);

  // Traced in order: "Other" has a toolbar of height 60 and gets 26, "Notes" one of 40 and gets
  // 20, and "Draft" 9 is a sheet and gets 16. "Save" has no toolbar to find and gets 16, 11 gets
  // 16, and the unmatched 12 gets 10. Had 11 kept its own standard subrole, the toolbar of "Draft"
  // would have given it 20.
  auto listed = make(true, tree.reads)->list();
  std::vector<double> radii;
  for (const auto& w : listed) radii.push_back(w.borderRadius);
  // "Draft" 11 matches window 9 (the first of the same title and frame), a sheet.
  EXPECT_EQ(radii, (std::vector<double>{26, 20, 16, 16, 16, 10}));
  // Six windows of one process cost one read, and the application's children are likewise fetched
  // once, not once for each window.
  EXPECT_EQ(reads(), 1);
  const auto& childrenReads = tree.tree->childrenReads();
  EXPECT_EQ(std::count(childrenReads.begin(), childrenReads.end(), tree.app), 1);

  // Measuring together is only a saving: each window matched by itself must give the same radius,
  // with 10 standing for no match.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto alone = AccessibilityWindow::matching(entries[i], windows, tree.reads);
    EXPECT_EQ(alone ? alone->cornerRadius() : 10, radii[i]) << entries[i].windowId;
  }
}

TEST_F(ListerFixture, UntitledWindowsWithoutAnIdentifierAreLeftOut) {
  auto untitled = entry(5, "Editor", "");
  untitled.processId = 200;  // no running application
  auto titled = entry(6, "Editor", "Shown");
  titled.processId = 200;
  setList({untitled, titled});
  // A window needs a title or a bundle identifier to be listed. Neither entry has an identifier,
  // so only the title keeps 6. Process 200 has no scripted windows either, so nothing matches and
  // the radius is 10.
  auto windows = make(true)->list();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].id, 6);
  EXPECT_EQ(windows[0].bundleId, "");
  EXPECT_EQ(windows[0].appName, "");
  EXPECT_EQ(windows[0].borderRadius, 10);
}

// Two watches each report at once (an empty list too), then only changes; a refresh reports a
// change without waiting for the timer; nothing comes after the stop.
TEST_F(ListerFixture, WatchesReportAtOnceAndOnChange) {
  auto lister = make(true);
  // The reports arrive on the lister's queue, so the test takes this lock whenever it looks at
  // them.
  std::mutex mutex;
  std::vector<std::vector<CapturableWindow>> firstReports, secondReports;
  std::promise<void> firstSeen;
  // An interval of 1e9 ms, more than eleven days, keeps the timer out of the test: later reports
  // come from refreshWatchers alone.
  auto stopFirst = lister->watch(1e9, [&](const std::vector<CapturableWindow>& w) {
    std::lock_guard lock(mutex);
    firstReports.push_back(w);
    // Only the first report may set the promise, since setting it twice throws.
    if (firstReports.size() == 1) firstSeen.set_value();
  });
  auto stopSecond = lister->watch(1e9, [&](const std::vector<CapturableWindow>& w) {
    std::lock_guard lock(mutex);
    secondReports.push_back(w);
  });
  firstSeen.get_future().wait();
  lister->list();  // behind both first checks on the queue
  lister->refreshWatchers();
  // The listing goes through the same queue as the refresh, so once it returns the refresh's check
  // has run and the counts can be compared.
  lister->list();
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(firstReports.size(), 1u) << "an unchanged list is not reported again";
    ASSERT_EQ(secondReports.size(), 1u);
    EXPECT_TRUE(secondReports[0].empty());
  }
  setList({entry(3, "Editor", "New")});
  lister->refreshWatchers();
  lister->list();
  // From here the first watch must stay at two reports, empty and "New". The second goes on to a
  // third when the list becomes empty again.
  stopFirst();
  lister->list();
  setList({});
  lister->refreshWatchers();
  lister->list();
  std::lock_guard lock(mutex);
  ASSERT_EQ(firstReports.size(), 2u);
  EXPECT_EQ(firstReports[1].at(0).title, "New");
  ASSERT_EQ(secondReports.size(), 3u);
  EXPECT_TRUE(secondReports[2].empty());
  stopSecond();
}

// A listing that fails is no list: list() throws, a watch's check tells its failure and reports
// nothing, and the check after it compares with the last list reported.
TEST_F(ListerFixture, AFailedListingIsReportedAsAFailureNeverAsAList) {
  auto lister = make(true);
  setList({entry(3, "Editor", "Kept")});
  std::mutex mutex;
  std::vector<std::vector<CapturableWindow>> reports;
  std::vector<std::string> failures;
  std::promise<void> firstSeen;
  auto stop = lister->watch(
      1e9,
      [&](const std::vector<CapturableWindow>& w) {
        std::lock_guard lock(mutex);
        reports.push_back(w);
        if (reports.size() == 1) firstSeen.set_value();
      },
      [&](const std::exception& e) {
        std::lock_guard lock(mutex);
        failures.push_back(e.what());
      });
  // The connection must not be lost before the first report is in, or there would be no earlier
  // list to compare with.
  firstSeen.get_future().wait();
  setLost(true);
  EXPECT_THROW(lister->list(), platform::windows::WindowsError);
  lister->refreshWatchers();
  // An empty task serves as the wait here, because list() would throw while the connection is
  // lost.
  lister->queue().sync([] {});  // the failed check has run
  setLost(false);
  lister->refreshWatchers();  // the same list as before the failure: nothing to report
  // Had the failure counted as an empty list, this change would look like no change and the
  // restored list like a new one. The two reports are instead "Kept" and then empty.
  setList({});
  lister->refreshWatchers();
  lister->list();
  std::lock_guard lock(mutex);
  // One failure, from the refresh: the exception thrown by the direct list() call goes to its
  // caller and not to the watch.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], "noConnection: the connection to the X display :9 was lost");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].at(0).title, "Kept");
  EXPECT_TRUE(reports[1].empty());
  stop();
}

}  // namespace
}  // namespace halvard::windows
