// Closure: a box that lets a callback travel through a C-style callback's opaque context
// pointer.
//
//   auto box = std::make_unique<Closure<int>>([](int value) { ... });
//   registerCallback(&trampoline, box->pointer());  // keep `box` alive while it can fire
//   static void trampoline(void* context, int value) { Closure<int>::invoke(context, value); }
//
// Closure<> (Closure<void>) holds a handler without argument.
#pragma once

#include <functional>
#include <stdexcept>
#include <utility>

namespace strovel {

template <class Arg = void>
class Closure {
 public:
  struct Object {
    std::function<void(Arg)> invoke;
  };

  // Throws std::invalid_argument for an empty handler.
  explicit Closure(std::function<void(Arg)> handler) : object_{std::move(handler)} {
    if (!object_.invoke) throw std::invalid_argument("Closure needs a handler");
  }
  // The pointer handed out must stay valid as long as the box lives: the box never moves.
  Closure(const Closure&) = delete;
  Closure& operator=(const Closure&) = delete;

  const Object& object() const { return object_; }
  // The address of object(), fixed for the box's lifetime.
  void* pointer() { return &object_; }

  // Calls the handler of the Object at `context` with `arg`; does nothing for a null context.
  static void invoke(void* context, Arg arg) {
    if (context == nullptr) return;
    static_cast<Object*>(context)->invoke(std::forward<Arg>(arg));
  }

 private:
  Object object_;
};

template <>
class Closure<void> {
 public:
  struct Object {
    std::function<void()> invoke;
  };

  // Throws std::invalid_argument for an empty handler.
  explicit Closure(std::function<void()> handler) : object_{std::move(handler)} {
    if (!object_.invoke) throw std::invalid_argument("Closure needs a handler");
  }
  Closure(const Closure&) = delete;
  Closure& operator=(const Closure&) = delete;

  const Object& object() const { return object_; }
  void* pointer() { return &object_; }

  // Calls the handler of the Object at `context`; does nothing for a null context.
  static void invoke(void* context) {
    if (context == nullptr) return;
    static_cast<Object*>(context)->invoke();
  }

 private:
  Object object_;
};

}  // namespace strovel
