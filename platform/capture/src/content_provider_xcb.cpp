// The window and application lists of an X server, from the window manager's stacking list and
// the EWMH and ICCCM properties of each window.
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <platform/audio/PulseConnection.h>
#include <platform/capture/CaptureError.h>
#include <platform/capture/ShareableContent.h>
#include <platform/json/LegacyText.h>

#include "XcbConnection.h"

namespace platform::capture {
namespace {

// Interns the property names once, then reads the window list bottom to top, reverses it, and
// describes the windows in batches. A batch sends the requests of all its windows before it
// collects an answer, so the wait is shared instead of paid per window. windowsOf serves the
// snapshot and the two list functions on a connection opened for that call, while XcbWindowLookup
// keeps a connection and its atoms between lookups. A window that vanishes midway is left out, but
// a lost connection makes windowsOf throw, so a cut-off list is not taken for a full one.
struct Atoms {
  xcb_atom_t clientListStacking, wmName, utf8String, compoundText, wmPid, wmState, stateAbove,
      stateBelow, windowType, typeDock, typeDesktop, opacity;
  // Atom numbers belong to one server, so an Atoms must be used with the connection it was built
  // from, or another to the same running server.
  explicit Atoms(const XcbConnection& x)
      : clientListStacking(x.atom("_NET_CLIENT_LIST_STACKING")),
        wmName(x.atom("_NET_WM_NAME")),
        utf8String(x.atom("UTF8_STRING")),
        compoundText(x.atom("COMPOUND_TEXT")),
        wmPid(x.atom("_NET_WM_PID")),
        wmState(x.atom("_NET_WM_STATE")),
        stateAbove(x.atom("_NET_WM_STATE_ABOVE")),
        stateBelow(x.atom("_NET_WM_STATE_BELOW")),
        windowType(x.atom("_NET_WM_WINDOW_TYPE")),
        typeDock(x.atom("_NET_WM_WINDOW_TYPE_DOCK")),
        typeDesktop(x.atom("_NET_WM_WINDOW_TYPE_DESKTOP")),
        opacity(x.atom("_NET_WM_WINDOW_OPACITY")) {}
};

// A property request sent now and answered later, so that one window's requests share one
// round trip.
class PropertyRequest {
 public:
  // An atom of XCB_ATOM_NONE sends nothing, and reply() then reads as an absent property. The
  // length is counted in 4-byte units: 1 << 16 is 65536 units, or 262144 bytes, and a longer value
  // is cut there. The connection must outlive the request.
  PropertyRequest(const XcbConnection& x, xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
      : connection_(x.get()), sent_(name != XCB_ATOM_NONE) {
    if (sent_) cookie_ = xcb_get_property(connection_, 0, window, name, type, 0, 1 << 16);
  }
  // An answer that nobody took would stay queued in the connection, so it is discarded here, for
  // example when describeWindow returns early.
  ~PropertyRequest() {
    if (sent_ && !answered_) xcb_discard_reply(connection_, cookie_.sequence);
  }
  // A copy would hold the same cookie, and the one answer would be taken or discarded twice.
  PropertyRequest(const PropertyRequest&) = delete;
  PropertyRequest& operator=(const PropertyRequest&) = delete;

  // The answer; nullptr when the window lacks the property.
  Reply<xcb_get_property_reply_t> reply() {
    // xcb hands out a reply once, so a second call gives nullptr instead of asking for the same
    // cookie again.
    if (!sent_ || answered_) return nullptr;
    answered_ = true;
    // With no place for the error, a failed request (a window already destroyed, say) shows as a
    // null reply.
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(connection_, cookie_, nullptr));
    // The server answers for a missing property with type None. A property of a type other than
    // the requested one passes this test, with its real type and no bytes.
    if (!r || r->type == XCB_ATOM_NONE) return nullptr;
    return r;
  }

