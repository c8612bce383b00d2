// ArrayStream: a list read as a sequence of items, the input of the list form of a run.
#pragma once

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace graph {

template <class Element>
class ArrayStream {
 public:
  explicit ArrayStream(std::vector<Element> elements) : rest_(std::move(elements)) {
    std::reverse(rest_.begin(), rest_.end());
  }

  // The elements in the list's order, then nullopt. Never fails.
  std::optional<Element> next() {
    if (rest_.empty()) return std::nullopt;
    Element e = std::move(rest_.back());
    rest_.pop_back();
    return e;
  }

 private:
  std::vector<Element> rest_;  // not yet delivered, in reverse order
};

}  // namespace graph
