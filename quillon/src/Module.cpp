#include "Module.h"

#include <memory>

#include <native_bridge/GroupRegistry.h>
#include <native_bridge_node/NodeExports.h>

#include "Images.h"
#include "Windows.h"

namespace quillon {

Napi::Object moduleExports(Napi::Env env, Napi::Object exports, bool testHooks) {
  // One registry for every environment that loads the module; it never changes.
  static const auto registry = std::make_shared<const native_bridge::GroupRegistry>(
      native_bridge::exposedGroups<Windows, Images>());
  return native_bridge_node::nodeExports(env, exports, registry, {.testHooks = testHooks});
}

}  // namespace quillon
