/*
 * Checks graphs as values, mostly without pushing items: what fused() flattens, merges or refuses,
 * which parts the builder collects, and that a copied graph has node state of its own. The fusion
 * tests reduce the top level to letters with shape(), then look inside single parts through
 * target<T>() to see which node type and values came out.
 */
#include <gtest/gtest.h>

#include <optional>

#include <graph/Graph.h>
#include <graph/GraphBuilder.h>
#include <graph/InPlace.h>

#include "TestNodes.h"

namespace graph {
namespace {

using testing::Add;
using testing::Negate;
using testing::Offset;
using testing::Scale;
using testing::Value;
using G = Graph<Value>;
using Kind = G::Kind;

// The number doubles as the trace, so a merged node shows which nodes went into it and in what
// order.
G add(int n) { return G::node(Add{n, std::to_string(n)}); }
G scale(int n) { return G::node(Scale{n}); }

// Kinds of the top-level parts of a fused graph, as letters: N node, S series, P parallel.
std::string shape(const G& g) {
  std::string s;
  for (const G& p : g.parts())
    s += p.kind() == Kind::kNode ? 'N' : p.kind() == Kind::kSeries ? 'S' : 'P';
  return s;
}

TEST(GraphFusion, FlattensNestedSeriesAndDropsEmptyOnes) {
  G g = Series(Series(add(1)), scale(2), Series(std::vector<G>{}));
  G f = g.fused();
  ASSERT_EQ(f.kind(), Kind::kSeries);
  EXPECT_EQ(shape(f), "NN");
  EXPECT_NE(f.parts()[0].anyNode().target<Add>(), nullptr);
  EXPECT_NE(f.parts()[1].anyNode().target<Scale>(), nullptr);
  // The original is unchanged.
  EXPECT_EQ(shape(g), "SNS");
}

TEST(GraphFusion, NeighboursOfOneFusibleTypeCollapseFromTheLeft) {
  G f = Series(add(1), Series(add(2), add(3))).fused();
  ASSERT_EQ(shape(f), "N");
  const Add* a = f.parts()[0].anyNode().target<Add>();
  ASSERT_NE(a, nullptr);
  // The sum alone would be 6 in any order; the trace below is what pins the order.
  EXPECT_EQ(a->amount, 6);
  EXPECT_EQ(a->trace, "1+2+3");
}

TEST(GraphFusion, FusionNeverCrossesOrEntersAcrossAParallel) {
  G f = Series(add(1), Parallel(add(2), Series(add(3), add(4))), add(5)).fused();
  // The outer adds share a type, but the parallel between them keeps them from being neighbours.
  ASSERT_EQ(shape(f), "NPN");
  const G& par = f.parts()[1];
  ASSERT_EQ(par.parts().size(), 2u);
  EXPECT_EQ(par.parts()[0].kind(), Kind::kNode);  // a lone node stays a node
  ASSERT_EQ(par.parts()[1].kind(), Kind::kSeries);
  ASSERT_EQ(shape(par.parts()[1]), "N");  // fused inside the branch
  EXPECT_EQ(par.parts()[1].parts()[0].anyNode().target<Add>()->amount, 7);
}

TEST(GraphFusion, DifferentTypesAndNonFusibleProcessorsStayApart) {
  // Merging the adds across the scale would change results: for 1, (1 + 1) * 2 + 3 is 7, but (1 +
  // 4) * 2 is 10.
  EXPECT_EQ(shape(Series(add(1), scale(2), add(3)).fused()), "NNN");
  // Negate has no fused(), so even a pair that cancels out stays as two nodes.
  EXPECT_EQ(shape(Series(G::node(Negate{}), G::node(Negate{})).fused()), "NN");
  G f = Series(G::node(Offset{1}), G::node(Offset{2})).fused();
  ASSERT_EQ(shape(f), "N");
  // An in-place processor is stored inside its InPlace wrapper, so target must name the wrapper
  // type.
  const auto* in = f.parts()[0].anyNode().target<InPlace<Offset>>();
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->processor.by, 3);
}

TEST(GraphFusion, EmptyParallelIsRefusedAtAnyDepth) {
  G deep = Series(add(1), Parallel(Series(Parallel(std::vector<G>{}))));
  try {
    (void)deep.fused();
    FAIL() << "expected parallelNeedsAPart";
  } catch (const GraphError& e) {
    EXPECT_EQ(e, GraphError::parallelNeedsAPart());
  }
  // A parallel of one empty series is fine and stays a parallel.
  G ok = Parallel(Series(std::vector<G>{})).fused();
  EXPECT_EQ(ok.kind(), Kind::kParallel);
  EXPECT_EQ(shape(ok), "S");
  // A series of one entry is not unwrapped.
  EXPECT_EQ(Series(add(1)).fused().kind(), Kind::kSeries);
}

TEST(GraphBuilderTest, OptionalsLoopsAndBranchesYieldTheirParts) {
  using B = GraphBuilder<Value>;
  std::vector<int> none;
  G g = Series([&] {
    std::vector<B::Parts> rounds;
    // With no rounds the array adds no part, nor does the empty optional, leaving scale, negate
    // and add.
    for (int n : none) rounds.push_back(B::buildExpression(Add{n, ""}));
    return B::buildBlock(B::buildExpression(Scale{2}), B::buildOptional(std::nullopt),
                         B::buildArray(std::move(rounds)), B::buildExpression(Negate{}),
                         B::buildEither(B::buildExpression(add(5))));
  });
  ASSERT_EQ(shape(g), "NNN");
  EXPECT_NE(g.parts()[0].anyNode().target<Scale>(), nullptr);
  EXPECT_NE(g.parts()[1].anyNode().target<InPlace<Negate>>(), nullptr);
  EXPECT_NE(g.parts()[2].anyNode().target<Add>(), nullptr);
}

TEST(GraphBuilderTest, ABlockErrorPassesOutUnchanged) {
  // The explicit return type is needed: a body that only throws would otherwise deduce void.
  EXPECT_THROW(Parallel([]() -> std::vector<G> { throw std::runtime_error("no"); }),
               std::runtime_error);
}

TEST(InPlaceTest, ReturnsTheProcessedItemAndFlushesNothing) {
  InPlace<Offset> node{Offset{4}};
  std::vector<Value> out = node.push(Value{1});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].v, 5);
  EXPECT_TRUE(node.flush().empty());
}

TEST(GraphValue, CopyingAGraphCopiesItsNodes) {
  G a = G::node(testing::Delay{1, {}});
  G b = a;
  (void)a.anyNode().push(Value{1});
  // A delay of 1 keeps the first item, while b, copied before the push, must still hold none.
  EXPECT_EQ(a.anyNode().target<testing::Delay>()->held.size(), 1u);
  EXPECT_EQ(b.anyNode().target<testing::Delay>()->held.size(), 0u);
}

}  // namespace
}  // namespace graph
