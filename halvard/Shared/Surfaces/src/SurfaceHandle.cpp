/*
 * Names a surface by id, key and size so that it can be found again from JSON. Building a handle
 * from a surface stores a key in the surface's properties; encoding writes the four values and no
 * pixels; decoding reads them and calls open(), which looks the id up and compares key and size.
 * The key is needed because an id can come to name another surface.
 */
#include <halvard/surfaces/SurfaceHandle.h>

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include <native_bridge/TaggedValue.h>

#include <halvard/surfaces/SurfaceHandleError.h>

namespace halvard::surfaces {

using platform::surface::Surface;

std::string makeSurfaceHandleKey() {
  unsigned char bits[16];
  std::size_t filled = 0;
  while (filled < sizeof bits) {
    // getrandom may return fewer bytes than asked, so the loop asks for the rest. Interruption
    // retries; any other error throws, and no key is made from partly filled bits.
    ssize_t n = getrandom(bits + filled, sizeof bits - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    filled += static_cast<std::size_t>(n);
  }
  // Only the upper four bits of this byte are replaced: 0xAB becomes 0x4B.
  bits[6] = (bits[6] & 0x0f) | 0x40;  // version 4
  bits[8] = (bits[8] & 0x3f) | 0x80;  // RFC 4122 variant
  char uuid[37];
  std::snprintf(uuid, sizeof uuid,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bits[0],
                bits[1], bits[2], bits[3], bits[4], bits[5], bits[6], bits[7], bits[8], bits[9],
                bits[10], bits[11], bits[12], bits[13], bits[14], bits[15]);
  return std::to_string(getpid()) + "-" + uuid;
}

// A candidate key is made each time, but the handle takes the one setPropertyIfAbsent returns. The
// initialisers read the parameter, so the surface member must stay declared last, or they would
// read a moved-from surface.
SurfaceHandle::SurfaceHandle(Surface surface)
    : surfaceId(surface.id()),
      key(surface.setPropertyIfAbsent(kKeyProperty, makeSurfaceHandleKey())),
      widthPx(surface.widthPx()),
      heightPx(surface.heightPx()),
      surface(std::move(surface)) {}

SurfaceHandle SurfaceHandle::open(std::uint32_t surfaceId, std::string key, std::int64_t widthPx,
                                  std::int64_t heightPx) {
  std::optional<Surface> found = Surface::lookup(surfaceId);
  if (!found) {
    throw SurfaceHandleError("Surface " + std::to_string(surfaceId) + " (" + key +
                             ") is gone, or not global");
  }
  // A surface without the key property yields an empty optional, which equals no string, so it is
  // refused too.
  if (found->property(kKeyProperty) != key || found->widthPx() != widthPx ||
      found->heightPx() != heightPx) {
    throw SurfaceHandleError("Surface " + std::to_string(surfaceId) + " is no longer " + key + " " +
                             std::to_string(widthPx) + "\u00d7" + std::to_string(heightPx) +
                             ": its ID now names another surface");
  }
  // Filled field by field instead of through the surface constructor, so opening a handle writes
  // no property.
  SurfaceHandle handle;
  handle.surfaceId = surfaceId;
  handle.key = std::move(key);
  handle.widthPx = widthPx;
  handle.heightPx = heightPx;
  handle.surface = std::move(found);
  return handle;
}

void decode(const platform::json::Decoder& decoder, SurfaceHandle& out) {
  auto payload = native_bridge::instanceContainer<SurfaceHandle>(decoder);
  auto fields = payload.nestedContainer();
  auto surfaceId = fields.decode<std::uint32_t>("surfaceId");
  auto key = fields.decode<std::string>("key");
  auto widthPx = fields.decode<std::int64_t>("widthPx");
  auto heightPx = fields.decode<std::int64_t>("heightPx");
  // Decoding can throw SurfaceHandleError as well as a JSON error. The fields are read into locals
  // first, so out keeps its old value when a read or the lookup fails.
  out = SurfaceHandle::open(surfaceId, std::move(key), widthPx, heightPx);
}

void encode(platform::json::Encoder& encoder, const SurfaceHandle& handle) {
  auto payload = native_bridge::instanceContainer<SurfaceHandle>(encoder);
  auto fields = payload.nestedContainer();
  fields.encode("surfaceId", handle.surfaceId);
  fields.encode("key", handle.key);
  fields.encode("widthPx", handle.widthPx);
  fields.encode("heightPx", handle.heightPx);
}

}  // namespace halvard::surfaces
