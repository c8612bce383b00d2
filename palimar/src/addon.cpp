// Module registration of the palimar addon.
#include <node_api.h>

namespace {
napi_value init(napi_env /*env*/, napi_value exports) { return exports; }
}  // namespace

NAPI_MODULE(NODE_GYP_MODULE_NAME, init)
