// ViewMethods: the setters each view class answers to, with the type codes of their arguments and
// result: what would otherwise be asked of the object runtime.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::windows {

// One method: its argument type codes, the receiver ("@") and the selector (":") first, and its
// result's type code ("v" for none).
struct MethodSignature {
  std::vector<std::string> argumentTypes;
  std::string returnType;
};

// Threads: any; one lock guards the table.
//
//   auto setter = ViewMethods::shared().find("WindowGlass", "set_subduedState:");
//   // {{"@", ":", "q"}, "v"}
class ViewMethods {
 public:
  static ViewMethods& shared();

  std::optional<MethodSignature> find(const std::string& className,
                                      const std::string& selector) const;
  // For tests: replaces (or with none removes) one entry.
  void setForTesting(const std::string& className, const std::string& selector,
                     std::optional<MethodSignature> signature);

 private:
  ViewMethods();
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, MethodSignature> methods_;  // guarded by mutex_
};

}  // namespace platform::windows
