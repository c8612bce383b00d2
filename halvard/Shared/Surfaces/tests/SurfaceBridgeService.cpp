// surface_bridge_service: a bridge service whose one group opens surface handles, so that a
// second process can check what a handle names over the real call path.
//
//   surface_bridge_service call surfaceTests.open '[["$$tellaric:SurfaceHandle", {...}]]'
//
// prints {"surfaceId", "key", "widthPx", "heightPx", "hash"} (hash: 16 hexadecimal digits of the
// pixel content hash) or the call's error line.
#include <cinttypes>
#include <cstdio>

#include <native_bridge/ArgumentsContainer.h>
#include <native_bridge/GroupDescriptor.h>
#include <native_bridge/JSRepresentable.h>
#include <native_bridge/NativeBridgeService.h>
#include <native_bridge/PreparedCall.h>
#include <native_bridge/ResultEncoder.h>

#include <halvard/surfaces/PixelContentHash.h>
#include <halvard/surfaces/SurfaceHandle.h>

namespace {

using namespace native_bridge;
using halvard::surfaces::PixelContentHash;
using halvard::surfaces::SurfaceHandle;

// The result of the one method. Its field names appear both in jsType() and in encode() below, and
// the two lists must agree, or callers would be told of a shape they do not receive.
struct OpenedSurface {
  static JSType jsType() {
    return JSType::named("OpenedSurface", [] {
      return JSTypeDefinition::structure({"OpenedSurface",
                                          std::nullopt,
                                          {{"surfaceId", JSType::number(), std::nullopt},
                                           {"key", JSType::string(), std::nullopt},
                                           {"widthPx", JSType::number(), std::nullopt},
                                           {"heightPx", JSType::number(), std::nullopt},
                                           {"hash", JSType::string(), std::nullopt}}});
    });
  }
  std::uint32_t surfaceId = 0;
  std::string key;
  std::int64_t widthPx = 0;
  std::int64_t heightPx = 0;
  // Sent as text because a JavaScript number holds integers exactly only up to 2^53, and the hash
  // uses all 64 bits.
  std::string hash;
};

// Writes a plain object. SurfaceHandle, by contrast, is written through an instance container that
// tags it with its type.
void encode(platform::json::Encoder& encoder, const OpenedSurface& opened) {
  auto c = encoder.container();
  c.encode("surfaceId", opened.surfaceId);
  c.encode("key", opened.key);
  c.encode("widthPx", opened.widthPx);
  c.encode("heightPx", opened.heightPx);
  c.encode("hash", opened.hash);
}

struct SurfaceTests {
  static const GroupDescriptor& exposedGroup() {
    // Static, so the returned reference stays valid until the process ends.
    static const GroupDescriptor group{
        "surfaceTests",
        "Opens surface handles for the surface tests.",
        GroupIsolation::kShared,
        {MethodDescriptor{.name = "open",
                          .kind = MethodKind::kMethod,
                          .documentation = std::nullopt,
                          .parameters = {{"handle", jsTypeOf<SurfaceHandle>(), false}},
                          .result = OpenedSurface::jsType(),
                          .isThrowing = true,
                          .prepare = [](ArgumentsContainer& args) {
                            // Decoding the argument already opens the surface, so a handle whose
                            // surface is gone, or whose id names another one, fails here, before
                            // there is a call to run.
                            auto handle = args.next<SurfaceHandle>();
                            // The handle is captured by value: the prepared call runs after this
                            // function has returned, and its copy still holds the surface to be
                            // hashed.
                            return PreparedCall::method([handle](const ResultEncoder& out) {
                              // Sixteen digits and the terminator. The width in the format keeps
                              // leading zeros, so 0x07DC4929FFD0005F prints as "07dc4929ffd0005f"
                              // and not one digit short.
                              char hash[17];
                              std::snprintf(hash, sizeof hash, "%016" PRIx64,
                                            PixelContentHash::of(*handle.surface));
                              return out.encode(OpenedSurface{handle.surfaceId, handle.key,
                                                              handle.widthPx, handle.heightPx,
                                                              hash});
                            });
                          }}}};
    return group;
  }
};

}  // namespace

// Hands the command line to the bridge, with this group as the only one exposed.
int main(int argc, char** argv) {
  NativeBridgeService::main(argc, argv, exposedGroups<SurfaceTests>());
}
