// ItemSequence: what a run reads its items from: next() gives the next item, or nullopt at the end.
#pragma once

#include <concepts>
#include <optional>

namespace graph {

// next() may block and may throw; an error ends the run that reads it.
template <class S, class Item>
concept ItemSequence = requires(S& s) {
  { s.next() } -> std::same_as<std::optional<Item>>;
};

}  // namespace graph
