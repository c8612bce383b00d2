// Attached iPhones and iPads over USB: their comings and goings from usbmuxd (libusbmuxd), their
// properties and paired state from lockdownd (libimobiledevice). libimobiledevice, with the TLS
// libraries it brings (as much again as the rest that a program listing devices loads), is
// loaded only when a device comes.
#include <dlfcn.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <plist/plist.h>
#include <unistd.h>
#include <usbmuxd.h>

#include <cstdlib>
#include <mutex>
#include <type_traits>

#include <platform/devices/MobileDevices.h>

namespace platform::devices {
namespace {

// The functions of libimobiledevice (and of libplist, which it links) that reading a device
// calls.
struct MobileDeviceLibrary {
  decltype(&idevice_new_with_options) deviceNew = nullptr;
  decltype(&idevice_free) deviceFree = nullptr;
  decltype(&lockdownd_client_new) lockdownNew = nullptr;
  decltype(&lockdownd_get_value) lockdownGetValue = nullptr;
  decltype(&lockdownd_validate_pair) lockdownValidatePair = nullptr;
  decltype(&lockdownd_client_free) lockdownFree = nullptr;
  decltype(&plist_get_node_type) plistNodeType = nullptr;
  decltype(&plist_get_string_val) plistStringValue = nullptr;
  decltype(&plist_free) plistFree = nullptr;

  // Loaded on first use, once per process; none when the library or one of its functions is
  // missing.
  static const MobileDeviceLibrary* get() {
    static const MobileDeviceLibrary* const library = load();
    return library;
  }

 private:
  static const MobileDeviceLibrary* load() {
    // The library stays loaded for the process's life.
    void* handle = ::dlopen(PLATFORM_IMOBILEDEVICE_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    auto* l = new MobileDeviceLibrary;
    bool complete = true;
    auto bind = [&](auto& function, const char* name) {
      function =
          reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
      complete = complete && function;
    };
    bind(l->deviceNew, "idevice_new_with_options");
    bind(l->deviceFree, "idevice_free");
    bind(l->lockdownNew, "lockdownd_client_new");
    bind(l->lockdownGetValue, "lockdownd_get_value");
    bind(l->lockdownValidatePair, "lockdownd_validate_pair");
    bind(l->lockdownFree, "lockdownd_client_free");
    bind(l->plistNodeType, "plist_get_node_type");
    bind(l->plistStringValue, "plist_get_string_val");
    bind(l->plistFree, "plist_free");
    if (complete) return l;
    delete l;
    return nullptr;
  }
};

// One usbmuxd event subscription per process; this hub fans it out.
class USBMobileDeviceEvents : public MobileDeviceEvents {
 public:
  concurrency::Observation subscribe(
      std::function<void(const MobileDeviceNotification&)> handler) override {
    auto token = signal_.subscribe(std::move(handler));
    std::lock_guard lock(mutex_);
    // libusbmuxd's own thread connects to usbmuxd (and waits for it to come) and delivers the
    // events; a failed subscription is tried again by the next subscriber.
    if (!subscribed_) subscribed_ = usbmuxd_events_subscribe(&context_, onEvent, this) == 0;
    return token;
  }

  bool mayReportDevices() const override {
    // libusbmuxd's own choice of server: $USBMUXD_SOCKET_ADDRESS (which may name any), else the
    // daemon's socket.
    const char* address = std::getenv("USBMUXD_SOCKET_ADDRESS");
    if (address && *address) return true;
    return ::access("/var/run/usbmuxd", F_OK) == 0;
  }

 private:
  static void onEvent(const usbmuxd_event_t* event, void* userdata) {
    if (!event || event->device.conn_type != CONNECTION_TYPE_USB) return;
    auto* self = static_cast<USBMobileDeviceEvents*>(userdata);
    MobileDeviceNotification n;
    n.uniqueID = event->device.udid;
    switch (event->event) {
      case UE_DEVICE_ADD:
        n.code = kMobileDeviceAttached;
        break;
      case UE_DEVICE_REMOVE:
        n.code = kMobileDeviceDetached;
        break;
      case UE_DEVICE_PAIRED:
        n.code = kMobileDevicePaired;
        break;
      default:
        n.code = -1;
        break;
    }
    if (n.code != kMobileDeviceDetached) {
      if (const auto* library = MobileDeviceLibrary::get()) readDevice(*library, n);
    }
    self->signal_.send(n);
  }

  // The five values from lockdownd and the paired state from pair validation.
  static void readDevice(const MobileDeviceLibrary& l, MobileDeviceNotification& n) {
    idevice_t device = nullptr;
    if (l.deviceNew(&device, n.uniqueID.c_str(), IDEVICE_LOOKUP_USBMUX) != IDEVICE_E_SUCCESS) {
      return;
    }
    lockdownd_client_t client = nullptr;
    if (l.lockdownNew(device, &client, "strovel") == LOCKDOWN_E_SUCCESS) {
      for (const char* key : kMobileDevicePropertyKeys) {
        plist_t value = nullptr;
        if (l.lockdownGetValue(client, nullptr, key, &value) == LOCKDOWN_E_SUCCESS && value) {
          if (l.plistNodeType(value) == PLIST_STRING) {
            char* text = nullptr;
            l.plistStringValue(value, &text);
            if (text) n.properties[key] = text;
            std::free(text);
          }
          l.plistFree(value);
        }
      }
      n.paired = l.lockdownValidatePair(client, nullptr) == LOCKDOWN_E_SUCCESS;
      l.lockdownFree(client);
    }
    l.deviceFree(device);
  }

  concurrency::Signal<MobileDeviceNotification> signal_;
  std::mutex mutex_;
  usbmuxd_subscription_context_t context_ = nullptr;  // guarded by mutex_
  bool subscribed_ = false;                           // guarded by mutex_
};

}  // namespace

std::shared_ptr<MobileDeviceEvents> makeUSBMobileDeviceEvents() {
  // One hub for the process's one subscription; it lives as long as the process.
  static auto* events =
      new std::shared_ptr<USBMobileDeviceEvents>(std::make_shared<USBMobileDeviceEvents>());
  return *events;
}

}  // namespace platform::devices
