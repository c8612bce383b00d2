// Cursor: a mouse cursor identified by its look: its shape (hot spot and size), its image
// bytes and its id, and the list of the system's named cursors.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <platform/input/CursorImage.h>
#include <strovel/Output/Size.h>
#include <strovel/Utilities/GeometryHashing.h>

namespace strovel {

struct Cursor {
  struct Shape {
    Point hotspot;  // in the image's coordinates
    Size size;      // the image's size
    friend bool operator==(const Shape& a, const Shape& b) {
      return a.hotspot == b.hotspot && a.size.width == b.size.width &&
             a.size.height == b.size.height;
    }
    // "hotspot: <x>, <y> size: <width>x<height>"
    std::string description() const;
    static Shape of(const platform::input::CursorImage& image);
  };

  // A system cursor's name ("arrow"), or "custom-" and the SHA-1 of the image bytes in hex.
  std::string id;
  Shape shape;
  // The canonical image bytes (platform::input::canonicalImageBytes): size and straight-alpha
  // RGBA rows. The id of a custom cursor depends on them alone.
  std::vector<std::uint8_t> tiffRepresentation;
  bool systemCursor = false;
  // A system cursor of the lookups beyond the public names.
  bool isPrivate = false;

  friend bool operator==(const Cursor&, const Cursor&) = default;

  // A cursor shown on screen or loaded from the theme.
  static Cursor fromImage(std::string id, const platform::input::CursorImage& image,
                          bool systemCursor);
  // A custom cursor: id from the bytes, both flags false.
  static Cursor custom(Shape shape, std::vector<std::uint8_t> tiffRepresentation);
  // "custom-" and the 40 lower-case hex digits of the SHA-1 of `bytes`.
  static std::string customId(const std::vector<std::uint8_t>& bytes);

  // The named cursors of the X cursor theme (theme and size as X clients take them), built on
  // first use and kept for the process: the public names, then the further names whose theme
  // cursor exists. A further name the theme lacks writes ">>>> Missing <name>" on standard
  // output and is left out; so is a public name the theme lacks.
  static const std::vector<Cursor>& allSystemCursors();

  // The list built over `load` (a theme name to its image). For tests.
  using ThemeLoader =
      std::function<std::optional<platform::input::CursorImage>(const std::string& name)>;
  static std::vector<Cursor> systemCursors(const ThemeLoader& load);

  // The 18 public names of the older build ("arrow" to "contextualMenu", without the four
  // later ones and without the further names), from the theme afresh on every call; a name
  // the theme lacks is left out.
  static constexpr std::size_t kBasePublicCursorCount = 18;
  static std::vector<Cursor> basePublicSystemCursors();
  static std::vector<Cursor> basePublicSystemCursors(const ThemeLoader& load);
};

}  // namespace strovel

// Hot spot x, hot spot y, width, height; 0.0 and -0.0 alike.
template <>
struct std::hash<strovel::Cursor::Shape> {
  std::size_t operator()(const strovel::Cursor::Shape& shape) const noexcept {
    strovel::Hasher hasher;
    hasher.combine(shape.hotspot.x);
    hasher.combine(shape.hotspot.y);
    hasher.combine(shape.size.width);
    hasher.combine(shape.size.height);
    return hasher.finalize();
  }
};

// The id, the shape's four numbers, the bytes, then both flags.
template <>
struct std::hash<strovel::Cursor> {
  std::size_t operator()(const strovel::Cursor& cursor) const noexcept {
    strovel::Hasher hasher;
    hasher.combine(static_cast<std::uint64_t>(std::hash<std::string>{}(cursor.id)));
    hasher.combine(static_cast<std::uint64_t>(std::hash<strovel::Cursor::Shape>{}(cursor.shape)));
    std::string_view bytes(reinterpret_cast<const char*>(cursor.tiffRepresentation.data()),
                           cursor.tiffRepresentation.size());
    hasher.combine(static_cast<std::uint64_t>(std::hash<std::string_view>{}(bytes)));
    hasher.combine(std::uint64_t{cursor.systemCursor});
    hasher.combine(std::uint64_t{cursor.isPrivate});
    return hasher.finalize();
  }
};
