// Graph: a streaming computation as a tree of nodes in series and in parallel; and its fusion.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <graph/AnyNode.h>
#include <graph/GraphError.h>
#include <graph/InPlace.h>
#include <graph/NodeConcepts.h>

namespace graph {

// A plain value: copying a graph copies the nodes it holds. Nodes change state only while the
// graph is being run (see Run.h). Constructors check nothing; fused() refuses what cannot run.
template <class Item>
class Graph {
 public:
  enum class Kind {
    kNode = 1,  // a single processing step
    kSeries,    // each item passes through the parts one after another
    kParallel,  // every item goes to every part; the k-th outputs are joined
  };

  // A node holding a StreamProcessor unchanged.
  template <StreamProcessorOf<Item> S>
  static Graph node(S processor) {
    return Graph(AnyNode<Item>(std::move(processor)));
  }

  // A node holding an in-place Processor, wrapped in InPlace.
  template <ProcessorOf<Item> P>
  requires(!StreamProcessor<P>) static Graph node(P processor) {
    return Graph(AnyNode<Item>(InPlace<P>{std::move(processor)}));
  }

  static Graph node(AnyNode<Item> node) { return Graph(std::move(node)); }
  static Graph series(std::vector<Graph> parts) { return Graph(Kind::kSeries, std::move(parts)); }
  static Graph parallel(std::vector<Graph> parts) {
    return Graph(Kind::kParallel, std::move(parts));
  }

  Kind kind() const noexcept { return kind_; }
  // REQUIRES: kind() == kNode.
  const AnyNode<Item>& anyNode() const {
    assert(node_);
    return *node_;
  }
  AnyNode<Item>& anyNode() {
    assert(node_);
    return *node_;
  }
  // The parts of a series or parallel; empty for a node.
  const std::vector<Graph>& parts() const noexcept { return parts_; }
  std::vector<Graph>& parts() noexcept { return parts_; }

  // A new graph with the same behaviour: nested series flattened, neighbouring nodes of one
  // Fusible type merged (from the left), parallels fused part by part. Throws
  // GraphError::parallelNeedsAPart for an empty parallel at any depth. Never changes *this.
  Graph fused() const {
    switch (kind_) {
      case Kind::kNode:
        return *this;
      case Kind::kParallel: {
        if (parts_.empty()) throw GraphError::parallelNeedsAPart();
        std::vector<Graph> fusedParts;
        fusedParts.reserve(parts_.size());
        for (const Graph& part : parts_) fusedParts.push_back(part.fused());
        return parallel(std::move(fusedParts));
      }
      case Kind::kSeries: {
        std::vector<Graph> flat;
        for (const Graph& part : parts_) {
          Graph f = part.fused();
          if (f.kind_ == Kind::kSeries) {
            for (Graph& inner : f.parts_) flat.push_back(std::move(inner));
          } else {
            flat.push_back(std::move(f));
          }
        }
        std::vector<Graph> merged;
        for (Graph& entry : flat) {
          if (!merged.empty() && merged.back().kind_ == Kind::kNode && entry.kind_ == Kind::kNode) {
            if (auto both = merged.back().node_->fusedWith(*entry.node_)) {
              merged.back() = Graph(std::move(*both));
              continue;
            }
          }
          merged.push_back(std::move(entry));
        }
        return series(std::move(merged));
      }
    }
    return *this;
  }

 private:
  explicit Graph(AnyNode<Item> node) : kind_(Kind::kNode), node_(std::move(node)) {}
  Graph(Kind kind, std::vector<Graph> parts) : kind_(kind), parts_(std::move(parts)) {}

  Kind kind_;
  std::optional<AnyNode<Item>> node_;  // present exactly for kNode
  std::vector<Graph> parts_;
};

template <class T>
struct IsGraph : std::false_type {};
template <class Item>
struct IsGraph<Graph<Item>> : std::true_type {};

// A series of the given parts.
template <class Item>
Graph<Item> Series(std::vector<Graph<Item>> parts) {
  return Graph<Item>::series(std::move(parts));
}

template <class Item, class... Rest>
requires(std::same_as<Rest, Graph<Item>>&&...) Graph<Item> Series(Graph<Item> first, Rest... rest) {
  std::vector<Graph<Item>> parts;
  parts.push_back(std::move(first));
  (parts.push_back(std::move(rest)), ...);
  return Graph<Item>::series(std::move(parts));
}

// A series of the parts a builder block returns (see GraphBuilder); its errors pass out as is.
template <class Block>
requires std::invocable<Block&> && requires(std::invoke_result_t<Block&> r) {
  typename decltype(r)::value_type;
} && IsGraph<typename std::invoke_result_t<Block&>::value_type>::value auto Series(Block&& block) {
  return std::invoke_result_t<Block&>::value_type::series(block());
}

// A parallel of the given parts.
template <class Item>
Graph<Item> Parallel(std::vector<Graph<Item>> parts) {
  return Graph<Item>::parallel(std::move(parts));
}

template <class Item, class... Rest>
requires(std::same_as<Rest, Graph<Item>>&&...) Graph<Item> Parallel(Graph<Item> first,
                                                                    Rest... rest) {
  std::vector<Graph<Item>> parts;
  parts.push_back(std::move(first));
  (parts.push_back(std::move(rest)), ...);
  return Graph<Item>::parallel(std::move(parts));
}

template <class Block>
requires std::invocable<Block&> && requires(std::invoke_result_t<Block&> r) {
  typename decltype(r)::value_type;
} && IsGraph<typename std::invoke_result_t<Block&>::value_type>::value auto Parallel(
    Block&& block) {
  return std::invoke_result_t<Block&>::value_type::parallel(block());
}

}  // namespace graph
