// SurfaceHandle: names one shared surface across processes by its id, key and size.
//
// An id alone can name another surface once the first is gone, so a handle also carries the key
// stored on the surface under "SurfaceHandleKey" and its size; opening a handle succeeds only
// while the surface under the id still has both. On the bridge it is the instance value
//   ["$$tellaric:SurfaceHandle", {"surfaceId": 7, "key": "…", "widthPx": 64, "heightPx": 32}]
// and decoding it opens and checks the surface:
//
//   auto handle = args.next<SurfaceHandle>();   // throws SurfaceHandleError when stale
//   const Surface& surface = *handle.surface;    // held while any copy of the handle lives
//
// A value type; copies share the one surface reference and may move between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <platform/surface/Surface.h>

namespace halvard::surfaces {

struct SurfaceHandle {
  static constexpr std::string_view kClassName = "SurfaceHandle";
  // The surface property that holds the key.
  static constexpr std::string_view kKeyProperty = "SurfaceHandleKey";

  std::uint32_t surfaceId = 0;
  std::string key;
  std::int64_t widthPx = 0;
  std::int64_t heightPx = 0;
  // Absent only in a default-constructed handle (the decoder's starting value).
  std::optional<platform::surface::Surface> surface;

  SurfaceHandle() = default;

  // A handle for a surface of this process. A surface without a key gets a new
  // "<pid>-<UUID>" key first; an existing key is kept, so every handle of one surface shares it.
  // Never fails, except for a surface whose property table is full (SurfaceError).
  explicit SurfaceHandle(platform::surface::Surface surface);

  // Looks `surfaceId` up and accepts the surface only if it carries `key` and is
  // `widthPx` x `heightPx`. Throws SurfaceHandleError:
  //   "Surface <id> (<key>) is gone, or not global"
  //   "Surface <id> is no longer <key> <width>×<height>: its ID now names another surface"
  // with the numbers and key as given here.
  static SurfaceHandle open(std::uint32_t surfaceId, std::string key, std::int64_t widthPx,
                            std::int64_t heightPx);
};

// A key "<pid>-<UUID>": the process id in decimal and a fresh random UUID in upper case.
std::string makeSurfaceHandleKey();

// The instance value. Decoding reads the four fields (a missing or mistyped one fails as the
// decoder reports it, without looking at any surface), then opens the handle as open() does.
void decode(const platform::json::Decoder& decoder, SurfaceHandle& out);
void encode(platform::json::Encoder& encoder, const SurfaceHandle& handle);

}  // namespace halvard::surfaces
