/*
 * Turns theme or screen images into Cursor values and builds the lists of named cursors from two
 * fixed tables. Each table entry gives an id and several theme names; a loader is asked for them
 * in turn, and the first usable image becomes the cursor. The list functions that take a loader
 * hold the logic, while those without one supply a loader over the theme chosen from the
 * environment. Custom cursors bypass the tables and get their id from a hash of their bytes. The
 * full list is cached for the process, the shorter public one is rebuilt on each call.
 */
#include <strovel/CursorRecorder/Cursor.h>

#include <openssl/evp.h>

#include <cstdio>
#include <string_view>

#include <platform/input/CursorTheme.h>
#include <platform/json/Writer.h>

namespace strovel {
namespace {

// The views point at string literals in the tables below, so they stay valid for the whole
// process. An entry built from a temporary string would dangle.
struct Named {
  std::string_view id;
  std::string_view lookup;  // the name of the lookup, in the "Missing" line
  // In order of preference: the first name with a usable image wins.
  std::vector<std::string_view> themeNames;
};

// The public names; every one of them counts on every system.
const std::vector<Named>& publicCursors() {
  // The order matters. basePublicSystemCursors() takes the first kBasePublicCursorCount entries by
  // position: "contextualMenu" is the 18th, and the four from "columnResize" on fall outside. A
  // new entry placed before those four would shift that boundary.
  static const std::vector<Named> kTable = {
      {"arrow", "arrowCursor", {"default", "left_ptr"}},
      {"iBeam", "IBeamCursor", {"text", "xterm"}},
      {"crosshair", "crosshairCursor", {"crosshair", "cross"}},
      {"closedHand", "closedHandCursor", {"grabbing", "closedhand"}},
      {"openHand", "openHandCursor", {"grab", "openhand"}},
      {"pointingHand", "pointingHandCursor", {"pointer", "hand2", "pointing_hand"}},
      {"resizeLeft", "resizeLeftCursor", {"w-resize", "left_side"}},
      {"resizeRight", "resizeRightCursor", {"e-resize", "right_side"}},
      {"resizeLeftRight", "resizeLeftRightCursor", {"ew-resize", "sb_h_double_arrow"}},
      {"resizeUp", "resizeUpCursor", {"n-resize", "top_side"}},
      {"resizeDown", "resizeDownCursor", {"s-resize", "bottom_side"}},
      {"resizeUpDown", "resizeUpDownCursor", {"ns-resize", "sb_v_double_arrow"}},
      {"disappearingItem", "disappearingItemCursor", {"no-drop", "dnd-no-drop"}},
      {"iBeamCursorForVerticalLayout", "IBeamCursorForVerticalLayout", {"vertical-text"}},
      {"operationNotAllowed", "operationNotAllowedCursor", {"not-allowed", "crossed_circle"}},
      {"dragLink", "dragLinkCursor", {"alias", "dnd-link", "link"}},
      {"dragCopy", "dragCopyCursor", {"copy", "dnd-copy"}},
      {"contextualMenu", "contextualMenuCursor", {"context-menu"}},
      {"columnResize", "columnResizeCursor", {"col-resize"}},
      {"rowResize", "rowResizeCursor", {"row-resize"}},
      {"zoomIn", "zoomInCursor", {"zoom-in"}},
      {"zoomOut", "zoomOutCursor", {"zoom-out"}},
  };
  return kTable;
}

// The further names; a theme may lack any of them.
const std::vector<Named>& furtherCursors() {
  // Some ids, such as "closedHand" and "zoomIn", are in the public table too, so an id alone does
  // not identify one entry of the full list. For "closedHand" and "crosshair" the theme names are
  // tried in the opposite order, so the images may differ as well.
  static const std::vector<Named> kTable = {
      {"bottomLeftResize", "_bottomLeftResizeCursor", {"sw-resize", "bottom_left_corner"}},
      {"bottomRightResize", "_bottomRightResizeCursor", {"se-resize", "bottom_right_corner"}},
      {"busyButClickable", "busyButClickableCursor", {"progress", "left_ptr_watch"}},
      {"closedHand", "_closedHandCursor", {"closedhand", "grabbing"}},
      {"crosshair", "_crosshairCursor", {"cross", "crosshair"}},
      {"genericDrag", "_genericDragCursor", {"dnd-move", "move"}},
      {"hand", "_handCursor", {"hand1", "hand2"}},
      {"help", "_helpCursor", {"help", "question_arrow"}},
      {"horizontalResize", "_horizontalResizeCursor", {"col-resize", "sb_h_double_arrow"}},
      {"overrideHelp", "_overrideHelpCursor", {"whats_this", "help"}},
      {"topLeftResize", "_topLeftResizeCursor", {"nw-resize", "top_left_corner"}},
      {"topRightResize", "_topRightResizeCursor", {"ne-resize", "top_right_corner"}},
      {"verticalResize", "_verticalResizeCursor", {"row-resize", "sb_v_double_arrow"}},
      {"windowResizeEast", "_windowResizeEastCursor", {"e-resize", "right_side"}},
      {"windowResizeEastWest", "_windowResizeEastWestCursor", {"ew-resize"}},
      {"windowResizeNorth", "_windowResizeNorthCursor", {"n-resize", "top_side"}},
      {"windowResizeNorthEast", "_windowResizeNorthEastCursor", {"ne-resize"}},
      {"windowResizeNorthEastSouthWest",
       "_windowResizeNorthEastSouthWestCursor",
       {"nesw-resize", "fd_double_arrow"}},
      {"windowResizeNorthSouth", "_windowResizeNorthSouthCursor", {"ns-resize"}},
      {"windowResizeNorthWest", "_windowResizeNorthWestCursor", {"nw-resize"}},
      {"windowResizeNorthWestSouthEast",
       "_windowResizeNorthWestSouthEastCursor",
       {"nwse-resize", "bd_double_arrow"}},
      {"windowResizeSouth", "_windowResizeSouthCursor", {"s-resize", "bottom_side"}},
      {"windowResizeSouthEast", "_windowResizeSouthEastCursor", {"se-resize"}},
      {"windowResizeSouthWest", "_windowResizeSouthWestCursor", {"sw-resize"}},
      {"windowResizeWest", "_windowResizeWestCursor", {"w-resize", "left_side"}},
      {"zoomIn", "_zoomInCursor", {"zoom-in"}},
      {"zoomOut", "_zoomOutCursor", {"zoom-out"}},
  };
  return kTable;
}

// For "arrow" this asks for "default" and, failing that, "left_ptr". Returns nothing when no name
// gives an image.
std::optional<platform::input::CursorImage> firstFound(const Named& named,
                                                       const Cursor::ThemeLoader& load) {
  for (auto name : named.themeNames) {
    if (auto image = load(std::string(name))) {
      // An image without canonical bytes counts as not found, and the next name is tried.
      // Otherwise a cursor with an empty image could enter the list and hide a usable alternative.
      if (!platform::input::canonicalImageBytes(*image).empty()) return image;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string Cursor::Shape::description() const {
  using platform::json::formatDouble;
  return "hotspot: " + formatDouble(hotspot.x) + ", " + formatDouble(hotspot.y) +
         " size: " + formatDouble(size.width) + "x" + formatDouble(size.height);
}

Cursor::Shape Cursor::Shape::of(const platform::input::CursorImage& image) {
  return Shape{{image.hotspotX, image.hotspotY},
               {static_cast<double>(image.width), static_cast<double>(image.height)}};
}

// Does not check the image: one without canonical bytes gives a cursor with empty bytes. isPrivate
// starts false here, and systemCursors() sets it afterwards for the further names.
Cursor Cursor::fromImage(std::string id, const platform::input::CursorImage& image,
                         bool systemCursor) {
  return Cursor{std::move(id), Shape::of(image), platform::input::canonicalImageBytes(image),
                systemCursor, false};
}

Cursor Cursor::custom(Shape shape, std::vector<std::uint8_t> tiffRepresentation) {
  // The id has to be computed before the bytes are moved into the cursor, or the hash could run
  // over an emptied vector.
  std::string id = customId(tiffRepresentation);
  return Cursor{std::move(id), shape, std::move(tiffRepresentation), false, false};
}

std::string Cursor::customId(const std::vector<std::uint8_t>& bytes) {
  // The buffer fits the largest digest OpenSSL makes; SHA-1 fills 20 bytes of it and sets length
  // to 20. The id is then 7 characters of prefix plus 40 hex digits, 47 in all.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr);
  std::string id = "custom-";
  char hex[3];
  for (unsigned int i = 0; i < length; ++i) {
    // The zero padding keeps two digits per byte: 10 gives "0a", not "a". hex has room for those
    // two and the terminator.
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    id += hex;
  }
  return id;
}

// Public cursors come before the further ones, which matters to a reader that keeps the first of
// two equal cursors. The result holds only what the loader could supply, so it may be empty.
std::vector<Cursor> Cursor::systemCursors(const ThemeLoader& load) {
  std::vector<Cursor> cursors;
  for (const auto& named : publicCursors()) {
    if (auto image = firstFound(named, load)) {
      cursors.push_back(fromImage(std::string(named.id), *image, true));
    }
  }
  for (const auto& named : furtherCursors()) {
    auto image = firstFound(named, load);
    if (!image) {
      // A string_view need not end in a null character, so the length is passed as the precision,
      // which printf takes as an int.
      std::printf(">>>> Missing %.*s\n", static_cast<int>(named.lookup.size()),
                  named.lookup.data());
      // Flushed at once, as output to a pipe or file would otherwise sit in the buffer.
      std::fflush(stdout);
      continue;
    }
    Cursor cursor = fromImage(std::string(named.id), *image, true);
    cursor.isPrivate = true;
    cursors.push_back(std::move(cursor));
  }
  return cursors;
}

std::vector<Cursor> Cursor::basePublicSystemCursors(const ThemeLoader& load) {
  std::vector<Cursor> cursors;
  const auto& names = publicCursors();
  // The second bound keeps the index inside the table should it ever hold fewer entries than the
  // constant. A missing name is skipped without a line on standard output.
  for (std::size_t i = 0; i < kBasePublicCursorCount && i < names.size(); ++i) {
    if (auto image = firstFound(names[i], load)) {
      cursors.push_back(fromImage(std::string(names[i].id), *image, true));
    }
  }
  return cursors;
}

std::vector<Cursor> Cursor::basePublicSystemCursors() {
  // Read on each call, so a change of theme in the environment shows up in the next list.
  auto choice = platform::input::CursorThemeChoice::fromEnvironment();
  return basePublicSystemCursors(
      [&](const std::string& name) { return platform::input::loadThemeCursor(name, choice); });
}

const std::vector<Cursor>& Cursor::allSystemCursors() {
  // Initialised once, even when several threads call first together; the others wait. The theme
  // choice is fixed at that moment, and the "Missing" lines are printed in that one run. Callers
  // get a reference to the shared list, not a copy.
  static const std::vector<Cursor> kCursors = [] {
    auto choice = platform::input::CursorThemeChoice::fromEnvironment();
    return systemCursors(
        [&](const std::string& name) { return platform::input::loadThemeCursor(name, choice); });
  }();
  return kCursors;
}

}  // namespace strovel
