// Module registration of the quillon module.
#include <napi.h>

#include "Module.h"

namespace {
Napi::Object init(Napi::Env env, Napi::Object exports) {
  return quillon::moduleExports(env, exports, false);
}
}  // namespace

NODE_API_MODULE(quillon, init)