 private:
  xcb_connection_t* connection_;
  bool sent_;
  bool answered_ = false;
  xcb_get_property_cookie_t cookie_{};
};

Reply<xcb_get_property_reply_t> property(const XcbConnection& x, xcb_window_t window,
                                         xcb_atom_t name, xcb_atom_t type) {
  return PropertyRequest(x, window, name, type).reply();
}

std::vector<std::uint32_t> cardinals(const Reply<xcb_get_property_reply_t>& reply) {
  // Format 32 means the value is an array of 32-bit items; anything else would be misread by the
  // cast below. Missing, mismatched and empty properties all end as an empty vector.
  if (!reply || reply->format != 32) return {};
  auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  // The length is in bytes, so 12 bytes give 3 values. They are copied because the data lies
  // inside the reply.
  return {data, data + xcb_get_property_value_length(reply.get()) / 4};
}

std::optional<std::string> text(const Reply<xcb_get_property_reply_t>& reply) {
  // An absent property gives nullopt, while one that exists with no bytes gives an empty string;
  // the title fallback depends on the difference.
  if (!reply || reply->format != 8) return std::nullopt;
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     xcb_get_property_value_length(reply.get()));
}

// WM_NAME as UTF-8: older clients keep it in STRING or COMPOUND_TEXT rather than UTF8_STRING.
std::optional<std::string> legacyText(const Reply<xcb_get_property_reply_t>& reply,
                                      const Atoms& atoms) {
  auto bytes = text(reply);
  // The request was made for any type, so the type in the reply decides how the bytes are decoded.
  if (!bytes || reply->type == atoms.utf8String) return bytes;
  if (reply->type == atoms.compoundText) return json::utf8FromCompoundText(*bytes);
  return json::utf8FromStringProperty(*bytes);
}

std::string processName(std::int32_t pid) {
  // Zero or less means that the owner is unknown, so there is no /proc entry to read.
  if (pid <= 0) return {};
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  // getline drops the newline that ends the file. If the process is gone the stream fails to open
  // and the name stays empty. The kernel cuts this name to 15 characters.
  std::getline(in, name);
  return name;
}

// Every request a window's description is read from, sent at once: the requests of many windows
// go out before the first answer is taken.
struct WindowRequests {
  // Sends up to ten requests: three about the window itself and seven for properties, less those
  // whose atom is missing.
  WindowRequests(const XcbConnection& x, const Atoms& atoms, xcb_window_t window)
      : window(window),
        attributes(xcb_get_window_attributes(x.get(), window)),
        geometry(xcb_get_geometry(x.get(), window)),
        translate(xcb_translate_coordinates(x.get(), window, x.root(), 0, 0)),
        wmName(x, window, atoms.wmName, atoms.utf8String),
        legacyName(x, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY),
        wmPid(x, window, atoms.wmPid, XCB_ATOM_CARDINAL),
        opacity(x, window, atoms.opacity, XCB_ATOM_CARDINAL),
        windowType(x, window, atoms.windowType, XCB_ATOM_ATOM),
        wmState(x, window, atoms.wmState, XCB_ATOM_ATOM),
        wmClass(x, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING) {}

