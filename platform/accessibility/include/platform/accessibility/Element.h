// Element: a handle on one element of an application's accessibility tree (an application, a
// window, a control, a row), as a tree hands it out.
#pragma once

#include <memory>

namespace platform::accessibility {

// A value: copies refer to the same element. Two handles are equal when they name the same
// element of the same tree. An empty handle names nothing and is only equal to another empty one.
class Element {
 public:
  // What a tree keeps behind a handle.
  class Node {
   public:
    virtual ~Node() = default;
    virtual bool sameAs(const Node& other) const = 0;
  };

  Element() = default;
  explicit Element(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  explicit operator bool() const { return node_ != nullptr; }
  const Node* node() const { return node_.get(); }

  friend bool operator==(const Element& a, const Element& b) {
    if (!a.node_ || !b.node_) return !a.node_ && !b.node_;
    return a.node_ == b.node_ || a.node_->sameAs(*b.node_);
  }

 private:
  std::shared_ptr<const Node> node_;
};

}  // namespace platform::accessibility
