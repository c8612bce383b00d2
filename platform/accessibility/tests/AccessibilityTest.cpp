// The scripted loop's order of work and timers, the scripted tree's delivery rules, the real
// loop's thread, and the role names given to AT-SPI roles.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <platform/accessibility/AccessibilityLoop.h>
#include <platform/accessibility/ScriptedAccessibilityLoop.h>
#include <platform/accessibility/ScriptedAccessibilityTree.h>

#include "roles_atspi.h"

namespace platform::accessibility {
namespace {

TEST(ScriptedAccessibilityLoopTest, RunsTimersInOrderAtTheirOwnTimes) {
  ScriptedAccessibilityLoop loop(100);
  std::vector<std::pair<std::string, double>> ran;
  loop.postAfter(0.5, [&] { ran.push_back({"late", loop.now()}); });
  loop.postAfter(0.125, [&] {
    ran.push_back({"early", loop.now()});
    loop.post([&] { ran.push_back({"posted", loop.now()}); });
    loop.postAfter(0.125, [&] { ran.push_back({"chained", loop.now()}); });
  });
  loop.advance(0.375);
  EXPECT_EQ(ran, (std::vector<std::pair<std::string, double>>{
                     {"early", 100.125}, {"posted", 100.125}, {"chained", 100.25}}));
  EXPECT_EQ(loop.now(), 100.375);
  EXPECT_EQ(loop.timerTimes(), std::vector<double>{100.5});
}

TEST(ScriptedAccessibilityTreeTest, DeliversWhatWasSubscribedForTheObserversProcess) {
  ScriptedAccessibilityTree tree;
  int app = tree.addApplication(1);
  int field = tree.add(ScriptedAccessibilityTree::makeNode(1, "AXTextField", app));
  int table = tree.add(ScriptedAccessibilityTree::makeNode(1, "AXTable", app));
  int foreign = tree.add(ScriptedAccessibilityTree::makeNode(2, "AXButton"));
  std::vector<std::pair<int, std::string>> got;
  auto made = tree.createObserver(1, [&](const std::string& name, const Element& e, int pid) {
    EXPECT_EQ(pid, 1);
    got.push_back({tree.idOf(e), name});
  });
  ASSERT_TRUE(made.observer);
  made.observer->addNotification(tree.element(app), "AXValueChanged");
  made.observer->addNotification(tree.element(table), "AXSelectedRowsChanged");
  tree.notify(field, "AXValueChanged");         // subscribed on the application
  tree.notify(field, "AXSelectedRowsChanged");  // only on the table
  tree.notify(table, "AXSelectedRowsChanged");
  tree.notify(foreign, "AXValueChanged");  // another process
  EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{{field, "AXValueChanged"},
                                                           {table, "AXSelectedRowsChanged"}}));
  made.observer.reset();
  tree.notify(field, "AXValueChanged");
  EXPECT_EQ(got.size(), 2u);
  EXPECT_FALSE(tree.position(tree.element(field)));  // left out: the read fails
}

TEST(AccessibilityLoopTest, RunsWorkOnItsOwnThreadAndPassesErrorsBack) {
  auto loop = AccessibilityLoop::start("AXLoopTest");
  std::thread::id inside;
  loop->invoke([&] { inside = std::this_thread::get_id(); });
  EXPECT_NE(inside, std::this_thread::get_id());
  EXPECT_THROW(loop->invoke([] { throw std::runtime_error("no"); }), std::runtime_error);
  std::promise<std::thread::id> timer;
  loop->postAfter(0.01, [&] { timer.set_value(std::this_thread::get_id()); });
  EXPECT_EQ(timer.get_future().get(), inside);
  // invoke() from the loop's own thread runs at once instead of waiting on itself.
  int nested = 0;
  loop->invoke([&] { loop->invoke([&] { nested = 1; }); });
  EXPECT_EQ(nested, 1);
}

TEST(RoleNamesTest, MapsAtspiRolesToTheTrackersNames) {
  struct Case {
    AtspiRole role;
    bool multiLine;
    const char* name;
  };
  for (auto c :
       {Case{ATSPI_ROLE_TEXT, false, "AXTextField"}, Case{ATSPI_ROLE_TEXT, true, "AXTextArea"},
        Case{ATSPI_ROLE_ENTRY, false, "AXTextField"}, Case{ATSPI_ROLE_TABLE, false, "AXTable"},
        Case{ATSPI_ROLE_TREE_TABLE, false, "AXOutline"}, Case{ATSPI_ROLE_LIST, false, "AXList"},
        Case{ATSPI_ROLE_SCROLL_PANE, false, "AXScrollArea"},
        Case{ATSPI_ROLE_FRAME, false, "AXWindow"}, Case{ATSPI_ROLE_COMBO_BOX, false, "AXComboBox"},
        Case{ATSPI_ROLE_CALENDAR, false, "AXUnknown"}}) {
    EXPECT_EQ(roleName(c.role, c.multiLine), c.name) << c.name;
  }
}

}  // namespace
}  // namespace platform::accessibility
