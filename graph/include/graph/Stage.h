// Stage: the running form of a graph, holding its nodes' state and its parallels' branches.
#pragma once

#include <utility>
#include <vector>

#include <graph/AnyNode.h>
#include <graph/Graph.h>
#include <graph/GraphError.h>
#include <graph/NodeConcepts.h>
#include <graph/Part.h>
#include <graph/TaskGroup.h>

namespace graph {

// Used by one thread only: the run's driving thread, or a branch's own thread.
template <Join Item>
class Stage {
 public:
  using Kind = typename Graph<Item>::Kind;

  // Takes the graph's nodes over; starts one child thread per branch of each parallel (in part
  // order) inside `group`, before any item is read.
  Stage(Graph<Item> graph, TaskGroup& group) : kind_(graph.kind()) {
    switch (kind_) {
      case Kind::kNode:
        node_.push_back(std::move(graph.anyNode()));
        break;
      case Kind::kSeries:
        for (Graph<Item>& part : graph.parts()) stages_.emplace_back(std::move(part), group);
        break;
      case Kind::kParallel:
        for (Graph<Item>& part : graph.parts()) parts_.emplace_back(std::move(part), group);
        break;
    }
  }

  std::vector<Item> push(Item item) {
    switch (kind_) {
      case Kind::kNode:
        return node_.front().push(std::move(item));
      case Kind::kSeries: {
        std::vector<Item> items;
        items.push_back(std::move(item));
        for (Stage& stage : stages_) items = stage.pushAll(std::move(items));
        return items;
      }
      case Kind::kParallel: {
        if (parts_.empty()) return {};  // only an unfused graph gets here: the item is dropped
        for (size_t i = 0; i + 1 < parts_.size(); ++i) parts_[i].send(item);
        parts_.back().send(std::move(item));
        for (Part<Item>& part : parts_) part.hold();
        return joinHeld(parts_);
      }
    }
    return {};
  }

  std::vector<Item> pushAll(std::vector<Item> items) {
    if (items.size() == 1) return push(std::move(items.front()));
    std::vector<Item> out;
    for (Item& item : items) {
      std::vector<Item> more = push(std::move(item));
      if (out.empty()) {
        out = std::move(more);
      } else {
        for (Item& m : more) out.push_back(std::move(m));
      }
    }
    return out;
  }

  // Ends the stream. In a series each stage's flush output is pushed through the later stages
  // before those are flushed, so nothing a delaying node held back is lost.
  std::vector<Item> flush() {
    switch (kind_) {
      case Kind::kNode:
        return node_.front().flush();
      case Kind::kSeries: {
        std::vector<Item> out;
        for (size_t i = 0; i < stages_.size(); ++i) {
          std::vector<Item> items = stages_[i].flush();
          for (size_t j = i + 1; j < stages_.size(); ++j)
            items = stages_[j].pushAll(std::move(items));
          for (Item& item : items) out.push_back(std::move(item));
        }
        return out;
      }
      case Kind::kParallel: {
        for (Part<Item>& part : parts_) part.finish();
        for (Part<Item>& part : parts_) part.hold();
        std::vector<Item> out = joinHeld(parts_);
        for (Part<Item>& part : parts_) {
          if (!part.held().empty()) throw GraphError::parallelPartsReturnedDifferentCounts();
        }
        return out;
      }
    }
    return {};
  }

 private:
  // Joins the k-th held outputs of all parts into the first part's item, while every part
  // holds one; the surplus stays held.
  static std::vector<Item> joinHeld(std::vector<Part<Item>>& parts) {
    std::vector<Item> out;
    if (parts.empty()) return out;
    for (;;) {
      for (Part<Item>& part : parts) {
        if (part.held().empty()) return out;
      }
      Item accumulator = std::move(parts.front().held().front());
      parts.front().held().pop_front();
      for (size_t i = 1; i < parts.size(); ++i) {
        Item other = std::move(parts[i].held().front());
        parts[i].held().pop_front();
        accumulator.join(other);
      }
      out.push_back(std::move(accumulator));
    }
  }

  Kind kind_;
  std::vector<AnyNode<Item>> node_;  // one node for kNode
  std::vector<Stage> stages_;        // kSeries
  std::vector<Part<Item>> parts_;    // kParallel
};

}  // namespace graph
