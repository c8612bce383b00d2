#include "SurfaceFunctions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include <platform/surface/Surface.h>
#include <platform/surface/SurfaceError.h>
#include <platform/surface/SurfaceLayout.h>
#include <platform/surface/SurfaceLock.h>

#include "HandleTable.h"

namespace palimar {
namespace {

using platform::surface::PixelFormat;
using platform::surface::Surface;
using platform::surface::SurfaceLayout;

constexpr char kKeyProperty[] = "SurfaceHandleKey";
// A key tells a surface from a later one that took its id, so it is stored and compared whole:
// a longer one is refused, never cut.
constexpr std::size_t kMaxKeyBytes = 255;
constexpr std::size_t kFormatBufferBytes = 16;  // formats keep at most 15 bytes
// Rows aligned further than a page would make a small surface cost more than its pixels.
constexpr std::int64_t kMaxRowAlignmentBytes = 4096;

// Marks the Buffers this addon made as handles. A copy of a handle's bytes, a view over its
// memory or a Buffer made up in JavaScript does not carry the tag.
constexpr napi_type_tag kHandleTag = {0x6b2f0c9e51d84a37ull, 0xa4e1d7305c9b62f8ull};

// Thrown inside a callback once a JavaScript exception is pending; the callback returns null.
struct Pending {};

void check(napi_env env, napi_status status) {
  if (status == napi_ok) return;
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  if (!pending) napi_throw_error(env, nullptr, "palimar: a Node-API call failed");
  throw Pending{};
}

[[noreturn]] void throwType(napi_env env, const char* message) {
  napi_throw_type_error(env, nullptr, message);
  throw Pending{};
}

[[noreturn]] void throwRange(napi_env env, const char* message) {
  napi_throw_range_error(env, nullptr, message);
  throw Pending{};
}

[[noreturn]] void throwError(napi_env env, const char* message) {
  napi_throw_error(env, nullptr, message);
  throw Pending{};
}

// Runs a callback body; C++ failures become JavaScript errors and never unwind into Node.
template <class Body>
napi_value guarded(napi_env env, Body body) {
  try {
    return body();
  } catch (const Pending&) {
  } catch (const std::exception& e) {
    napi_throw_error(env, nullptr, e.what());
  } catch (...) {
    napi_throw_error(env, nullptr, "palimar: unexpected failure");
  }
  return nullptr;
}

struct Arguments {
  std::size_t count = 0;
  napi_value values[2] = {nullptr, nullptr};
};

Arguments arguments(napi_env env, napi_callback_info info) {
  Arguments args;
  args.count = 2;
  check(env, napi_get_cb_info(env, info, &args.count, args.values, nullptr, nullptr));
  return args;
}

napi_valuetype typeOf(napi_env env, napi_value value) {
  napi_valuetype type;
  check(env, napi_typeof(env, value, &type));
  return type;
}

// A string value as UTF-8 cut to `bufferBytes` - 1 bytes, or none for any other value.
std::optional<std::string> utf8(napi_env env, napi_value value, std::size_t bufferBytes) {
  if (value == nullptr || typeOf(env, value) != napi_string) return std::nullopt;
  std::string text(bufferBytes, '\0');
  std::size_t length = 0;
  check(env, napi_get_value_string_utf8(env, value, text.data(), bufferBytes, &length));
  text.resize(length);
  return text;
}

// A key argument: none for a value that is not a string and for an empty string; the RangeError
// "<function>: a key holds at most 255 bytes of UTF-8, and this one has N" for a longer one.
std::optional<std::string> keyOf(napi_env env, napi_value value, const char* function) {
  if (value == nullptr || typeOf(env, value) != napi_string) return std::nullopt;
  std::size_t length = 0;
  check(env, napi_get_value_string_utf8(env, value, nullptr, 0, &length));
  if (length > kMaxKeyBytes) {
    const std::string message = std::string(function) + ": a key holds at most " +
                                std::to_string(kMaxKeyBytes) +
                                " bytes of UTF-8, and this one has " + std::to_string(length);
    throwRange(env, message.c_str());
  }
  std::optional<std::string> key = utf8(env, value, length + 1);
  if (key && key->empty()) key.reset();
  return key;
}

HandleTable& handlesOf(napi_env env) {
  void* data = nullptr;
  check(env, napi_get_instance_data(env, &data));
  if (data == nullptr) throwError(env, "palimar: the addon was not set up in this environment");
  return *static_cast<HandleTable*>(data);
}

// The token of a handle argument: a Buffer of 8 bytes that this addon made in this environment,
// or the TypeError `message`.
std::uint64_t tokenOf(napi_env env, napi_value value, const char* message) {
  bool isBuffer = false;
  if (value == nullptr || napi_is_buffer(env, value, &isBuffer) != napi_ok || !isBuffer) {
    throwType(env, message);
  }
  void* data = nullptr;
  std::size_t length = 0;
  check(env, napi_get_buffer_info(env, value, &data, &length));
  std::uint64_t token = 0;
  if (length != sizeof token) throwType(env, message);
  bool tagged = false;
  check(env, napi_check_object_type_tag(env, value, &kHandleTag, &tagged));
  if (!tagged) throwType(env, message);  // not one of ours: copied, wrapped or made up
  std::memcpy(&token, data, sizeof token);
  if (token == 0) throwType(env, message);
  return token;
}

// The surface behind a handle argument, or the TypeError `message`.
Surface surfaceOf(napi_env env, napi_value value, const char* message) {
  std::optional<Surface> surface = handlesOf(env).find(tokenOf(env, value, message));
  if (!surface) throwType(env, message);  // already released, or its bytes changed
  return *surface;
}

napi_value makeHandle(napi_env env, Surface surface) {
  HandleTable& handles = handlesOf(env);
  const std::uint64_t token = handles.add(std::move(surface));
  napi_value buffer;
  napi_status status = napi_create_buffer_copy(env, sizeof token, &token, nullptr, &buffer);
  if (status == napi_ok) status = napi_type_tag_object(env, buffer, &kHandleTag);
  if (status != napi_ok) handles.release(token);
  check(env, status);
  return buffer;
}

napi_value uint32Value(napi_env env, std::uint64_t value) {
  napi_value out;
  check(env, napi_create_uint32(env, static_cast<std::uint32_t>(value), &out));
  return out;
}

void setMember(napi_env env, napi_value object, const char* name, napi_value value) {
  check(env, napi_set_named_property(env, object, name, value));
}

// A member of `options`, or null when it is absent or `options` is not an object.
napi_value member(napi_env env, napi_value options, const char* name) {
  if (typeOf(env, options) != napi_object && typeOf(env, options) != napi_function) return nullptr;
  napi_value value;
  check(env, napi_get_named_property(env, options, name, &value));
  return value;
}

// A number with no fractional part from `min` to `max` (as the bridge's JSON decoding takes
// integers); none for any other number, NaN and the infinities included.
std::optional<std::int64_t> integerIn(napi_env env, napi_value value, std::int64_t min,
                                      std::int64_t max) {
  double number = 0;
  check(env, napi_get_value_double(env, value, &number));
  if (!std::isfinite(number) || std::trunc(number) != number || number < static_cast<double>(min) ||
      number > static_cast<double>(max)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(number);
}

// A size option: a missing property, or one that is not a number, counts as 0; a number that is
// not a whole 32-bit one is refused, never cut down to one.
std::optional<std::int64_t> sizeMember(napi_env env, napi_value options, const char* name) {
  napi_value value = member(env, options, name);
  if (value == nullptr || typeOf(env, value) != napi_number) return 0;
  return integerIn(env, value, std::numeric_limits<std::int32_t>::min(),
                   std::numeric_limits<std::int32_t>::max());
}

// Bytes a surface's frame spans: the rows of a plane-less surface, else the furthest plane end.
std::uint64_t frameByteLength(const SurfaceLayout& layout) {
  if (!layout.isPlanar()) return layout.bytesPerRow * layout.heightPx;
  std::uint64_t end = 0;
  for (const auto& plane : layout.planes) {
    end = std::max(end, plane.offsetBytes + plane.bytesPerRow * plane.heightPx);
  }
  return end;
}

std::size_t elementSize(napi_typedarray_type type) {
  switch (type) {
    case napi_int8_array:
    case napi_uint8_array:
    case napi_uint8_clamped_array:
      return 1;
    case napi_int16_array:
    case napi_uint16_array:
      return 2;
    case napi_float64_array:
    case napi_bigint64_array:
    case napi_biguint64_array:
      return 8;
    default:
      return 4;
  }
}

}  // namespace

napi_status setUpEnvironment(napi_env env) {
  void* existing = nullptr;
  if (napi_status status = napi_get_instance_data(env, &existing); status != napi_ok) return status;
  if (existing != nullptr) return napi_ok;  // loaded once already in this environment
  auto* table = new (std::nothrow) HandleTable;
  if (table == nullptr) return napi_generic_failure;
  napi_status status = napi_set_instance_data(
      env, table, [](napi_env, void* data, void*) { delete static_cast<HandleTable*>(data); },
      nullptr);
  if (status != napi_ok) delete table;
  return status;
}

napi_value lookup(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> napi_value {
    constexpr char kUsage[] = "lookup(surfaceId: number, key?: string)";
    Arguments args = arguments(env, info);
    if (args.count < 1 || typeOf(env, args.values[0]) != napi_number) throwType(env, kUsage);
    // An id is a whole number that fits 32 bits: 5.5 or 2^32 + 5 is no other surface's id.
    const std::optional<std::int64_t> id =
        integerIn(env, args.values[0], 0, std::numeric_limits<std::uint32_t>::max());
    if (!id) throwType(env, kUsage);
    std::optional<std::string> key;
    if (args.count >= 2) key = keyOf(env, args.values[1], "lookup");

    napi_value null;
    check(env, napi_get_null(env, &null));
    std::optional<Surface> surface;
    try {
      surface = Surface::lookup(static_cast<std::uint32_t>(*id));
    } catch (const platform::surface::SurfaceError& error) {
      // A surface that is corrupt or cut short is nothing to hand out; a registry that cannot
      // be used says why.
      if (error.code() == platform::surface::SurfaceError::Code::kCorrupt ||
          error.code() == platform::surface::SurfaceError::Code::kTruncated) {
        return null;
      }
      throwError(env, ("lookup: " + error.message()).c_str());
    }
    if (!surface) return null;
    if (key && surface->property(kKeyProperty) != *key) return null;
    return makeHandle(env, std::move(*surface));
  });
}

napi_value release(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> napi_value {
    constexpr char kUsage[] = "release(handle: Buffer)";
    Arguments args = arguments(env, info);
    if (args.count < 1) throwType(env, kUsage);
    if (!handlesOf(env).release(tokenOf(env, args.values[0], kUsage))) throwType(env, kUsage);
    napi_value undefined;
    check(env, napi_get_undefined(env, &undefined));
    return undefined;
  });
}

