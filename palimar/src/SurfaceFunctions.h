// SurfaceFunctions: the five exports of the addon, as Node-API callbacks.
#pragma once

#include <node_api.h>

namespace palimar {

// Gives the environment its own table of handles; when the environment ends (a worker that
// stops, the main thread at exit) the table goes, and with it every surface its handles held.
napi_status setUpEnvironment(napi_env env);

// lookup(surfaceId: number, key?: string): a handle, or null.
napi_value lookup(napi_env env, napi_callback_info info);
// release(handle: Buffer): undefined.
napi_value release(napi_env env, napi_callback_info info);
// describe(handle: Buffer): {width, height, pixelFormat, surfaceId}.
napi_value describe(napi_env env, napi_callback_info info);
// createGlobalSurface(options): {handle, surfaceId, planes, byteLength}.
napi_value createGlobalSurface(napi_env env, napi_callback_info info);
// writeSurface(handle: Buffer, bytes: ArrayBuffer | ArrayBufferView): undefined.
napi_value writeSurface(napi_env env, napi_callback_info info);

}  // namespace palimar
