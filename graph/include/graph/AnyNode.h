// AnyNode: a graph's node held type-erased, by value, with a test for fusing two nodes.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <typeinfo>
#include <utility>
#include <vector>

#include <graph/NodeConcepts.h>

namespace graph {

// Owns one StreamProcessor of any concrete type with item type `Item`. Copying copies the
// node. Not safe for concurrent use; the runtime hands each node to exactly one thread.
template <class Item>
class AnyNode {
 public:
  // (An AnyNode itself is ruled out first, so copying one never asks whether AnyNode is a
  // StreamProcessor, a question that would depend on its own answer.)
  template <class S>
  requires(!std::same_as<S, AnyNode> && StreamProcessorOf<S, Item>) explicit AnyNode(S node)
      : self_(std::make_unique<Model<S>>(std::move(node))) {}

  AnyNode(const AnyNode& other) : self_(other.self_->clone()) {}
  AnyNode(AnyNode&&) noexcept = default;
  AnyNode& operator=(const AnyNode& other) {
    if (this != &other) self_ = other.self_->clone();
    return *this;
  }
  AnyNode& operator=(AnyNode&&) noexcept = default;

  std::vector<Item> push(Item item) { return self_->push(std::move(item)); }
  std::vector<Item> flush() { return self_->flush(); }

  // The concrete type of the held node.
  const std::type_info& type() const noexcept { return self_->type(); }

  // The held node when it is an S, else null. Valid while this AnyNode lives unchanged.
  template <class S>
  const S* target() const noexcept {
    if (type() != typeid(S)) return nullptr;
    return &static_cast<const Model<S>*>(self_.get())->node;
  }

  // This node fused with `next`: present only when both hold exactly the same concrete type
  // and that type is Fusible.
  std::optional<AnyNode> fusedWith(const AnyNode& next) const {
    std::unique_ptr<Concept> fused = self_->fusedWith(*next.self_);
    if (!fused) return std::nullopt;
    return AnyNode(std::move(fused));
  }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual std::unique_ptr<Concept> clone() const = 0;
    virtual std::vector<Item> push(Item item) = 0;
    virtual std::vector<Item> flush() = 0;
    virtual const std::type_info& type() const noexcept = 0;
    virtual std::unique_ptr<Concept> fusedWith(const Concept& next) const = 0;
  };

  template <class S>
  struct Model final : Concept {
    explicit Model(S n) : node(std::move(n)) {}
    std::unique_ptr<Concept> clone() const override { return std::make_unique<Model>(node); }
    std::vector<Item> push(Item item) override { return node.push(std::move(item)); }
    std::vector<Item> flush() override { return node.flush(); }
    const std::type_info& type() const noexcept override { return typeid(S); }
    std::unique_ptr<Concept> fusedWith(const Concept& next) const override {
      if constexpr (Fusible<S>) {
        if (next.type() != typeid(S)) return nullptr;
        return std::make_unique<Model>(node.fused(static_cast<const Model&>(next).node));
      } else {
        (void)next;
        return nullptr;
      }
    }
    S node;
  };

  explicit AnyNode(std::unique_ptr<Concept> self) : self_(std::move(self)) {}

  std::unique_ptr<Concept> self_;  // never null
};

}  // namespace graph
