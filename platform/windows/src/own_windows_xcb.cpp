// OwnWindows over xcb: views are child windows, looks are properties, corners are SHAPE regions.
#include <platform/windows/OwnWindows.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <platform/concurrency/ThreadName.h>
#include <platform/x11/OpenConnection.h>

#include "EwmhConnection.h"

namespace platform::windows {

std::vector<ShapeRectangle> roundedRectangle(std::uint16_t width, std::uint16_t height,
                                             double radius) {
  if (width == 0 || height == 0) return {};
  double r = std::isfinite(radius) ? std::clamp(radius, 0.0, std::min(width, height) / 2.0) : 0;
  int rows = static_cast<int>(std::ceil(r));
  std::vector<ShapeRectangle> top;
  for (int y = 0; y < rows; ++y) {
    double dy = r - (y + 0.5);
    double inset = r - std::sqrt(std::max(0.0, r * r - dy * dy));
    auto x = static_cast<std::uint16_t>(std::lround(inset));
    if (2 * x >= width) x = static_cast<std::uint16_t>((width - 1) / 2);
    auto rowWidth = static_cast<std::uint16_t>(width - 2 * x);
    if (!top.empty() && top.back().x == static_cast<std::int16_t>(x)) {
      ++top.back().height;  // rows of the same inset make one band
    } else {
      top.push_back({static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), rowWidth, 1});
    }
  }
  std::vector<ShapeRectangle> out = top;
  if (height > 2 * rows) {
    out.push_back(
        {0, static_cast<std::int16_t>(rows), width, static_cast<std::uint16_t>(height - 2 * rows)});
  }
  for (auto it = top.rbegin(); it != top.rend(); ++it) {
    ShapeRectangle band = *it;
    band.y = static_cast<std::int16_t>(height - it->y - it->height);
    out.push_back(band);
  }
  return out;
}

