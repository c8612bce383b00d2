/*
 * Keeps one process-wide table from class and selector to signature, filled by the constructor,
 * then read and changed under one lock.
 */
#include <platform/windows/ViewMethods.h>

namespace platform::windows {

ViewMethods::ViewMethods() {
  // The glass view's subdued look: an integer, 1 or 0.
  methods_[{"WindowGlass", "set_subduedState:"}] = {{"@", ":", "q"}, "v"};
}

ViewMethods& ViewMethods::shared() {
  // Never deleted, so the table can still be used while other static objects are destroyed at
  // exit.
  static ViewMethods* methods = new ViewMethods();
  return *methods;
}

std::optional<MethodSignature> ViewMethods::find(const std::string& className,
                                                 const std::string& selector) const {
  std::lock_guard lock(mutex_);
  auto it = methods_.find({className, selector});
  if (it == methods_.end()) return std::nullopt;
  // Returned as a copy, which stays valid when the entry is replaced after the lock is released.
  return it->second;
}

void ViewMethods::setForTesting(const std::string& className, const std::string& selector,
                                std::optional<MethodSignature> signature) {
  std::lock_guard lock(mutex_);
  if (signature) {
    methods_[{className, selector}] = std::move(*signature);
  } else {
    methods_.erase({className, selector});
  }
}

}  // namespace platform::windows
