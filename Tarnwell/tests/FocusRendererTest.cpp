// The snapshot rules over a scripted tree: the caret strategies, the descent through selected
// items, the scroll area and the failed reads.
#include <gtest/gtest.h>

#include <Tarnwell/FocusRenderer.h>
#include <platform/accessibility/ScriptedAccessibilityTree.h>

namespace tarnwell::focus {
namespace {

using platform::accessibility::ElementList;
using platform::accessibility::Point;
using platform::accessibility::ScriptedAccessibilityTree;
using platform::accessibility::Size;
using platform::accessibility::TextRange;
using Node = ScriptedAccessibilityTree::Node;

constexpr std::int32_t kPid = 42;

// The renderer is given the tree and a clock that captures this, so a fixture is used where it is
// made and not moved, and tree and clock are declared before the renderer.
struct Fixture {
  ScriptedAccessibilityTree tree;
  double clock = 10;
  // Every reading is one higher than the last, starting at 11, so a timestamp above 10 shows that
  // the clock was read, and two renders that each read it get different times.
  FocusRenderer renderer{tree, [this] { return clock += 1; }};
  int app = tree.addApplication(kPid);

  // Sets only the parent link. Selections are lists that a test fills in itself, so an item added
  // under a table is not selected by that. A missing role stands for one that cannot be read, and
  // a missing parent for the application.
  int add(std::optional<std::string> role, Rect frame, std::optional<int> parent = std::nullopt) {
    Node node;
    node.pid = kPid;
    node.role = std::move(role);
    node.position = Point{frame.x, frame.y};
    node.size = Size{frame.width, frame.height};
    node.parent = parent ? *parent : app;
    return tree.add(std::move(node));
  }
  FocusUpdate render(int id) { return renderer.render(tree.element(id), kPid, "org.test", true); }
};

TEST(FocusRendererTest, CaretStrategies) {
  struct Case {
    const char* name;
    std::optional<TextRange> selection;
    // Keyed by start and length of a text range: {2, 1} is the third character, {0, 0} the empty
    // range at the start. A range that is not in the map has no bounds.
    std::map<std::pair<std::int64_t, std::int64_t>, Rect> bounds;
    std::optional<Rect> marker;
    Rect field;
    Caret expected;
  };
  // The fallback caret for this field starts 4 in from the left and top edges and is 30 - 8 = 22
  // high. The field of height 10 gets a bar 8 high from 202 to 210, its bottom edge.
  const Rect field{100, 200, 300, 30};
  // In the first case character 2 starts at 118 and is 9 wide, so the bar stands at 127. In the
  // selection case the caret is at 2 + 5 = 7, where character 6 ends and 7 begins, both at 158;
  // using the selection's start would give 118. A marker 1 wide is widened to 2 and one 40 wide is
  // cut to 2, while 4 is kept.
  const std::vector<Case> cases = {
      // The caret after the last character: the bar at that character's right edge.
      {"line end",
       TextRange{3, 0},
       {{{1, 1}, {110, 205, 8, 18}}, {{2, 1}, {118, 205, 9, 18}}},
       {},
       field,
       {{127, 205, 2, 18}, CaretSource::range}},
      // The first character of a wrapped line: the bar at its left edge.
      {"wrapped line",
       TextRange{5, 0},
       {{{4, 1}, {300, 205, 8, 18}}, {{5, 1}, {104, 225, 7, 18}}},
       {},
       field,
       {{104, 225, 2, 18}, CaretSource::range}},
      // Only the empty range has bounds, above the field: moved down by its height.
      {"empty field",
       TextRange{0, 0},
       {{{0, 0}, {104, 190, 0, 16}}},
       {},
       field,
       {{104, 206, 2, 16}, CaretSource::range}},
      // A selection of five characters: the caret at its end.
      {"selection end",
       TextRange{2, 5},
       {{{6, 1}, {150, 205, 8, 18}}, {{7, 1}, {158, 205, 8, 18}}, {{2, 1}, {118, 205, 8, 18}}},
       {},
       field,
       {{158, 205, 2, 18}, CaretSource::range}},
      {"text marker 40 wide",
       {},
       {},
       Rect{120, 204, 40, 20},
       field,
       {{120, 204, 2, 20}, CaretSource::textMarker}},
      {"text marker 4 wide",
       {},
       {},
       Rect{120, 204, 4, 20},
       field,
       {{120, 204, 4, 20}, CaretSource::textMarker}},
      {"text marker 1 wide",
       {},
       {},
       Rect{120, 204, 1, 20},
       field,
       {{120, 204, 2, 20}, CaretSource::textMarker}},
      {"text marker without height",
       {},
       {},
       Rect{120, 204, 4, 0},
       field,
       {{104, 204, 2, 22}, CaretSource::elementFallback}},
      {"geometric fallback", {}, {}, {}, field, {{104, 204, 2, 22}, CaretSource::elementFallback}},
      {"geometric fallback, low field",
       {},
       {},
       {},
       Rect{100, 200, 300, 10},
       {{104, 202, 2, 8}, CaretSource::elementFallback}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    int id = f.add("AXTextField", c.field);
    f.tree.node(id).selectedTextRange = c.selection;
    f.tree.node(id).rangeBounds = c.bounds;
    f.tree.node(id).textMarkerBounds = c.marker;
    auto update = f.render(id);
    ASSERT_TRUE(update.snapshot);
    EXPECT_EQ(update.snapshot->caret, c.expected);
  }
}

TEST(FocusRendererTest, SelectedRowOfATable) {
  Fixture f;
  int table = f.add("AXTable", {0, 0, 400, 300});
  int row2 = f.add("AXRow", {0, 40, 400, 20}, table);
  int row5 = f.add("AXRow", {0, 100, 400, 20}, table);
  // Of several selected rows the last in the list is taken, here row5 at y = 100.
  f.tree.node(table).lists[ElementList::selectedRows] = {row2, row5};
  auto snapshot = *f.render(table).snapshot;
  EXPECT_EQ(snapshot.element.rect, (Rect{0, 100, 400, 20}));
  ASSERT_TRUE(snapshot.container);
  EXPECT_EQ(snapshot.container->role, "AXTable");
  EXPECT_EQ(snapshot.breadcrumb, (std::vector<std::string>{"AXTable", "AXRow"}));
  EXPECT_EQ(snapshot.pid, kPid);
  EXPECT_EQ(snapshot.bundleID, "org.test");
  EXPECT_FALSE(snapshot.caret);

  // An empty selected-rows list passes on to the next list; none at all: no descent.
  f.tree.node(table).lists[ElementList::selectedRows] = {};
  f.tree.node(table).lists[ElementList::selectedChildren] = {row2};
  EXPECT_EQ(f.render(table).snapshot->element.rect, (Rect{0, 40, 400, 20}));
  f.tree.node(table).lists.clear();
  auto alone = *f.render(table).snapshot;
  EXPECT_FALSE(alone.container);
  EXPECT_EQ(alone.breadcrumb, (std::vector<std::string>{"AXTable"}));
}

TEST(FocusRendererTest, DescentEndsAtAnElementSeenBeforeAndAfterTwentyLevels) {
  Fixture f;
  // Two lists whose selections lead to each other.
  int a = f.add("AXList", {0, 0, 100, 100});
  int b = f.add("AXList", {10, 10, 50, 50}, a);
  f.tree.node(a).lists[ElementList::selectedChildren] = {b};
  f.tree.node(b).lists[ElementList::selectedChildren] = {a};
  auto loop = *f.render(a).snapshot;
  // The selection of b leads back to a, which has been seen, so the descent stays at b and the
  // trail has two entries.
  EXPECT_EQ(loop.element.rect, (Rect{10, 10, 50, 50}));
  EXPECT_EQ(loop.breadcrumb, (std::vector<std::string>{"AXList", "AXList"}));

  // A chain of 30 nested lists: 20 levels are followed.
  Fixture g;
  std::vector<int> chain{g.add("AXList", {0, 0, 100, 100})};
  for (int i = 1; i < 30; ++i) {
    // Each list's x is its index in the chain, so the x of the result tells how deep the descent
    // went: from index 0, 20 steps end at index 20, and the trail holds the start and those 20,
    // which makes 21 roles.
    chain.push_back(g.add("AXList", {static_cast<double>(i), 0, 10, 10}, chain.back()));
    g.tree.node(chain[i - 1]).lists[ElementList::selectedChildren] = {chain.back()};
  }
  auto deep = *g.render(chain.front()).snapshot;
  EXPECT_EQ(deep.element.rect.x, 20);
  EXPECT_EQ(deep.breadcrumb.size(), 21u);
}

TEST(FocusRendererTest, ScrollAreaIsFoundUpToTwentyLevelsUp) {
  for (int levels : {1, 20, 21}) {
    SCOPED_TRACE(levels);
    Fixture f;
    int area = f.add("AXScrollArea", {0, 0, 500, 500});
    int parent = area;
    // Puts levels - 1 elements between the area and the button, so the area is reached after
    // exactly that many steps up as levels says; with 1 the loop adds none. Their roles cannot be
    // read, and the climb goes on past them.
    for (int i = 1; i < levels; ++i) parent = f.add(std::nullopt, {0, 0, 1, 1}, parent);
    int button = f.add("AXButton", {10, 10, 80, 20}, parent);
    auto snapshot = *f.render(button).snapshot;
    EXPECT_EQ(snapshot.scrollArea.has_value(), levels <= 20);
    EXPECT_FALSE(snapshot.caret);
    EXPECT_FALSE(snapshot.markedText);
  }
}

TEST(FocusRendererTest, FailedReads) {
  Fixture f;
  // Without a readable position there is no snapshot, but there is an update.
  int field = f.add("AXTextField", {0, 0, 100, 20});
  f.tree.node(field).position.reset();
  auto update = f.render(field);
  EXPECT_FALSE(update.snapshot);
  EXPECT_GT(update.timestamp, 10);

  // Without a role: an empty breadcrumb and no caret.
  int nameless = f.add(std::nullopt, {0, 0, 100, 20});
  auto snapshot = *f.render(nameless).snapshot;
  EXPECT_TRUE(snapshot.breadcrumb.empty());
  EXPECT_FALSE(snapshot.caret);

  // The trail holds the container's role, then the item's.
  Fixture g;
  int list = g.add("AXList", {0, 0, 100, 100});
  int row = g.add("AXRow", {0, 0, 100, 10}, list);
  g.tree.node(list).lists[ElementList::selectedChildren] = {row};
  EXPECT_EQ(g.render(list).snapshot->breadcrumb, (std::vector<std::string>{"AXList", "AXRow"}));
}

TEST(FocusRendererTest, WebContentIsLookedThrough) {
  Fixture f;
  int web = f.add("AXWebArea", {0, 0, 800, 600});
  int input = f.add("AXGroup", {10, 10, 200, 20}, web);
  int editable = f.add("AXTextArea", {5, 5, 300, 40}, web);
  // Two hops: from the web area to its active element, and from there to the editable ancestor,
  // which is the element rendered.
  f.tree.node(web).activeElement = input;
  f.tree.node(input).editableAncestor = editable;
  EXPECT_EQ(f.render(web).snapshot->element.role, "AXTextArea");
  // With the last argument false the web area itself is rendered, and a missing bundle identifier
  // stays missing in the snapshot.
  auto plain = f.renderer.render(f.tree.element(web), kPid, std::nullopt, false);
  EXPECT_EQ(plain.snapshot->element.role, "AXWebArea");
  EXPECT_FALSE(plain.snapshot->bundleID);
}

TEST(FocusRendererTest, TwoRendersOfAnUnchangedFieldAreEqualButForTheirTime) {
  Fixture f;
  int field = f.add("AXTextField", {100, 200, 300, 30});
  f.tree.node(field).markedTextBounds = Rect{110, 205, 30, 18};
  auto first = f.render(field);
  auto second = f.render(field);
  // The time is held outside the snapshot, which makes this comparison possible; the tracker
  // publishes nothing for a refresh whose snapshot is the same.
  EXPECT_EQ(first.snapshot, second.snapshot);
  EXPECT_NE(first.timestamp, second.timestamp);
  EXPECT_EQ(first.snapshot->markedText, (MarkedText{{110, 205, 30, 18}}));
}

}  // namespace
}  // namespace tarnwell::focus
