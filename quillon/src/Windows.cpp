#include "Windows.h"

#include <charconv>
#include <limits>
#include <optional>
#include <string>

#include <native_bridge/ArgumentsContainer.h>
#include <native_bridge/ResultEncoder.h>

#include "MainActor.h"
#include "PrivateProperty.h"
#include "WindowsError.h"

namespace quillon {

namespace {

using native_bridge::ArgumentsContainer;
using native_bridge::JSType;
using native_bridge::MethodDescriptor;
using native_bridge::MethodKind;
using native_bridge::PreparedCall;
using platform::windows::OwnWindows;
using WindowId = OwnWindows::WindowId;

const PrivateProperty<std::int64_t> kSubduedState{"_subduedState"};

// Shortest text that reads back as the same number ("1.5", "12").
std::string numberText(double value) {
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// The own window with this number, or notFound. Never cuts a number down to another window's
// id: one outside 1...2^32-1 names no window. With the X server gone no window can be found:
// that is reported as the lost display (noConnection), not as a missing window. REQUIRES: the
// main actor.
WindowId ownWindow(OwnWindows& windows, std::int64_t windowNumber) {
  if (windowNumber <= 0 || windowNumber > std::numeric_limits<std::uint32_t>::max() ||
      !windows.isOwnWindow(static_cast<WindowId>(windowNumber))) {
    windows.checkConnection();
    throw WindowsError::notFound(windowNumber);
  }
  return static_cast<WindowId>(windowNumber);
}

// The first subview of `className`, back to front.
std::optional<WindowId> firstSubview(OwnWindows& windows, const std::vector<WindowId>& subviews,
                                     const char* className) {
  for (WindowId view : subviews) {
    if (windows.viewClass(view) == className) return view;
  }
  return std::nullopt;
}

void setCornerRadius(OwnWindows& windows, WindowId view, double radius) {
  windows.setProperty(view, kCornerRadiusProperty, numberText(radius));
  windows.setRoundedShape(view, radius);
}

// The vibrancy view's looks: the material, drawn behind the window, always active, with the
// opacity as its alpha (as given, not clamped), in a layer with continuous rounded corners that
// clips to them.
void showVibrancy(OwnWindows& windows, WindowId view, const GlassVibrancy& vibrancy,
                  double cornerRadius) {
  windows.setProperty(view, kMaterialProperty, static_cast<std::int32_t>(vibrancy.material));
  windows.setProperty(view, kBlendingModeProperty, std::int32_t{0});  // behind the window
  windows.setProperty(view, kStateProperty, std::int32_t{1});         // active
  windows.setProperty(view, kAlphaProperty, numberText(vibrancy.opacity));
  windows.setProperty(view, kCornerCurveProperty, std::string("continuous"));
  windows.setProperty(view, kClipsProperty, std::int32_t{1});
  setCornerRadius(windows, view, cornerRadius);
}

}  // namespace

void Windows::setGlassEffect(std::int64_t windowNumber, const GlassEffect& glassEffect) {
  MainActor::shared().run([&] {
    OwnWindows& windows = MainActor::shared().windows();
    // Glass needs shaped windows: without SHAPE this X server has none.
    if (!windows.hasShape()) throw WindowsError::noGlass();
    WindowId window = ownWindow(windows, windowNumber);
    std::vector<WindowId> subviews = windows.subviews(window);
    WindowId glass =
        firstSubview(windows, subviews, kWindowGlass).value_or(OwnWindows::WindowId{0});
    if (glass == 0) glass = windows.addViewAtBack(window, kWindowGlass);
    std::optional<WindowId> vibrancyView = firstSubview(windows, subviews, kGlassVibrancyView);
    if (!glassEffect.vibrancy) {
      if (vibrancyView) windows.removeView(*vibrancyView);
    } else {
      // Made after the glass, so it lies behind it.
      if (!vibrancyView) vibrancyView = windows.addViewAtBack(window, kGlassVibrancyView);
      showVibrancy(windows, *vibrancyView, *glassEffect.vibrancy, glassEffect.cornerRadius);
    }
    setCornerRadius(windows, glass, glassEffect.cornerRadius);
    setPrivateProperty(windows, glass, kWindowGlass, kSubduedState, glassEffect.isSubdued ? 1 : 0);
    // Without a compositor there is no shadow to draw again.
    windows.sync();
  });
}

void Windows::setShadowAppearance(std::int64_t windowNumber, Appearance appearance) {
  MainActor::shared().run([&] {
    OwnWindows& windows = MainActor::shared().windows();
    WindowId window = ownWindow(windows, windowNumber);
    // The content keeps the look it has: it takes the window's effective appearance as its own.
    if (!windows.stringProperty(window, kContentAppearanceProperty)) {
      std::string effective = windows.stringProperty(window, kThemeVariantProperty) ==
                                      std::optional<std::string>("dark")
                                  ? "dark"
                                  : "light";
      windows.setProperty(window, kContentAppearanceProperty, effective);
    }
    windows.setProperty(window, kThemeVariantProperty, std::string(rawValue(appearance)));
    windows.sync();
  });
}

void Windows::performDrag(std::int64_t windowNumber) {
  // A call with the button up (most of them) is answered after reading the buttons alone. A
  // server that is gone reads as no button.
  OwnWindows& own = MainActor::shared().windows();
  if ((own.pressedMouseButtons() & 1) == 0) {
    own.checkConnection();
    return;
  }
  MainActor::shared().run([&] {
    OwnWindows& windows = MainActor::shared().windows();
    WindowId window = ownWindow(windows, windowNumber);
    windows.beginMove(window);
  });
}

const native_bridge::GroupDescriptor& Windows::exposedGroup() {
  static const native_bridge::GroupDescriptor group{
      "windows",
      "The app's own windows, by the number in Electron's `getMediaSourceId()`: what Electron "
      "cannot do to them.",
      native_bridge::GroupIsolation::kShared,
      {
          MethodDescriptor{
              .name = "setGlassEffect",
              .kind = MethodKind::kMethod,
              .documentation =
                  "Puts Liquid Glass under the window's web content, as the ⇧⌘5 toolbar has, or "
                  "changes the glass it has. The glass\ndraws the window's corners, so the window "
                  "must be transparent and macOS must not round it.",
              .parameters = {{"windowNumber", JSType::number(), false},
                             {"glassEffect", GlassEffect::jsType(), false}},
              .result = JSType::voidType(),
              .isThrowing = true,
              .prepare =
                  [](ArgumentsContainer& args) {
                    auto windowNumber = args.next<std::int64_t>();
                    auto glassEffect = args.next<GlassEffect>();
                    return PreparedCall::serialMethod(
                        [windowNumber, glassEffect](const native_bridge::ResultEncoder& out) {
                          setGlassEffect(windowNumber, glassEffect);
                          return out.encodeVoid();
                        },
                        MainActor::shared().queue());
                  }},
          MethodDescriptor{
              .name = "setShadowAppearance",
              .kind = MethodKind::kMethod,
              .documentation =
                  "Draws the window's shadow the light or the dark way: a light window's shadow is "
                  "a soft grey edge, as the Dock\nhas, and a dark window's a hard black line. What "
                  "is in the window, its vibrancy and glass included, keeps the\nappearance it "
                  "has, so a dark bar can have the Dock's soft edge.",
              .parameters = {{"windowNumber", JSType::number(), false},
                             {"appearance", AppearanceType::jsType(), false}},
              .result = JSType::voidType(),
              .isThrowing = true,
              .prepare =
                  [](ArgumentsContainer& args) {
                    auto windowNumber = args.next<std::int64_t>();
                    auto appearance = args.next<Appearance>();
                    return PreparedCall::serialMethod(
                        [windowNumber, appearance](const native_bridge::ResultEncoder& out) {
                          setShadowAppearance(windowNumber, appearance);
                          return out.encodeVoid();
                        },
                        MainActor::shared().queue());
                  }},
          MethodDescriptor{
              .name = "performDrag",
              .kind = MethodKind::kMethod,
              .documentation =
                  "Hands the drag of the window to macOS, as a title bar does; macOS moves the "
                  "window until the mouse button goes\nup. Does nothing when the left mouse button "
                  "is already up, because a drag started then would follow the pointer\nwith no "
                  "button held.",
              .parameters = {{"windowNumber", JSType::number(), false}},
              .result = JSType::voidType(),
              .isThrowing = true,
              .prepare =
                  [](ArgumentsContainer& args) {
                    auto windowNumber = args.next<std::int64_t>();
                    return PreparedCall::serialMethod(
                        [windowNumber](const native_bridge::ResultEncoder& out) {
                          performDrag(windowNumber);
                          return out.encodeVoid();
                        },
                        MainActor::shared().queue());
                  }},
      }};
  return group;
}

}  // namespace quillon
