// The test build of the quillon module: its exports, and the means to make and look at images,
// to take SHAPE away, to change the view setters and to hold the main actor.
#include <napi.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <native_bridge_node/LiveObjects.h>
#include <platform/windows/ViewMethods.h>

#include "Image.h"
#include "MainActor.h"
#include "Module.h"

namespace {

using native_bridge_node::LiveObject;
using native_bridge_node::LiveObjects;
using quillon::Image;

// An object of a class other than NSImage, to pass where an image is expected.
class PlainObject final : public LiveObject {
 public:
  explicit PlainObject(std::string className) : className_(std::move(className)) {}
  // The name is whatever the test gave, so it can even be "NSImage" while the C++ type is still
  // not Image.
  std::string runtimeClassName() const override { return className_; }

 private:
  std::string className_;
};

// Writes the address as 8 bytes in the machine's own byte order, which addressOf reads back the
// same way. The buffer carries the number only and does not keep the object alive.
Napi::Buffer<std::uint8_t> handleOf(Napi::Env env, std::uint64_t address) {
  auto buffer = Napi::Buffer<std::uint8_t>::New(env, sizeof address);
  std::memcpy(buffer.Data(), &address, sizeof address);
  return buffer;
}

std::uint64_t addressOf(const Napi::Value& value) {
  // The type test comes first because As() converts without checking. The length test keeps the
  // memcpy below from reading past a shorter buffer.
  if (!value.IsBuffer() || value.As<Napi::Buffer<std::uint8_t>>().Length() != 8) {
    throw Napi::TypeError::New(value.Env(), "An 8-byte handle is expected");
  }
  std::uint64_t address;
  // Copied byte by byte, since a buffer's data need not be aligned for a 64-bit read.
  std::memcpy(&address, value.As<Napi::Buffer<std::uint8_t>>().Data(), sizeof address);
  return address;
}

// Turns a handle back into its image, or throws a JavaScript error when the lookup finds none. The
// returned pointer shares ownership, so the image outlives a release of its handle while the
// caller still uses it.
std::shared_ptr<Image> imageAt(const Napi::Value& value) {
  auto image = LiveObjects::shared().find<Image>(addressOf(value));
  if (!image) throw Napi::Error::New(value.Env(), "No image has this handle");
  return image;
}

int intArgument(const Napi::CallbackInfo& info, std::size_t index) {
  if (info.Length() <= index || !info[index].IsNumber()) {
    throw Napi::TypeError::New(info.Env(), "A number is expected");
  }
  // Converts as JavaScript does to 32 bits: 2.7 becomes 2 and NaN becomes 0. Callers therefore
  // check the range on the converted number.
  return info[index].As<Napi::Number>().Int32Value();
}

// makeImage(width, height, rgba) -> handle
Napi::Value makeImage(const Napi::CallbackInfo& info) {
  int width = intArgument(info, 0);
  int height = intArgument(info, 1);
  // The upper bound keeps one picture to at most 4096 * 4096 * 4 = 67,108,864 bytes.
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096 || info.Length() < 3 ||
      !info[2].IsBuffer()) {
    throw Napi::TypeError::New(info.Env(), "makeImage(width, height, rgba)");
  }
  auto pixels = info[2].As<Napi::Buffer<std::uint8_t>>();
  // Upholds what BitmapRepresentation requires of its pixels: a 2 by 3 image needs exactly 24
  // bytes. The cast comes first so that the whole product is computed as size_t.
  if (pixels.Length() != static_cast<std::size_t>(width) * height * 4) {
    throw Napi::RangeError::New(info.Env(), "rgba must hold width * height * 4 bytes");
  }
  quillon::PixelSize size{width, height};
  auto image = std::make_shared<Image>(size);
  // The pixels are copied into a vector of the representation's own, because the JavaScript buffer
  // may be written to or collected later while a representation must not change.
  image->addRepresentation(std::make_shared<quillon::BitmapRepresentation>(
      size, std::vector<std::uint8_t>(pixels.Data(), pixels.Data() + pixels.Length())));
  return handleOf(info.Env(), LiveObjects::shared().add(image));
}

// makeObject(className) -> handle
Napi::Value makeObject(const Napi::CallbackInfo& info) {
  if (info.Length() < 1 || !info[0].IsString()) throw Napi::TypeError::New(info.Env(), "name");
  auto object = std::make_shared<PlainObject>(info[0].As<Napi::String>().Utf8Value());
  return handleOf(info.Env(), LiveObjects::shared().add(object));
}

// releaseObject(handle) -> whether it was held
Napi::Value releaseObject(const Napi::CallbackInfo& info) {
  // With no argument, info[0] is undefined and addressOf throws a TypeError; false is returned
  // only for a well-formed handle.
  return Napi::Boolean::New(info.Env(), LiveObjects::shared().remove(addressOf(info[0])));
}