napi_value describe(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> napi_value {
    constexpr char kUsage[] = "describe(handle: Buffer)";
    Arguments args = arguments(env, info);
    if (args.count < 1) throwType(env, kUsage);
    Surface surface = surfaceOf(env, args.values[0], kUsage);
    napi_value out;
    check(env, napi_create_object(env, &out));
    setMember(env, out, "width", uint32Value(env, surface.widthPx()));
    setMember(env, out, "height", uint32Value(env, surface.heightPx()));
    setMember(env, out, "pixelFormat",
              uint32Value(env, platform::surface::fourCharCode(surface.pixelFormat())));
    setMember(env, out, "surfaceId", uint32Value(env, surface.id()));
    return out;
  });
}

napi_value createGlobalSurface(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> napi_value {
    Arguments args = arguments(env, info);
    if (args.count < 1) throwType(env, "createGlobalSurface(options)");
    napi_value options = args.values[0];
    const std::optional<std::int64_t> width = sizeMember(env, options, "widthPx");
    const std::optional<std::int64_t> height = sizeMember(env, options, "heightPx");
    const std::optional<std::int64_t> alignment = sizeMember(env, options, "rowAlignmentBytes");
    const std::string format =
        utf8(env, member(env, options, "format"), kFormatBufferBytes).value_or("");
    std::optional<std::string> key = keyOf(env, member(env, options, "key"), "createGlobalSurface");

    const bool bgra = format == "bgra";
    const bool i420 = format == "i420";
    if (!width || !height || !alignment || *width < 2 || *height < 2 || !(bgra || i420) || !key ||
        *alignment < 4 || *alignment % 4 != 0 || *alignment > kMaxRowAlignmentBytes ||
        (i420 && (*width % 2 != 0 || *height % 2 != 0))) {
      throwRange(
          env,
          "createGlobalSurface: format bgra or i420 (even size), widthPx, heightPx \u2265 2, "
          "rowAlignmentBytes a multiple of 4, key required");
    }

    std::optional<Surface> made;
    try {
      made = Surface::create(SurfaceLayout::standard(
          bgra ? PixelFormat::kBGRA : PixelFormat::kPlanar420FullRange,
          static_cast<std::uint32_t>(*width), static_cast<std::uint32_t>(*height),
          static_cast<std::uint32_t>(*alignment)));
      made->setProperty(kKeyProperty, *key);
    } catch (const platform::surface::SurfaceError& error) {
      // A size the system will not allocate fails as the creation; anything else (the registry
      // above all) says what went wrong.
      if (error.code() == platform::surface::SurfaceError::Code::kInvalidLayout) {
        throwError(env, "createGlobalSurface: IOSurfaceCreate failed");
      }
      throwError(env, ("createGlobalSurface: " + error.message()).c_str());
    }
    const SurfaceLayout layout = made->layout();
    const std::uint32_t id = made->id();

    napi_value planes;
    check(env, napi_create_array(env, &planes));
    auto addPlane = [&](std::uint32_t index, std::uint64_t offset, std::uint64_t bytesPerRow,
                        std::uint64_t planeWidth, std::uint64_t planeHeight) {
      napi_value plane;
      check(env, napi_create_object(env, &plane));
      setMember(env, plane, "offsetBytes", uint32Value(env, offset));
      setMember(env, plane, "bytesPerRow", uint32Value(env, bytesPerRow));
      setMember(env, plane, "widthPx", uint32Value(env, planeWidth));
      setMember(env, plane, "heightPx", uint32Value(env, planeHeight));
      check(env, napi_set_element(env, planes, index, plane));
    };
    if (layout.isPlanar()) {
      for (std::uint32_t i = 0; i < layout.planes.size(); ++i) {
        const auto& p = layout.planes[i];
        addPlane(i, p.offsetBytes, p.bytesPerRow, p.widthPx, p.heightPx);
      }
    } else {
      addPlane(0, 0, layout.bytesPerRow, layout.widthPx, layout.heightPx);
    }

    napi_value out;
    check(env, napi_create_object(env, &out));
    setMember(env, out, "handle", makeHandle(env, std::move(*made)));
    setMember(env, out, "surfaceId", uint32Value(env, id));
    setMember(env, out, "planes", planes);
    setMember(env, out, "byteLength", uint32Value(env, frameByteLength(layout)));
    return out;
  });
}

