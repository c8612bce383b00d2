// GraphBuilder: composes the part lists of Series and Parallel blocks declaratively in code.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <graph/Graph.h>

namespace graph {

// Stateless; every operation returns a list of parts. A block ends with the list it returns:
//
//   using B = GraphBuilder<PCMBuffer>;
//   auto chain = Series([&] {
//     return B::buildBlock(B::buildExpression(Normalize{...}),
//                          B::buildOptional(withLeveler ? std::optional(B::buildExpression(lev))
//                                                       : std::nullopt));
//   });
template <class Item>
struct GraphBuilder {
  using Parts = std::vector<Graph<Item>>;

  // One part: a node of the processor (wrapped in InPlace), of the stream processor, or the
  // graph itself (a nested series is not flattened here; fusion does that).
  template <class T>
  static Parts buildExpression(T value) {
    Parts parts;
    if constexpr (std::same_as<T, Graph<Item>>) {
      parts.push_back(std::move(value));
    } else {
      parts.push_back(Graph<Item>::node(std::move(value)));
    }
    return parts;
  }

  // The concatenation of the lists, in order.
  template <class... Lists>
  requires(std::same_as<Lists, Parts>&&...) static Parts buildBlock(Lists... lists) {
    Parts parts;
    (append(parts, std::move(lists)), ...);
    return parts;
  }

  // A loop: the lists of all rounds, in order.
  static Parts buildArray(std::vector<Parts> rounds) {
    Parts parts;
    for (Parts& round : rounds) append(parts, std::move(round));
    return parts;
  }

  // The list when present, else no parts.
  static Parts buildOptional(std::optional<Parts> list) {
    return list ? std::move(*list) : Parts{};
  }

  // The chosen branch of an if/else, unchanged.
  static Parts buildEither(Parts chosen) { return chosen; }

 private:
  static void append(Parts& parts, Parts more) {
    for (Graph<Item>& g : more) parts.push_back(std::move(g));
  }
};

}  // namespace graph