namespace {

// The pressed buttons, read with QueryPointer and kept while the X server reports no change. A
// connection of its own selects the raw button events of every master device on the root; any
// event on it means a button went down or up. Before each answer the caller looks at what has
// arrived, without waiting: the server sends a client the raw event of a press or release before
// it sends anyone the button event itself, so an app that saw a press has made sure that this
// connection's event is readable by the time it asks. Without XInput 2 every answer is a
// QueryPointer.
//
// Most answers find nothing new, and know it without reading: the kernel says that no byte waits
// on the socket (FIONREAD, which takes neither xcb's lock nor the socket's reading lock), no
// thread is reading, and the kept mask is then the answer, so that threads asking at once never
// queue for each other. Otherwise the answer reads under the lock. A thread that reads marks
// itself before it touches the socket and unmarks itself once the new mask is kept: an answer
// that finds the socket empty because a reader took the bytes first also finds that reader, and
// reads after it. Every read takes in all the events xcb has, so none waits inside xcb between
// reads.
class ButtonWatch {
 public:
  explicit ButtonWatch(const char* display) {
    xcb_ = platform::x11::openConnection(display, &screenNumber_);
    if (xcb_connection_has_error(xcb_)) return;
    fd_ = xcb_get_file_descriptor(xcb_);
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(xcb_));
    for (int i = 0; i < screenNumber_ && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) return;
    root_ = screens.data->root;
    const xcb_query_extension_reply_t* input = xcb_get_extension_data(xcb_, &xcb_input_id);
    if (input == nullptr || !input->present) return;
    auto* version =
        xcb_input_xi_query_version_reply(xcb_, xcb_input_xi_query_version(xcb_, 2, 2), nullptr);
    bool hasRawEvents = version && (version->major_version > 2 ||
                                    (version->major_version == 2 && version->minor_version >= 1));
    std::free(version);
    if (!hasRawEvents) return;
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t mask;
    } select{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
             XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE};
    auto* error =
        xcb_request_check(xcb_, xcb_input_xi_select_events_checked(xcb_, root_, 1, &select.head));
    watching_ = error == nullptr;
    std::free(error);
  }
  ~ButtonWatch() { xcb_disconnect(xcb_); }

  // Whether the server dropped this connection. Any thread.
  bool isLost() const { return xcb_connection_has_error(xcb_) != 0; }
  ButtonWatch(const ButtonWatch&) = delete;
  ButtonWatch& operator=(const ButtonWatch&) = delete;

  // Any thread.
  std::uint16_t mask() {
    if (xcb_connection_has_error(xcb_)) return 0;
    if (nothingCame()) return kept_.load(std::memory_order_acquire);
    std::lock_guard lock(mutex_);
    readers_.fetch_add(1, std::memory_order_seq_cst);
    const std::uint16_t mask = read();
    kept_.store(mask, std::memory_order_release);
    keptValid_.store(watching_ && !changed_, std::memory_order_release);
    readers_.fetch_sub(1, std::memory_order_seq_cst);
    return mask;
  }

 private:
  // True when the kept mask is the answer: the raw events are watched, no byte waits on the
  // socket, no thread is reading, and nothing changed since the last read.
  bool nothingCame() const {
    if (!keptValid_.load(std::memory_order_acquire)) return false;
    int waiting = 0;
    if (::ioctl(fd_, FIONREAD, &waiting) != 0 || waiting != 0) return false;
    return readers_.load(std::memory_order_seq_cst) == 0 &&
           keptValid_.load(std::memory_order_acquire);
  }

  // Under mutex_.
  std::uint16_t read() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(xcb_)) {
      changed_ = true;
      std::free(event);
    }
    if (watching_ && !changed_) return mask_;
    auto* reply = xcb_query_pointer_reply(xcb_, xcb_query_pointer(xcb_, root_), nullptr);
    if (!reply) return 0;
    mask_ = reply->mask;
    std::free(reply);
    // Events queued before the reply came are older than it.
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(xcb_)) std::free(event);
    changed_ = false;
    return mask_;
  }

  std::mutex mutex_;
  xcb_connection_t* xcb_ = nullptr;
  int screenNumber_ = 0;
  xcb_window_t root_ = 0;
  bool watching_ = false;
  bool changed_ = true;     // guarded by mutex_
  std::uint16_t mask_ = 0;  // guarded by mutex_
  int fd_ = -1;
  // The mask of the last read, and whether it still holds (nothing came since, and raw events
  // are watched).
  std::atomic<std::uint16_t> kept_{0};
  std::atomic<bool> keptValid_{false};
  std::atomic<int> readers_{0};  // threads reading under mutex_
};

