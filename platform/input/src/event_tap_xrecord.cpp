#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/record.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include <platform/concurrency/ThreadName.h>
#include <platform/input/CursorSource.h>
#include <platform/input/EventTap.h>
#include <platform/input/InputError.h>
#include <platform/input/ServerTime.h>
#include <platform/x11/OpenConnection.h>

namespace platform::input {
namespace {

// The modifier that a modifier key holds (0 for Caps Lock, which toggles, and for keys that
// are no modifier).
struct ModifierKey {
  bool isModifier = false;
  std::uint64_t heldFlag = 0;
  bool togglesCapsLock = false;
};

ModifierKey modifierKey(xkb_keysym_t sym) {
  switch (sym) {
    case XKB_KEY_Shift_L:
    case XKB_KEY_Shift_R:
      return {true, ModifierFlag::kShift, false};
    case XKB_KEY_Control_L:
    case XKB_KEY_Control_R:
      return {true, ModifierFlag::kControl, false};
    case XKB_KEY_Alt_L:
    case XKB_KEY_Alt_R:
    case XKB_KEY_Meta_L:
    case XKB_KEY_Meta_R:
      return {true, ModifierFlag::kOption, false};
    case XKB_KEY_Super_L:
    case XKB_KEY_Super_R:
    case XKB_KEY_Hyper_L:
    case XKB_KEY_Hyper_R:
      return {true, ModifierFlag::kCommand, false};
    case XKB_KEY_Caps_Lock:
      return {true, 0, true};
    case XKB_KEY_Shift_Lock:
    case XKB_KEY_Num_Lock:
    case XKB_KEY_ISO_Level3_Shift:
    case XKB_KEY_ISO_Level5_Shift:
    case XKB_KEY_Mode_switch:
      return {true, 0, false};
    default:
      return {};
  }
}

// Turns the core events of the recording into device events; keeps what the events alone do
// not say: the keys and buttons held and the modifier keys' state.
class Translator {
 public:
  Translator(xkb_keymap* keymap, EventTypeMask mask) : keymap_(keymap), mask_(mask) {
    state_ = xkb_state_new(keymap_);
    shift_ = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_SHIFT);
    lock_ = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_CAPS);
    control_ = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_CTRL);
    alt_ = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_ALT);
  }
  ~Translator() { xkb_state_unref(state_); }

  // One 32-byte core event; false when it makes no device event.
  bool translate(const std::uint8_t* raw, std::uint64_t nowMs, DeviceEvent& out) {
    xcb_key_press_event_t event;
    std::memcpy(&event, raw, sizeof event);
    int type = event.response_type & 0x7f;
    out = DeviceEvent{};
    out.timestamp = uptimeFromServerTime(event.time, nowMs);
    Point root{static_cast<double>(event.root_x), static_cast<double>(event.root_y)};
    switch (type) {
      case XCB_KEY_PRESS:
      case XCB_KEY_RELEASE:
        if (!key(event.detail, type == XCB_KEY_PRESS, out)) return false;
        break;
      case XCB_BUTTON_PRESS:
      case XCB_BUTTON_RELEASE:
        if (!button(event.detail, type == XCB_BUTTON_PRESS, out)) return false;
        out.location = root;
        break;
      case XCB_MOTION_NOTIFY:
        motion(out);
        out.location = root;
        break;
      default:
        return false;
    }
    out.modifierFlags = flags_ | modifierFlagsFromXState(event.state);
    return (mask_ & maskBit(out.type)) != 0;
  }

 private:
  bool key(xcb_keycode_t code, bool press, DeviceEvent& out) {
    xkb_state_update_mask(state_, 0, 0, 0, 0, 0, 0);
    xkb_keysym_t sym = xkb_state_key_get_one_sym(state_, code);
    ModifierKey modifier = modifierKey(sym);
    if (modifier.isModifier) {
      if (press) {
        flags_ |= modifier.heldFlag;
        if (modifier.togglesCapsLock && !heldKeys_.count(code)) flags_ ^= ModifierFlag::kCapsLock;
        heldKeys_.insert(code);
      } else {
        flags_ &= ~modifier.heldFlag;
        heldKeys_.erase(code);
      }
      return false;
    }
    out.type = press ? EventType::keyDown : EventType::keyUp;
    if (press) {
      out.isARepeat = !heldKeys_.insert(code).second;
    } else {
      out.isARepeat = false;
      heldKeys_.erase(code);
    }
    out.charactersIgnoringModifiers =
        characters(code, flags_ & (ModifierFlag::kShift | ModifierFlag::kCapsLock));
    out.characters = characters(code, flags_);
    return true;
  }

  std::string characters(xcb_keycode_t code, std::uint64_t flags) {
    xkb_mod_mask_t depressed = 0;
    xkb_mod_mask_t locked = 0;
    auto bit = [](xkb_mod_index_t index) -> xkb_mod_mask_t {
      return index == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t{1} << index;
    };
    if (flags & ModifierFlag::kShift) depressed |= bit(shift_);
    if (flags & ModifierFlag::kControl) depressed |= bit(control_);
    if (flags & ModifierFlag::kOption) depressed |= bit(alt_);
    if (flags & ModifierFlag::kCapsLock) locked |= bit(lock_);
    xkb_state_update_mask(state_, depressed, 0, locked, 0, 0, 0);
    char buffer[64];
    int length = xkb_state_key_get_utf8(state_, code, buffer, sizeof buffer);
    if (length <= 0) return {};
    return std::string(buffer, static_cast<std::size_t>(std::min<int>(length, sizeof buffer - 1)));
  }

  bool button(xcb_button_t detail, bool press, DeviceEvent& out) {
    std::int64_t number;
    if (detail == 1) {
      number = 0;
    } else if (detail == 3) {
      number = 1;
    } else if (detail == 2) {
      number = 2;
    } else if (detail >= 8) {
      number = detail - 5;  // 8 and 9: the back and forward buttons
    } else {
      return false;  // the wheel
    }
    if (press) {
      heldButtons_.insert(number);
    } else {
      heldButtons_.erase(number);
    }
    out.buttonNumber = number;
    if (number == 0) {
      out.type = press ? EventType::leftMouseDown : EventType::leftMouseUp;
    } else if (number == 1) {
      out.type = press ? EventType::rightMouseDown : EventType::rightMouseUp;
    } else {
      out.type = press ? EventType::otherMouseDown : EventType::otherMouseUp;
    }
    return true;
  }

  void motion(DeviceEvent& out) {
    if (heldButtons_.empty()) {
      out.type = EventType::mouseMoved;
      return;
    }
    std::int64_t number = *heldButtons_.begin();  // 0 left, 1 right, then the others
    out.buttonNumber = number;
    out.type = number == 0   ? EventType::leftMouseDragged
               : number == 1 ? EventType::rightMouseDragged
                             : EventType::otherMouseDragged;
  }

  xkb_keymap* keymap_;
  EventTypeMask mask_;
  xkb_state* state_;
  xkb_mod_index_t shift_, lock_, control_, alt_;
  std::uint64_t flags_ = 0;
  std::set<xcb_keycode_t> heldKeys_;
  std::set<std::int64_t> heldButtons_;
};

