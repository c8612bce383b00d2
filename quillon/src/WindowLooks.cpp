/*
 * Describes the look records to JavaScript as named types and decodes the same records from JSON.
 * The two halves must agree: each field or member name declared by a jsType() is one that the
 * matching decode() reads. Decoding nests as the types do, from a glass effect to its optional
 * vibrancy to that vibrancy's material. An unknown name ends in an exception, never in a default
 * look.
 */
#include "WindowLooks.h"

#include <native_bridge/EchoedText.h>

#include <string>
#include <utility>

namespace quillon {

using native_bridge::FieldDescriptor;
using native_bridge::JSType;
using native_bridge::JSTypeDefinition;
using native_bridge::StringUnionDefinition;
using native_bridge::StructureDefinition;

namespace {

// The one list of material names, used both to declare the union and to decode it; a new
// enumerator needs a row here to be reachable from JavaScript. Names are spelled out because some
// differ from the enumerators, as "fullscreen-ui" does from fullscreenUI.
constexpr std::pair<const char*, VibrancyMaterial> kMaterials[] = {
    {"titlebar", VibrancyMaterial::titlebar},
    {"selection", VibrancyMaterial::selection},
    {"menu", VibrancyMaterial::menu},
    {"popover", VibrancyMaterial::popover},
    {"sidebar", VibrancyMaterial::sidebar},
    {"header", VibrancyMaterial::header},
    {"sheet", VibrancyMaterial::sheet},
    {"window", VibrancyMaterial::window},
    {"hud", VibrancyMaterial::hud},
    {"tooltip", VibrancyMaterial::tooltip},
    {"content", VibrancyMaterial::content},
    {"fullscreen-ui", VibrancyMaterial::fullscreenUI},
    {"under-window", VibrancyMaterial::underWindow},
    {"under-page", VibrancyMaterial::underPage},
};

}  // namespace

// Gives the same two words that decode() accepts, so a value written with this reads back
// unchanged.
const char* rawValue(Appearance appearance) {
  return appearance == Appearance::dark ? "dark" : "light";
}

JSType VibrancyMaterialType::jsType() {
  return JSType::named("VibrancyMaterial", [] {
    StringUnionDefinition definition{
        "VibrancyMaterial",
        "The looks AppKit draws vibrancy with, by Electron's names for them (`BrowserWindow`'s "
        "`vibrancy`).",
        {}};
    // Only the names are published, in table order; the numeric values stay on the C++ side.
    for (const auto& [name, material] : kMaterials) {
      definition.members.push_back({name, std::nullopt});
    }
    return JSTypeDefinition::stringUnion(std::move(definition));
  });
}

// These two names are written out by hand, so a change here must also be made in rawValue() and in
// the Appearance decoder.
JSType AppearanceType::jsType() {
  return JSType::named("Appearance", [] {
    return JSTypeDefinition::stringUnion(
        {"Appearance",
         "Light or dark, as System Settings > Appearance names them.",
         {{"light", std::nullopt}, {"dark", std::nullopt}}});
  });
}

JSType GlassVibrancy::jsType() {
  return JSType::named("GlassVibrancy", [] {
    return JSTypeDefinition::structure(StructureDefinition{
        "GlassVibrancy",
        "The vibrancy under the glass: its look, and how much of it shows.",
        {
            FieldDescriptor{"material", VibrancyMaterialType::jsType(), std::nullopt},
            FieldDescriptor{"opacity", JSType::number(),
                            "How much of the vibrancy shows, from 0 to 1. Less blurs the desktop "
                            "less and lightens the glass."},
        }});
  });
}

// Only `vibrancy` is declared optional, matching the decoder, which reads it with decodeIfPresent
// and the other two fields with plain decode.
JSType GlassEffect::jsType() {
  return JSType::named("GlassEffect", [] {
    return JSTypeDefinition::structure(StructureDefinition{
        "GlassEffect",
        "How a window's Liquid Glass looks.",
        {
            FieldDescriptor{"cornerRadius", JSType::number(), std::nullopt},
            FieldDescriptor{"vibrancy", JSType::optional(GlassVibrancy::jsType()),
                            "The vibrancy under the glass; none when not set."},
            FieldDescriptor{
                "isSubdued", JSType::boolean(),
                "Whether the glass keeps the look it has in a window that is not focused. In a "
                "focused window, short glass\nblurs almost nothing. On macOS 27.2, glass 64 "
                "points tall barely blurs and glass 140 points tall still does, so\ntext on a "
                "toolbar gets hard to read."},
        }});
  });
}

void decode(const platform::json::Decoder& decoder, VibrancyMaterial& out) {
  const std::string text = decoder.decodeString();
  // The match is exact and case-sensitive: "hud" gives VibrancyMaterial::hud, while "HUD" or
  // "fullscreenUI" runs through the whole table and reaches the throw. `text` is a std::string, so
  // the comparison is by content, not by pointer.
  for (const auto& [name, material] : kMaterials) {
    if (text == name) {
      out = material;
      return;
    }
  }
  throw decoder.dataCorruptedError("Cannot initialize VibrancyMaterial from invalid String value " +
                                   native_bridge::echoedText(text));
}

void decode(const platform::json::Decoder& decoder, Appearance& out) {
  const std::string text = decoder.decodeString();
  if (text == "light") {
    out = Appearance::light;
  } else if (text == "dark") {
    out = Appearance::dark;
  } else {
    throw decoder.dataCorruptedError(native_bridge::echoedText(text) + " is not a Appearance");
  }
}

// Fields are stored as they are read, so if the opacity fails to decode, `out` already has the new
// material. A caller must not use `out` after an exception.
void decode(const platform::json::Decoder& decoder, GlassVibrancy& out) {
  auto c = decoder.container();
  out.material = c.decode<VibrancyMaterial>("material");
  out.opacity = c.decode<double>("opacity");
}

void decode(const platform::json::Decoder& decoder, GlassEffect& out) {
  auto c = decoder.container();
  out.cornerRadius = c.decode<double>("cornerRadius");
  // When the vibrancy is absent the optional is empty, which means no vibrancy under the glass; it
  // does not become a GlassVibrancy with its default material and opacity.
  out.vibrancy = c.decodeIfPresent<GlassVibrancy>("vibrancy");
  out.isSubdued = c.decode<bool>("isSubdued");
}

}  // namespace quillon
