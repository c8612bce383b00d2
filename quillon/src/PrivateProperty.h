// PrivateProperty: a view's property set by key, only when its class has a setter of the right
// signature.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include <platform/windows/OwnWindows.h>

namespace quillon {

// A value that may be set that way: the type codes its setter's argument may have.
template <class T>
struct PrivateValue;
template <>
struct PrivateValue<std::int64_t> {
  static const std::set<std::string>& typeEncodings() {
    static const std::set<std::string> codes{"q"};  // a 64-bit signed integer
    return codes;
  }
};

// One private property of the views of one class, by its key ("_subduedState").
template <class Value>
struct PrivateProperty {
  std::string key;
};

// Sets `property` of `view` (of class `className`) to `value` when the class answers to
// "set<key>:" with exactly one argument of one of the value's type codes and no result;
// otherwise does nothing. REQUIRES: the main actor.
bool setPrivateProperty(platform::windows::OwnWindows& windows,
                        platform::windows::OwnWindows::WindowId view, const std::string& className,
                        const PrivateProperty<std::int64_t>& property, std::int64_t value);

}  // namespace quillon