  xcb_window_t window;
  // These three are bare cookies that discard nothing on destruction, unlike the PropertyRequest
  // members, so describeWindow has to collect all three.
  xcb_get_window_attributes_cookie_t attributes;
  xcb_get_geometry_cookie_t geometry;
  xcb_translate_coordinates_cookie_t translate;
  PropertyRequest wmName, legacyName, wmPid, opacity, windowType, wmState, wmClass;
};

// The window's description from the answers to its requests (each taken once).
std::optional<WindowInfo> describeWindow(const XcbConnection& x, const Atoms& atoms,
                                         WindowRequests& requests) {
  xcb_connection_t* c = x.get();
  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, requests.attributes, nullptr));
  Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, requests.geometry, nullptr));
  Reply<xcb_translate_coordinates_reply_t> origin(
      xcb_translate_coordinates_reply(c, requests.translate, nullptr));
  // Tested after all three replies are taken, so that none is left queued in the connection.
  if (!attributes || !geometry || !origin) return std::nullopt;  // gone meanwhile
  WindowInfo w;
  w.windowId = requests.window;
  // The geometry's own x and y are relative to the parent, which may be a window manager's frame,
  // so the position comes from translating the window's corner (0, 0) to the root.
  w.frame = {double(origin->dst_x), double(origin->dst_y), double(geometry->width),
             double(geometry->height)};
  // Viewable requires the ancestors to be mapped too; a mapped window inside an unmapped parent
  // counts as off screen.
  w.isOnScreen = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  // An input-only window has no pixels to share.
  w.sharingState = attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY ? 0 : 1;
  // A _NET_WM_NAME of another type comes back without its bytes: WM_NAME is read instead, as the
  // window system's reader does.
  if (auto name = requests.wmName.reply(); name && name->type == atoms.utf8String)
    w.title = text(name);
  auto legacyTitle = legacyText(requests.legacyName.reply(), atoms);
  // A _NET_WM_NAME that is present but empty has set the title, so WM_NAME does not replace it.
  if (!w.title) w.title = legacyTitle;
  auto pid = cardinals(requests.wmPid.reply());
  if (!pid.empty()) w.ownerPid = static_cast<std::int32_t>(pid[0]);
  auto alpha = cardinals(requests.opacity.reply());
  // The property spans the full 32-bit range: 4294967295 gives 1.0 and 2147483647 about 0.5.
  // Without it the default alpha stays.
  if (!alpha.empty()) w.alpha = double(alpha[0]) / 4294967295.0;
  for (std::uint32_t type : cardinals(requests.windowType.reply())) {
    if (type == atoms.typeDock) w.layer = 20;
    if (type == atoms.typeDesktop) w.layer = -1;
  }
  // Runs after the window types so that the state can adjust their layer. "Above" raises to at
  // least 3: a dock stays at 20 and a desktop goes from -1 to 3. "Below" puts any window at -1; if
  // both are listed, the later one is applied last.
  for (std::uint32_t state : cardinals(requests.wmState.reply())) {
    if (state == atoms.stateAbove) w.layer = std::max<std::int64_t>(w.layer, 3);
    if (state == atoms.stateBelow) w.layer = -1;
  }
  // WM_CLASS holds "instance\0class\0", a STRING.
  if (auto wmClass = text(requests.wmClass.reply())) {
    // For "xterm\0XTerm\0" the first NUL is at 5, the rest is "XTerm\0", and the owner name
    // becomes "XTerm". Without a NUL there is no class part and the name is left to the fallback
    // below.
    auto nul = wmClass->find('\0');
    if (nul != std::string::npos) {
      std::string rest = wmClass->substr(nul + 1);
      w.ownerName = json::utf8FromStringProperty(rest.substr(0, rest.find('\0')));
    }
  }
  if (w.ownerName.empty()) w.ownerName = processName(w.ownerPid);
  return w;
}

// Describes a single window, sending its requests and waiting for them at once.
std::optional<WindowInfo> describeWindow(const XcbConnection& x, const Atoms& atoms,
                                         xcb_window_t window) {
  WindowRequests requests(x, atoms, window);
  return describeWindow(x, atoms, requests);
}

// Windows described in one go.
constexpr std::size_t kWindowsPerBatch = 256;

std::vector<WindowInfo> windowsOf(const XcbConnection& x, bool onScreenOnly) {
  Atoms atoms(x);
  // Bottom to top.
  std::vector<std::uint32_t> stacking =
      cardinals(property(x, x.root(), atoms.clientListStacking, XCB_ATOM_WINDOW));
  // Without a list from a window manager, the root's children stand in. They also come bottom to
  // top, so the reversal below fits both sources.
  if (stacking.empty()) {
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), x.root()), nullptr));
    if (tree) {
      auto* children = xcb_query_tree_children(tree.get());
      stacking.assign(children, children + xcb_query_tree_children_length(tree.get()));
    }
  }
  std::reverse(stacking.begin(), stacking.end());  // top to bottom
  std::vector<WindowInfo> windows;
  // Batches bound how many requests and answers are outstanding: 600 windows go as 256, 256 and
  // 88.
  for (std::size_t first = 0; first < stacking.size(); first += kWindowsPerBatch) {
    std::deque<WindowRequests> pending;  // in place: the requests own their cookies
    for (std::size_t i = first; i < std::min(stacking.size(), first + kWindowsPerBatch); ++i) {
      pending.emplace_back(x, atoms, stacking[i]);
    }
    for (auto& requests : pending) {
      auto w = describeWindow(x, atoms, requests);
      if (!w || (onScreenOnly && !w->isOnScreen)) continue;
      windows.push_back(std::move(*w));
    }
  }
  // A window whose requests found no answer reads as gone meanwhile: with the connection lost,
  // every window after that point would.
  if (x.hasError()) {
    // getenv gives null for an unset variable, which must not be made into a std::string.
    const char* display = std::getenv("DISPLAY");
    throw CaptureError(CaptureError::Code::connectionLost,
                       std::string("the connection to the X display ") +
                           (display != nullptr ? display : "(unset)") + " was lost");
  }
  return windows;
}

