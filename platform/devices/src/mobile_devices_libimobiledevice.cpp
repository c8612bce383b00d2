// Attached iPhones and iPads over USB, from usbmuxd through libimobiledevice.
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <plist/plist.h>

#include <cstdlib>
#include <mutex>

#include <platform/devices/MobileDevices.h>

namespace platform::devices {
namespace {

// libimobiledevice keeps one event subscription per process; this hub fans it out.
class USBMobileDeviceEvents : public MobileDeviceEvents,
                              public std::enable_shared_from_this<USBMobileDeviceEvents> {
 public:
  concurrency::Observation subscribe(
      std::function<void(const MobileDeviceNotification&)> handler) override {
    auto token = signal_.subscribe(std::move(handler));
    std::lock_guard lock(mutex_);
    if (!subscribed_) {
      subscribed_ = idevice_event_subscribe(onEvent, this) == IDEVICE_E_SUCCESS;
    }
    return token;
  }

 private:
  static void onEvent(const idevice_event_t* event, void* userdata) {
    if (!event || !event->udid || event->conn_type != CONNECTION_USBMUXD) return;
    auto* self = static_cast<USBMobileDeviceEvents*>(userdata);
    MobileDeviceNotification n;
    n.uniqueID = event->udid;
    switch (event->event) {
      case IDEVICE_DEVICE_ADD:
        n.code = kMobileDeviceAttached;
        break;
      case IDEVICE_DEVICE_REMOVE:
        n.code = kMobileDeviceDetached;
        break;
      case IDEVICE_DEVICE_PAIRED:
        n.code = kMobileDevicePaired;
        break;
      default:
        n.code = -1;
        break;
    }
    if (n.code != kMobileDeviceDetached) readDevice(n);
    self->signal_.send(n);
  }

  // The five values from lockdownd and the paired state from pair validation.
  static void readDevice(MobileDeviceNotification& n) {
    idevice_t device = nullptr;
    if (idevice_new_with_options(&device, n.uniqueID.c_str(), IDEVICE_LOOKUP_USBMUX) !=
        IDEVICE_E_SUCCESS) {
      return;
    }
    lockdownd_client_t client = nullptr;
    if (lockdownd_client_new(device, &client, "strovel") == LOCKDOWN_E_SUCCESS) {
      for (const char* key : kMobileDevicePropertyKeys) {
        plist_t value = nullptr;
        if (lockdownd_get_value(client, nullptr, key, &value) == LOCKDOWN_E_SUCCESS && value) {
          if (plist_get_node_type(value) == PLIST_STRING) {
            char* text = nullptr;
            plist_get_string_val(value, &text);
            if (text) n.properties[key] = text;
            std::free(text);
          }
          plist_free(value);
        }
      }
      n.paired = lockdownd_validate_pair(client, nullptr) == LOCKDOWN_E_SUCCESS;
      lockdownd_client_free(client);
    }
    idevice_free(device);
  }

  concurrency::Signal<MobileDeviceNotification> signal_;
  std::mutex mutex_;
  bool subscribed_ = false;  // guarded by mutex_
};

}  // namespace

std::shared_ptr<MobileDeviceEvents> makeUSBMobileDeviceEvents() {
  // One hub for the process's one subscription; it lives as long as the process.
  static auto* events =
      new std::shared_ptr<USBMobileDeviceEvents>(std::make_shared<USBMobileDeviceEvents>());
  return *events;
}

}  // namespace platform::devices
