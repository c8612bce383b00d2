// Part: one branch of a running parallel: its input stream, its output stream and what it holds.
#pragma once

#include <deque>
#include <memory>
#include <stop_token>
#include <utility>
#include <vector>

#include <graph/CancellationError.h>
#include <graph/Channel.h>
#include <graph/Graph.h>
#include <graph/ItemSequence.h>
#include <graph/NodeConcepts.h>
#include <graph/TaskGroup.h>

namespace graph {

template <Join Item, ItemSequence<Item> Sequence, class Report>
void runOver(Graph<Item> graph, Sequence& input, Report&& report, std::stop_token stop);

// The branch's graph runs on a child thread of the group. The driving thread alone calls
// send, finish, hold and touches held; the two channels are all the threads share.
template <Join Item>
class Part {
 public:
  Part(Graph<Item> graph, TaskGroup& group)
      : sender_(std::make_shared<Channel<Item>>()),
        results_(std::make_shared<Channel<std::vector<Item>>>()) {
    group.add([graph = std::move(graph), input = sender_,
               results = results_](std::stop_token stop) mutable {
      try {
        ChannelSequence<Item> items(input, stop);
        runOver(
            std::move(graph), items,
            [&results](std::vector<Item> batch) { results->send(std::move(batch)); }, stop);
        results->finish();
      } catch (...) {
        results->finish(std::current_exception());
      }
    });
  }

  // Hands one item to the branch; never waits.
  void send(Item item) { sender_->send(std::move(item)); }

  // Ends the branch's input: the branch then flushes its graph and delivers the flush batch.
  void finish() { sender_->finish(); }

  // Waits for the branch's next batch and appends it to held(). Rethrows the branch's error;
  // throws CancellationError when the branch ended without a batch.
  void hold() {
    std::optional<std::vector<Item>> batch = results_->next();
    if (!batch) throw CancellationError();
    for (Item& item : *batch) held_.push_back(std::move(item));
  }

  std::deque<Item>& held() noexcept { return held_; }

 private:
  std::shared_ptr<Channel<Item>> sender_;
  std::shared_ptr<Channel<std::vector<Item>>> results_;
  std::deque<Item> held_;  // received from the branch and not yet joined
};

}  // namespace graph
