// Module registration of the palimar addon: five functions on the exports object.
#include <node_api.h>

#include "SurfaceFunctions.h"

namespace {

napi_value init(napi_env env, napi_value exports) {
  if (palimar::setUpEnvironment(env) != napi_ok) {
    napi_throw_error(env, nullptr, "palimar: the addon could not be set up");
    return nullptr;
  }
  const napi_property_descriptor functions[] = {
      {"lookup", nullptr, palimar::lookup, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"release", nullptr, palimar::release, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"describe", nullptr, palimar::describe, nullptr, nullptr, nullptr, napi_default, nullptr},
      {"createGlobalSurface", nullptr, palimar::createGlobalSurface, nullptr, nullptr, nullptr,
       napi_default, nullptr},
      {"writeSurface", nullptr, palimar::writeSurface, nullptr, nullptr, nullptr, napi_default,
       nullptr},
  };
  if (napi_define_properties(env, exports, sizeof functions / sizeof functions[0], functions) !=
      napi_ok) {
    return nullptr;
  }
  return exports;
}

}  // namespace

NAPI_MODULE(NODE_GYP_MODULE_NAME, init)
