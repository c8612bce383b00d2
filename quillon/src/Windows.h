// Windows: the group "windows": glass, shadow appearance and dragging of the app's own windows.
#pragma once

#include <cstdint>

#include <native_bridge/GroupDescriptor.h>

#include "WindowLooks.h"

namespace quillon {

// Windows are named by the number in Electron's getMediaSourceId() ("window:<id>:0"), an X
// window id. Every function checks that the window is one of this process's own top-level
// windows before it changes anything; a number that is no X window id names no window.
struct Windows {
  static const native_bridge::GroupDescriptor& exposedGroup();

  static void setGlassEffect(std::int64_t windowNumber, const GlassEffect& glassEffect);
  static void setShadowAppearance(std::int64_t windowNumber, Appearance appearance);
  static void performDrag(std::int64_t windowNumber);
};

// The view classes and the properties that publish their looks.
inline constexpr const char* kWindowGlass = "WindowGlass";
inline constexpr const char* kGlassVibrancyView = "GlassVibrancyView";
inline constexpr const char* kCornerRadiusProperty = "_QUILLON_VIEW_CORNER_RADIUS";
inline constexpr const char* kCornerCurveProperty = "_QUILLON_VIEW_CORNER_CURVE";
inline constexpr const char* kClipsProperty = "_QUILLON_VIEW_MASKS_TO_BOUNDS";
inline constexpr const char* kMaterialProperty = "_QUILLON_VIEW_MATERIAL";
inline constexpr const char* kBlendingModeProperty = "_QUILLON_VIEW_BLENDING_MODE";
inline constexpr const char* kStateProperty = "_QUILLON_VIEW_STATE";
inline constexpr const char* kAlphaProperty = "_QUILLON_VIEW_ALPHA";
// The content view's own appearance (the window is its content view).
inline constexpr const char* kContentAppearanceProperty = "_QUILLON_CONTENT_APPEARANCE";
// The window's appearance, which window managers draw its frame and shadow by.
inline constexpr const char* kThemeVariantProperty = "_GTK_THEME_VARIANT";

}  // namespace quillon