class XRecordTap final : public EventTap {
 public:
  XRecordTap(xcb_connection_t* control, xcb_connection_t* data, xcb_record_context_t context,
             xkb_context* xkb, xkb_keymap* keymap, EventTypeMask mask, Callback callback)
      : control_(control),
        data_(data),
        context_(context),
        xkb_(xkb),
        keymap_(keymap),
        translator_(keymap, mask),
        callback_(std::move(callback)) {
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
  }

  ~XRecordTap() override {
    stop();
    xcb_record_free_context(control_, context_);
    xcb_flush(control_);
    xcb_disconnect(data_);
    xcb_disconnect(control_);
    xkb_keymap_unref(keymap_);
    xkb_context_unref(xkb_);
    if (stopFd_ >= 0) ::close(stopFd_);
  }

  void stop() override {
    std::lock_guard lock(stopMutex_);
    if (stopped_) return;
    stopped_ = true;
    std::uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    xcb_record_disable_context(control_, context_);
    xcb_flush(control_);
  }

 private:
  void run() {
    concurrency::setCurrentThreadName("input-tap");
    auto cookie = xcb_record_enable_context(data_, context_);
    xcb_flush(data_);
    pollfd fds[2] = {{xcb_get_file_descriptor(data_), POLLIN, 0}, {stopFd_, POLLIN, 0}};
    while (true) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (xcb_connection_has_error(data_)) return;
      while (auto* event = xcb_poll_for_event(data_)) std::free(event);
      void* raw = nullptr;
      xcb_generic_error_t* error = nullptr;
      while (xcb_poll_for_reply(data_, cookie.sequence, &raw, &error)) {
        if (error) {
          std::free(error);
          return;
        }
        if (!raw) break;
        auto* reply = static_cast<xcb_record_enable_context_reply_t*>(raw);
        bool ended = reply->category == 5;         // end of data
        if (reply->category == 0) deliver(reply);  // from the server
        std::free(reply);
        if (ended) return;
      }
      if (xcb_connection_has_error(data_)) return;
    }
  }

  void deliver(const xcb_record_enable_context_reply_t* reply) {
    auto* bytes = xcb_record_enable_context_data(reply);
    int length = xcb_record_enable_context_data_length(reply);
    std::uint64_t nowMs = monotonicNowMs();
    for (int offset = 0; offset + 32 <= length; offset += 32) {
      DeviceEvent event;
      if (translator_.translate(bytes + offset, nowMs, event)) callback_(event);
    }
  }

  xcb_connection_t* control_;
  xcb_connection_t* data_;
  xcb_record_context_t context_;
  xkb_context* xkb_;
  xkb_keymap* keymap_;
  Translator translator_;
  Callback callback_;
  int stopFd_ = -1;
  std::mutex stopMutex_;
  bool stopped_ = false;  // guarded by stopMutex_
  std::thread thread_;
};

