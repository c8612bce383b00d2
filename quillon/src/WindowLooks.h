// The records the windows group takes: a window's glass, its vibrancy and an appearance.
#pragma once

#include <optional>

#include <platform/json/Decoder.h>

#include <native_bridge/JSType.h>

namespace quillon {

// The looks vibrancy is drawn with, by Electron's names; the values are the materials' raw
// values.
enum class VibrancyMaterial {
  titlebar = 3,
  selection = 4,
  menu = 5,
  popover = 6,
  sidebar = 7,
  header = 10,
  sheet = 11,
  window = 12,
  hud = 13,
  tooltip = 17,
  content = 18,
  fullscreenUI = 15,
  underWindow = 21,
  underPage = 22,
};

struct VibrancyMaterialType {
  static native_bridge::JSType jsType();
};

enum class Appearance { light = 1, dark };

struct AppearanceType {
  static native_bridge::JSType jsType();
};

const char* rawValue(Appearance appearance);

struct GlassVibrancy {
  VibrancyMaterial material = VibrancyMaterial::titlebar;
  double opacity = 1;
  static native_bridge::JSType jsType();
};

struct GlassEffect {
  double cornerRadius = 0;
  std::optional<GlassVibrancy> vibrancy;
  bool isSubdued = false;
  static native_bridge::JSType jsType();
};

// "Cannot initialize VibrancyMaterial from invalid String value <text>" for an unknown string.
void decode(const platform::json::Decoder& decoder, VibrancyMaterial& out);
// "<text> is not a Appearance" for anything but "light" and "dark".
void decode(const platform::json::Decoder& decoder, Appearance& out);
void decode(const platform::json::Decoder& decoder, GlassVibrancy& out);
void decode(const platform::json::Decoder& decoder, GlassEffect& out);

}  // namespace quillon