class XcbOwnWindows final : public OwnWindows {
 public:
  XcbOwnWindows(Post post, const char* display)
      : c_(display), buttons_(display), post_(std::move(post)) {
    viewClassAtom_ = atom(kViewClassProperty);
    utf8Atom_ = c_.ewmh.UTF8_STRING;
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c_.xcb, &xcb_shape_id);
    shapePresent_ = shape != nullptr && shape->present;
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    events_ = std::thread([this] { readEvents(); });
  }

  ~XcbOwnWindows() override {
    std::uint64_t one = 1;
    ssize_t written = ::write(wake_, &one, sizeof one);
    (void)written;
    if (events_.joinable()) events_.join();
    ::close(wake_);
  }

  std::uint32_t pressedMouseButtons() override {
    std::uint16_t mask = buttons_.mask();
    std::uint32_t buttons = 0;
    if (mask & XCB_BUTTON_MASK_1) buttons |= 1;
    if (mask & XCB_BUTTON_MASK_2) buttons |= 2;
    if (mask & XCB_BUTTON_MASK_3) buttons |= 4;
    return buttons;
  }

  void checkConnection() override {
    if (c_.isLost() || buttons_.isLost()) throw c_.lost();
  }

  bool isOwnWindow(WindowId window) override {
    if (window == 0 || window == c_.root) return false;
    std::uint32_t pid = 0;
    if (!xcb_ewmh_get_wm_pid_reply(&c_.ewmh, xcb_ewmh_get_wm_pid(&c_.ewmh, window), &pid,
                                   nullptr)) {
      return false;
    }
    if (pid != static_cast<std::uint32_t>(::getpid())) return false;
    auto* tree = xcb_query_tree_reply(c_.xcb, xcb_query_tree(c_.xcb, window), nullptr);
    if (!tree) return false;
    bool topLevel = tree->parent == c_.root;
    std::free(tree);
    if (topLevel) return true;
    xcb_ewmh_get_windows_reply_t clients;
    if (!xcb_ewmh_get_client_list_reply(&c_.ewmh, xcb_ewmh_get_client_list(&c_.ewmh, 0), &clients,
                                        nullptr)) {
      return false;
    }
    bool listed = std::find(clients.windows, clients.windows + clients.windows_len, window) !=
                  clients.windows + clients.windows_len;
    xcb_ewmh_get_windows_reply_wipe(&clients);
    return listed;
  }

  bool hasShape() override { return shapePresent_ && !shapeHidden_; }
  void hideShapeForTesting(bool hidden) override { shapeHidden_ = hidden; }

  std::optional<Size> size(WindowId window) override {
    auto* geometry = xcb_get_geometry_reply(c_.xcb, xcb_get_geometry(c_.xcb, window), nullptr);
    if (!geometry) return std::nullopt;
    Size out{geometry->width, geometry->height};
    std::free(geometry);
    return out;
  }

  std::vector<WindowId> subviews(WindowId window) override {
    std::vector<WindowId> out;
    auto* tree = xcb_query_tree_reply(c_.xcb, xcb_query_tree(c_.xcb, window), nullptr);
    if (!tree) return out;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    out.assign(children, children + xcb_query_tree_children_length(tree));  // bottom to top
    std::free(tree);
    return out;
  }

  std::optional<std::string> viewClass(WindowId view) override {
    return stringProperty(view, kViewClassProperty);
  }

  WindowId addViewAtBack(WindowId window, const std::string& className) override {
    Size bounds = size(window).value_or(Size{1, 1});
    WindowId view = xcb_generate_id(c_.xcb);
    std::uint32_t values[] = {1};  // override-redirect: the window manager leaves it alone
    xcb_create_window(c_.xcb, XCB_COPY_FROM_PARENT, view, window, 0, 0,
                      std::max<std::uint16_t>(bounds.width, 1),
                      std::max<std::uint16_t>(bounds.height, 1), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
    setProperty(view, kViewClassProperty, className);
    std::uint32_t below[] = {XCB_STACK_MODE_BELOW};
    xcb_configure_window(c_.xcb, view, XCB_CONFIG_WINDOW_STACK_MODE, below);
    xcb_map_window(c_.xcb, view);
    if (followed_.insert(window).second) {
      std::uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
      // Keeps what the window already selects on this connection (nothing else of ours does).
      xcb_change_window_attributes(c_.xcb, window, XCB_CW_EVENT_MASK, mask);
    }
    xcb_flush(c_.xcb);
    return view;
  }

  void removeView(WindowId view) override {
    radii_.erase(view);
    xcb_destroy_window(c_.xcb, view);
    xcb_flush(c_.xcb);
  }

  void setProperty(WindowId window, const std::string& name, std::int32_t value) override {
    xcb_change_property(c_.xcb, XCB_PROP_MODE_REPLACE, window, atom(name), XCB_ATOM_INTEGER, 32, 1,
                        &value);
    xcb_flush(c_.xcb);
  }

  void setProperty(WindowId window, const std::string& name, const std::string& text) override {
    xcb_change_property(c_.xcb, XCB_PROP_MODE_REPLACE, window, atom(name), utf8Atom_, 8,
                        static_cast<std::uint32_t>(text.size()), text.data());
    xcb_flush(c_.xcb);
  }

  std::optional<std::string> stringProperty(WindowId window, const std::string& name) override {
    auto* reply = xcb_get_property_reply(
        c_.xcb, xcb_get_property(c_.xcb, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
        nullptr);
    if (!reply) return std::nullopt;
    std::optional<std::string> out;
    if (reply->type != XCB_ATOM_NONE && reply->format == 8) {
      out = std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                        xcb_get_property_value_length(reply));
    }
    std::free(reply);
    return out;
  }

  void setRoundedShape(WindowId view, double radius) override {
    radii_[view] = radius;
    applyShape(view);
    xcb_flush(c_.xcb);
  }

  void beginMove(WindowId window) override {
    xcb_ungrab_pointer(c_.xcb, XCB_CURRENT_TIME);
    auto* pointer = xcb_query_pointer_reply(c_.xcb, xcb_query_pointer(c_.xcb, c_.root), nullptr);
    if (!pointer) return;
    xcb_ewmh_request_wm_moveresize(&c_.ewmh, 0, window, pointer->root_x, pointer->root_y,
                                   XCB_EWMH_WM_MOVERESIZE_MOVE, XCB_BUTTON_INDEX_1,
                                   XCB_EWMH_CLIENT_SOURCE_TYPE_NORMAL);
    std::free(pointer);
    xcb_flush(c_.xcb);
  }

  void sync() override {
    auto* reply = xcb_get_input_focus_reply(c_.xcb, xcb_get_input_focus(c_.xcb), nullptr);
    if (reply == nullptr) checkConnection();
    std::free(reply);
  }

 private:
  xcb_atom_t atom(const std::string& name) {
    std::lock_guard lock(atomsMutex_);
    auto it = atoms_.find(name);
    if (it != atoms_.end()) return it->second;
    auto* reply = xcb_intern_atom_reply(
        c_.xcb, xcb_intern_atom(c_.xcb, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
        nullptr);
    xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    atoms_.emplace(name, value);
    return value;
  }

  // REQUIRES: the owner's executor.
  void applyShape(WindowId view) {
    if (!hasShape()) return;
    auto radius = radii_.find(view);
    if (radius == radii_.end()) return;
    auto bounds = size(view);
    if (!bounds) return;
    std::vector<xcb_rectangle_t> rectangles;
    for (const auto& r : roundedRectangle(bounds->width, bounds->height, radius->second)) {
      rectangles.push_back({r.x, r.y, r.width, r.height});
    }
    xcb_shape_rectangles(c_.xcb, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING,
                         XCB_CLIP_ORDERING_YX_BANDED, view, 0, 0,
                         static_cast<std::uint32_t>(rectangles.size()), rectangles.data());
  }

  // REQUIRES: the owner's executor. Views of `window` take its new size.
  void follow(WindowId window, Size bounds) {
    for (WindowId view : subviews(window)) {
      if (!viewClass(view)) continue;
      std::uint32_t values[] = {std::max<std::uint16_t>(bounds.width, 1),
                                std::max<std::uint16_t>(bounds.height, 1)};
      xcb_configure_window(c_.xcb, view, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                           values);
      applyShape(view);
    }
    xcb_flush(c_.xcb);
  }

  void readEvents() {
    platform::concurrency::setCurrentThreadName("own-windows");
    pollfd fds[] = {{xcb_get_file_descriptor(c_.xcb), POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(c_.xcb)) {
        if ((event->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY) {
          auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
          if (configure->event == configure->window) {
            WindowId window = configure->window;
            Size bounds{configure->width, configure->height};
            post_([this, window, bounds] { follow(window, bounds); });
          }
        }
        std::free(event);
      }
      if (xcb_connection_has_error(c_.xcb)) return;
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) return;
    }
  }

  EwmhConnection c_;
  ButtonWatch buttons_;
  Post post_;
  xcb_atom_t viewClassAtom_ = XCB_ATOM_NONE;
  xcb_atom_t utf8Atom_ = XCB_ATOM_NONE;
  bool shapePresent_ = false;
  bool shapeHidden_ = false;          // owner's executor
  std::map<WindowId, double> radii_;  // owner's executor
  std::set<WindowId> followed_;       // owner's executor
  std::mutex atomsMutex_;
  std::map<std::string, xcb_atom_t> atoms_;  // guarded by atomsMutex_
  int wake_ = -1;
  std::thread events_;
};

}  // namespace

std::unique_ptr<OwnWindows> OwnWindows::connect(Post post, const char* display) {
  return std::make_unique<XcbOwnWindows>(std::move(post), display);
}

}  // namespace platform::windows