class XcbContentProvider : public ContentProvider {
 public:
  ShareableContentSnapshot current() override {
    XcbConnection x;
    ShareableContentSnapshot snapshot;
    snapshot.displays = DisplaySource::system()->activeDisplays();
    snapshot.windows = windowsOf(x, false);
    // Keyed by process id, so a process with several windows appears once, named after its topmost
    // window, and the applications come out in ascending id order.
    std::map<std::int32_t, ApplicationInfo> applications;
    for (const auto& w : snapshot.windows) {
      if (w.ownerPid <= 0 || applications.count(w.ownerPid)) continue;
      applications[w.ownerPid] = {w.ownerPid, processName(w.ownerPid), w.ownerName};
    }
    // Runs after the windows, so a sound client adds just those processes that own no listed
    // window.
    for (const auto& client : soundClients()) {
      if (client.processId <= 0 || applications.count(client.processId)) continue;
      applications[client.processId] = {client.processId, processName(client.processId),
                                        client.name};
    }
    for (auto& [pid, app] : applications) snapshot.applications.push_back(app);
    return snapshot;
  }

 private:
  // The sound server's clients; none when no server answers.
  static std::vector<audio::PulseClient> soundClients() {
    try {
      auto pulse = audio::PulseConnection::connect("strovel-content", std::chrono::seconds(1));
      return pulse->clients();
    } catch (const audio::PulseError&) {
      // Sound clients are an extra: a PulseError leaves the snapshot with the window owners alone.
      return {};
    }
  }
};

class XcbWindowLookup : public WindowLookup {
 public:
  std::optional<WindowInfo> window(std::uint32_t windowId) override {
    // Held through the round trip as well, so lookups from several threads run one after another.
    std::lock_guard lock(mutex_);
    try {
      if (!connection_ || connection_->hasError()) {
        // The old atoms go before the new connection is made, since a restarted server may number
        // them differently.
        atoms_.reset();
        connection_ = std::make_unique<XcbConnection>();
        atoms_ = std::make_unique<Atoms>(*connection_);
      }
    } catch (const CaptureError&) {
      // Also covers a failure while the atoms are read: a connection kept without atoms would pass
      // the test above next time and leave atoms_ null below.
      connection_.reset();
      return std::nullopt;
    }
    // If the connection breaks here the replies are null and the result is nullopt; the next call
    // sees the error and reconnects.
    return describeWindow(*connection_, *atoms_, windowId);
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<XcbConnection> connection_;  // guarded by mutex_
  std::unique_ptr<Atoms> atoms_;               // guarded by mutex_
};

}  // namespace

std::shared_ptr<ContentProvider> ContentProvider::system() {
  return std::make_shared<XcbContentProvider>();
}

std::shared_ptr<WindowLookup> WindowLookup::system() { return std::make_shared<XcbWindowLookup>(); }

// Lets CaptureError through, so a caller can tell a lost connection from an empty screen.
std::vector<WindowInfo> readWindows(bool onScreenOnly) {
  XcbConnection x;
  return windowsOf(x, onScreenOnly);
}

// Turns a CaptureError into an empty list, which looks the same as having no windows.
std::vector<WindowInfo> listWindows(bool onScreenOnly) {
  try {
    return readWindows(onScreenOnly);
  } catch (const CaptureError&) {
    return {};
  }
}

}  // namespace platform::capture
