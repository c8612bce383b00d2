// The quillon module's exports: the in-process bridge over its groups, windows then images.
#pragma once

#include <napi.h>

namespace quillon {

Napi::Object moduleExports(Napi::Env env, Napi::Object exports, bool testHooks);

}  // namespace quillon
