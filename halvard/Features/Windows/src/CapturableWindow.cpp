/*
 * Describes a capturable window to JavaScript and carries it to and from JSON. The three functions
 * work on the same eight keys and share no state, so a field added to the struct has to be added
 * to each of them, under one spelling.
 */
#include "halvard/windows/CapturableWindow.h"

namespace halvard::windows {

using native_bridge::FieldDescriptor;
using native_bridge::JSType;
using native_bridge::JSTypeDefinition;
using native_bridge::StructureDefinition;

// The field names here are what script code sees, and they must match the keys encode() writes.
JSType CapturableWindow::jsType() {
  return JSType::named("CapturableWindow", [] {
    return JSTypeDefinition::structure(StructureDefinition{
        "CapturableWindow",
        std::nullopt,
        {
            FieldDescriptor{"id", JSType::number(),
                            "The number in `CGWindowListCopyWindowInfo`, ScreenCaptureKit and "
                            "Electron's media source ids."},
            FieldDescriptor{"title", JSType::string(),
                            "Empty without the Screen Recording permission."},
            FieldDescriptor{"bundleId", JSType::string(), std::nullopt},
            FieldDescriptor{"bounds", geometry::Rect::jsType(),
                            "Global display points, top-left origin."},
            FieldDescriptor{"appPath", JSType::string(), std::nullopt},
            FieldDescriptor{"appName", JSType::string(), std::nullopt},
            FieldDescriptor{"pid", JSType::number(), std::nullopt},
            FieldDescriptor{"borderRadius", JSType::number(),
                            "The corner radius macOS draws the window with, in points; 10 when "
                            "the Accessibility\npermission is missing."},
        }});
  });
}

// The calls run in the order the header promises for the keys, so moving a line changes the JSON.
void encode(platform::json::Encoder& encoder, const CapturableWindow& window) {
  auto c = encoder.container();
  c.encode("id", window.id);
  c.encode("title", window.title);
  c.encode("bundleId", window.bundleId);
  c.encode("bounds", window.bounds);
  c.encode("appPath", window.appPath);
  c.encode("appName", window.appName);
  c.encode("pid", window.pid);
  c.encode("borderRadius", window.borderRadius);
}

// Fields are replaced one by one in the caller's window. If a later key fails to decode, the
// earlier fields already hold new values, so use the window only after a normal return.
void decode(const platform::json::Decoder& decoder, CapturableWindow& window) {
  auto c = decoder.container();
  window.id = c.decode<std::int64_t>("id");
  window.title = c.decode<std::string>("title");
  window.bundleId = c.decode<std::string>("bundleId");
  window.bounds = c.decode<geometry::Rect>("bounds");
  window.appPath = c.decode<std::string>("appPath");
  window.appName = c.decode<std::string>("appName");
  window.pid = c.decode<std::int64_t>("pid");
  window.borderRadius = c.decode<double>("borderRadius");
}

}  // namespace halvard::windows
