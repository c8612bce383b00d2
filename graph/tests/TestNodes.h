// Small node and item types shared by the graph tests.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include <graph/NodeConcepts.h>

namespace graph::testing {

// An item that joins by summing, and remembers how many values were joined into it.
struct Value {
  int v = 0;
  int joined = 1;
  void join(const Value& other) {
    v += other.v;
    joined += other.joined;
  }
  friend bool operator==(const Value&, const Value&) = default;
};

inline std::vector<Value> values(std::initializer_list<int> vs) {
  std::vector<Value> out;
  for (int v : vs) out.push_back(Value{v});
  return out;
}

inline std::vector<int> ints(const std::vector<Value>& vs) {
  std::vector<int> out;
  for (const Value& v : vs) out.push_back(v.v);
  return out;
}

// A fusible stream processor: adds `amount`; `trace` records how fusion built it.
struct Add {
  using Item = Value;
  int amount = 0;
  std::string trace;
  std::vector<Value> push(Value x) {
    x.v += amount;
    return {x};
  }
  std::vector<Value> flush() { return {}; }
  Add fused(const Add& next) const { return Add{amount + next.amount, trace + "+" + next.trace}; }
};

// A stream processor that does not fuse.
struct Scale {
  using Item = Value;
  int factor = 1;
  std::vector<Value> push(Value x) {
    x.v *= factor;
    return {x};
  }
  std::vector<Value> flush() { return {}; }
};

// In-place processors, one fusible and one not.
struct Negate {
  using Item = Value;
  void process(Value& x) { x.v = -x.v; }
};
struct Offset {
  using Item = Value;
  int by = 0;
  void process(Value& x) { x.v += by; }
  Offset fused(const Offset& next) const { return Offset{by + next.by}; }
};

// Holds back the first `delay` items and releases them at the flush, in order.
struct Delay {
  using Item = Value;
  size_t delay = 0;
  std::vector<Value> held;
  std::vector<Value> push(Value x) {
    held.push_back(x);
    if (held.size() <= delay) return {};
    Value out = held.front();
    held.erase(held.begin());
    return {out};
  }
  std::vector<Value> flush() {
    std::vector<Value> out = std::move(held);
    held.clear();
    return out;
  }
};

}  // namespace graph::testing