// describeImage(handle) -> {width, height, cacheMode, representations: [{kind, width, height}]}
Napi::Value describeImage(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  // Each property is read under its own short lock, so a change made on another thread meanwhile
  // can show in some fields and not in others. After setAppearanceVariants the result has
  // cacheMode "never" and one representation of kind "appearanceVariants".
  auto image = imageAt(info[0]);
  auto out = Napi::Object::New(env);
  out.Set("width", image->size().width);
  out.Set("height", image->size().height);
  out.Set("cacheMode", image->cacheMode() == quillon::CacheMode::kNever ? "never" : "default");
  auto list = Napi::Array::New(env);
  std::uint32_t index = 0;
  // Walks a returned list of shared pointers, so no image lock is held here and each
  // representation stays alive until it is described.
  for (const auto& representation : image->representations()) {
    auto entry = Napi::Object::New(env);
    entry.Set("kind", representation->kind());
    entry.Set("width", representation->size().width);
    entry.Set("height", representation->size().height);
    entry.Set("isFlipped", representation->isFlipped());
    list.Set(index++, entry);
  }
  out.Set("representations", list);
  return out;
}

// drawImage(handle, appearance, width, height) -> RGBA pixels, transparent where nothing drew.
Napi::Value drawImage(const Napi::CallbackInfo& info) {
  auto image = imageAt(info[0]);
  if (info.Length() < 2 || !info[1].IsString()) throw Napi::TypeError::New(info.Env(), "name");
  int width = intArgument(info, 2);
  int height = intArgument(info, 3);
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096) {
    throw Napi::RangeError::New(info.Env(), "size");
  }
  // The vector starts as all zeros, which is transparent black, so pixels that no drawing touches
  // stay transparent.
  quillon::Canvas canvas{{width, height},
                         std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4),
                         {info[1].As<Napi::String>().Utf8Value()}};
  // The result is ignored on purpose of the contract above: an image with no representation yields
  // a fully transparent buffer, not an error. The drawing happens on the calling thread, not on
  // the main actor.
  image->draw(canvas, {0, 0, width, height});
  // Copied because the canvas is local and its pixels go away on return.
  return Napi::Buffer<std::uint8_t>::Copy(info.Env(), canvas.rgba.data(), canvas.rgba.size());
}

// hideShape(hidden): the X server seems to have no SHAPE extension.
Napi::Value hideShape(const Napi::CallbackInfo& info) {
  bool hidden = info.Length() > 0 && info[0].ToBoolean().Value();
  // run() waits for the work, so the setting is in force when the function returns, and capturing
  // `hidden` by reference is sound. Asking for windows() connects to the X server if nothing has
  // yet.
  quillon::MainActor::shared().run(
      [&] { quillon::MainActor::shared().windows().hideShapeForTesting(hidden); });
  return info.Env().Undefined();
}

// setViewMethod(className, selector, argumentTypes | null, returnType)
Napi::Value setViewMethod(const Napi::CallbackInfo& info) {
  std::string className = info[0].As<Napi::String>().Utf8Value();
  std::string selector = info[1].As<Napi::String>().Utf8Value();
  std::optional<platform::windows::MethodSignature> signature;
  // Anything but an array, such as null, leaves the signature unset, and the return type is then
  // not read. setPrivateProperty accepts a signature of three argument types with "q" as the third
  // and "v" as the return type, for example ["@", ":", "q"] with "v".
  if (info[2].IsArray()) {
    signature.emplace();
    auto types = info[2].As<Napi::Array>();
    for (std::uint32_t i = 0; i < types.Length(); ++i) {
      signature->argumentTypes.push_back(types.Get(i).As<Napi::String>().Utf8Value());
    }
    signature->returnType = info[3].As<Napi::String>().Utf8Value();
  }
  platform::windows::ViewMethods::shared().setForTesting(className, selector, signature);
  return info.Env().Undefined();
}

// pauseMainActor(ms): the main actor does nothing else for that long.
Napi::Value pauseMainActor(const Napi::CallbackInfo& info) {
  int ms = intArgument(info, 0);
  // post() does not wait, so JavaScript goes on while the queue sleeps, and `ms` is captured by
  // value because this function returns first. Work queued afterwards waits its turn, and a run()
  // from the JavaScript thread, as in hideShape, blocks until the sleep ends.
  quillon::MainActor::shared().post(
      [ms] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); });
  return info.Env().Undefined();
}

Napi::Object init(Napi::Env env, Napi::Object exports) {
  quillon::moduleExports(env, exports, true);
  // The helpers sit in an object of their own, apart from the names the module itself exports.
  auto testing = Napi::Object::New(env);
  testing.Set("makeImage", Napi::Function::New(env, makeImage, "makeImage"));
  testing.Set("makeObject", Napi::Function::New(env, makeObject, "makeObject"));
  testing.Set("releaseObject", Napi::Function::New(env, releaseObject, "releaseObject"));
  testing.Set("describeImage", Napi::Function::New(env, describeImage, "describeImage"));
  testing.Set("drawImage", Napi::Function::New(env, drawImage, "drawImage"));
  testing.Set("hideShape", Napi::Function::New(env, hideShape, "hideShape"));
  testing.Set("setViewMethod", Napi::Function::New(env, setViewMethod, "setViewMethod"));
  testing.Set("pauseMainActor", Napi::Function::New(env, pauseMainActor, "pauseMainActor"));
  exports.Set("testing", testing);
  return exports;
}

}  // namespace

// Registers init as the function Node calls when an environment loads the addon.
NODE_API_MODULE(quillon_testing, init)