xcb_connection_t* connectOrThrow(const char* display) {
  xcb_connection_t* connection = platform::x11::openConnection(display, nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    throw InputError(InputError::Code::noConnection,
                     platform::x11::connectionFailure(
                         std::string("cannot connect to the X display ") +
                         (display ? display
                                  : (std::getenv("DISPLAY") ? std::getenv("DISPLAY")
                                                            : "(DISPLAY is not set)"))));
  }
  return connection;
}

}  // namespace

std::unique_ptr<EventTap> EventTap::create(EventTypeMask mask, Callback callback,
                                           const char* display) {
  xcb_connection_t* control = connectOrThrow(display);
  auto fail = [&](InputError::Code code, const std::string& detail) {
    xcb_disconnect(control);
    throw InputError(code, detail);
  };
  const auto* record = xcb_get_extension_data(control, &xcb_record_id);
  if (!record || !record->present)
    fail(InputError::Code::missingExtension, "the X server offers no RECORD");
  if (!xkb_x11_setup_xkb_extension(
          control, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
          XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
    fail(InputError::Code::missingExtension, "the X server offers no XKB");
  }
  xkb_context* xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  std::int32_t device = xkb_x11_get_core_keyboard_device_id(control);
  xkb_keymap* keymap = xkb && device >= 0 ? xkb_x11_keymap_new_from_device(
                                                xkb, control, device, XKB_KEYMAP_COMPILE_NO_FLAGS)
                                          : nullptr;
  if (!keymap) {
    if (xkb) xkb_context_unref(xkb);
    fail(InputError::Code::keymapFailed, "the core keyboard's keymap cannot be read");
  }
  xcb_record_context_t context = xcb_generate_id(control);
  xcb_record_range_t range{};
  range.device_events.first = XCB_KEY_PRESS;
  range.device_events.last = XCB_MOTION_NOTIFY;
  xcb_record_client_spec_t clients = XCB_RECORD_CS_ALL_CLIENTS;
  auto* error = xcb_request_check(
      control, xcb_record_create_context_checked(control, context, 0, 1, 1, &clients, &range));
  if (error) {
    std::free(error);
    xkb_keymap_unref(keymap);
    xkb_context_unref(xkb);
    fail(InputError::Code::tapFailed, "the X server refused the recording context");
  }
  xcb_connection_t* data = nullptr;
  try {
    data = connectOrThrow(display);
  } catch (...) {
    xkb_keymap_unref(keymap);
    xkb_context_unref(xkb);
    xcb_disconnect(control);
    throw;
  }
  return std::make_unique<XRecordTap>(control, data, context, xkb, keymap, mask,
                                      std::move(callback));
}

}  // namespace platform::input
