// The run operations: a graph pushed over a sequence of items, its outputs handed to the caller.
#pragma once

#include <stop_token>
#include <utility>
#include <vector>

#include <graph/ArrayStream.h>
#include <graph/CancellationError.h>
#include <graph/Graph.h>
#include <graph/ItemSequence.h>
#include <graph/NodeConcepts.h>
#include <graph/Stage.h>
#include <graph/TaskGroup.h>
#include <platform/concurrency/CurrentTask.h>

namespace graph {

// The run itself, over a graph that has already been fused (it does not fuse). The calling
// thread drives: for each item it tests `stop`, pushes the item through the stage and calls
// `report` with the outputs (also when there are none); at the end it flushes and reports the
// flush outputs. Each parallel branch runs on a child thread in lockstep: item n reaches every
// branch, and every branch's batch for it is back, before item n+1 is read. Any error (the
// sequence, a node, a branch, a join, the report, cancellation) cancels every child, waits for
// all of them, then passes out. Cancellation ends the run with CancellationError. The forms
// without a stop token take the calling platform task's, so cancelling that task cancels the run.
template <Join Item, ItemSequence<Item> Sequence, class Report>
void runOver(Graph<Item> graph, Sequence& input, Report&& report, std::stop_token stop) {
  TaskGroup group(stop);
  try {
    Stage<Item> stage(std::move(graph), group);
    for (;;) {
      std::optional<Item> item = input.next();
      if (!item) {
        checkCancellation(stop);
        report(stage.flush());
        break;
      }
      checkCancellation(stop);
      report(stage.push(std::move(*item)));
    }
  } catch (...) {
    group.cancelAll();
    group.waitAll();
    throw;
  }
  group.waitAll();
}

// Cancelled with the calling platform task (never, outside a task).
template <Join Item, ItemSequence<Item> Sequence, class Report>
void runOver(Graph<Item> graph, Sequence& input, Report&& report) {
  runOver(std::move(graph), input, std::forward<Report>(report),
          platform::concurrency::currentStopToken());
}

// Fuses the graph and runs it over the list; returns every output in order.
template <Join Item>
std::vector<Item> run(const Graph<Item>& graph, std::vector<Item> items,
                      std::stop_token stop = platform::concurrency::currentStopToken()) {
  Graph<Item> fused = graph.fused();
  ArrayStream<Item> stream(std::move(items));
  std::vector<Item> out;
  runOver(
      std::move(fused), stream,
      [&out](std::vector<Item> batch) {
        for (Item& item : batch) out.push_back(std::move(item));
      },
      std::move(stop));
  return out;
}

// Fuses the graph and runs it over the sequence, calling `body` with each output item in order.
template <Join Item, ItemSequence<Item> Sequence, class Body>
void run(const Graph<Item>& graph, Sequence& input, Body&& body,
         std::stop_token stop = platform::concurrency::currentStopToken()) {
  Graph<Item> fused = graph.fused();
  runOver(
      std::move(fused), input,
      [&body](std::vector<Item> batch) {
        for (Item& item : batch) body(std::move(item));
      },
      std::move(stop));
}

}  // namespace graph
