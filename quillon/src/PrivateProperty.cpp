#include "PrivateProperty.h"

#include <platform/windows/ViewMethods.h>

namespace quillon {

bool setPrivateProperty(platform::windows::OwnWindows& windows,
                        platform::windows::OwnWindows::WindowId view, const std::string& className,
                        const PrivateProperty<std::int64_t>& property, std::int64_t value) {
  const std::string selector = "set" + property.key + ":";
  auto method = platform::windows::ViewMethods::shared().find(className, selector);
  // The receiver, the selector and the one value.
  if (!method || method->argumentTypes.size() != 3) return false;
  if (!PrivateValue<std::int64_t>::typeEncodings().contains(method->argumentTypes[2])) {
    return false;
  }
  if (method->returnType != "v") return false;
  // Key-value coding: the property takes the key's own name.
  windows.setProperty(view, property.key, static_cast<std::int32_t>(value));
  return true;
}

}  // namespace quillon
