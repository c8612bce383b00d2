// The four interfaces a node or item type can meet: StreamProcessor, Processor, Fusible, Join.
#pragma once

#include <concepts>
#include <type_traits>
#include <vector>

namespace graph {

// A graph node. `push` takes one input item over and returns zero or more outputs; `flush` is
// called once after the last push and returns what is still held back. Calls on one node never
// overlap and arrive in stream order; a node may delay output, but its push results followed by
// its flush result, concatenated, form its output stream. After flush the node is not called
// again. Either may throw: the error ends the whole run. A node is a copyable value: copying a
// graph copies its nodes.
template <class S>
concept StreamProcessor = std::copy_constructible<S> && requires(S& s, typename S::Item item) {
  { s.push(std::move(item)) } -> std::same_as<std::vector<typename S::Item>>;
  { s.flush() } -> std::same_as<std::vector<typename S::Item>>;
};

template <class S, class Item>
concept StreamProcessorOf = StreamProcessor<S> && std::same_as<typename S::Item, Item>;

// A node that changes each item in place and neither delays nor drops items.
template <class P>
concept Processor = std::copy_constructible<P> && requires(P& p, typename P::Item& item) {
  p.process(item);
};

template <class P, class Item>
concept ProcessorOf = Processor<P> && std::same_as<typename P::Item, Item>;

// A type whose neighbouring nodes merge before a run: a.fused(b) does a's work, then b's.
template <class T>
concept Fusible = requires(const T& a, const T& b) {
  { a.fused(b) } -> std::same_as<T>;
};

// An item type whose values merge: a.join(b) folds b into a, and may throw.
template <class T>
concept Join = std::copy_constructible<T> && requires(T& a, const T& b) {
  a.join(b);
};

}  // namespace graph