napi_value writeSurface(napi_env env, napi_callback_info info) {
  return guarded(env, [&]() -> napi_value {
    constexpr char kUsage[] = "writeSurface(handle: Buffer, bytes: ArrayBuffer | ArrayBufferView)";
    Arguments args = arguments(env, info);
    if (args.count < 2) throwType(env, kUsage);
    Surface surface = surfaceOf(env, args.values[0], kUsage);

    napi_value bytes = args.values[1];
    void* data = nullptr;
    std::size_t size = 0;
    bool isTypedArray = false, isDataView = false, isArrayBuffer = false;
    check(env, napi_is_typedarray(env, bytes, &isTypedArray));
    check(env, napi_is_dataview(env, bytes, &isDataView));
    check(env, napi_is_arraybuffer(env, bytes, &isArrayBuffer));
    if (isTypedArray) {
      napi_typedarray_type type;
      std::size_t length = 0;
      check(env, napi_get_typedarray_info(env, bytes, &type, &length, &data, nullptr, nullptr));
      size = length * elementSize(type);
    } else if (isDataView) {
      check(env, napi_get_dataview_info(env, bytes, &size, &data, nullptr, nullptr));
    } else if (isArrayBuffer) {
      check(env, napi_get_arraybuffer_info(env, bytes, &data, &size));
    } else {
      throwType(env, "writeSurface: bytes must be an ArrayBuffer or an ArrayBufferView");
    }

    const std::uint64_t frameBytes = frameByteLength(surface.layout());
    if (data == nullptr || size == 0 || size != frameBytes) {
      char message[160];
      std::snprintf(message, sizeof message,
                    "writeSurface: %zu bytes for a surface whose frame is %zu bytes", size,
                    static_cast<std::size_t>(frameBytes));
      throwRange(env, message);
    }
    try {
      platform::surface::SurfaceWriteLock lock(surface);
      std::memcpy(surface.baseAddress(), data, size);
      // Cut short by another process while written: the bytes went nowhere.
      surface.checkIntact();
    } catch (const platform::surface::SurfaceError& error) {
      throwError(env, error.code() == platform::surface::SurfaceError::Code::kTruncated
                          ? "writeSurface: the surface was cut short by another process"
                          : "writeSurface: the surface would not lock");
    }
    napi_value undefined;
    check(env, napi_get_undefined(env, &undefined));
    return undefined;
  });
}

}  // namespace palimar
