// The pointer size from the environment or the X resources of the root window.
#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include <platform/windows/PointerSize.h>
#include <platform/x11/OpenConnection.h>

namespace platform::windows {

namespace {

// The whole text must be the number: strtod skips leading blanks, the loop skips trailing ones,
// and anything left over rejects it, so "24 " gives 24 and "24px" gives none. Blanks alone move
// `end` past the start but leave the value 0, which the last test refuses.
std::optional<double> positiveNumber(const std::string& text) {
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  while (end && (*end == ' ' || *end == '\t')) ++end;
  if (end == text.c_str() || (end && *end) || !std::isfinite(value) || value <= 0) {
    return std::nullopt;
  }
  return value;
}

// The RESOURCE_MANAGER text of the first screen's root; empty without one.
std::string resourceManager() {
  xcb_connection_t* c = platform::x11::openConnection(nullptr, nullptr);
  std::string text;
  if (!xcb_connection_has_error(c)) {
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto cookie =
        xcb_get_property(c, 0, root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 1 << 20);
    if (auto* reply = xcb_get_property_reply(c, cookie, nullptr)) {
      if (reply->format == 8) {
        text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                    static_cast<std::size_t>(xcb_get_property_value_length(reply)));
      }
      std::free(reply);
    }
  }
  xcb_disconnect(c);
  return text;
}

}  // namespace

// An unusable XCURSOR_SIZE falls through to the resources, but there the first Xcursor.size line
// decides, even when its value is unusable.
std::optional<double> pointerSizePx() {
  if (const char* size = std::getenv("XCURSOR_SIZE"); size && *size) {
    if (auto value = positiveNumber(size)) return value;
  }
  std::istringstream lines(resourceManager());
  std::string line;
  while (std::getline(lines, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    if (key != "Xcursor.size") continue;
    std::string value = line.substr(colon + 1);
    // For a value of blanks alone the search gives npos, which erases everything, and
    // positiveNumber then returns none.
    value.erase(0, value.find_first_not_of(" \t"));
    return positiveNumber(value);
  }
  return std::nullopt;
}

}  // namespace platform::windows
