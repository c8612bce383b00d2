// InPlace: turns an in-place Processor into a StreamProcessor that returns each item it is given.
#pragma once

#include <utility>
#include <vector>

#include <graph/NodeConcepts.h>

namespace graph {

template <Processor P>
struct InPlace {
  using Item = typename P::Item;

  P processor;

  std::vector<Item> push(Item item) {
    processor.process(item);
    std::vector<Item> out;
    out.push_back(std::move(item));
    return out;
  }

  std::vector<Item> flush() { return {}; }

  // Present only when the wrapped processor itself fuses.
  InPlace fused(const InPlace& next) const requires Fusible<P> {
    return InPlace{processor.fused(next.processor)};
  }
};

}  // namespace graph
