// allowScreenCaptureDevices: lets the process see screens and attached devices as capture
// devices, where the system hides them until asked.
#pragma once

namespace platform::capture {

// Linux shows every V4L2 device and X screen to any process allowed to open it: there is
// nothing to switch on, and the call succeeds.
inline bool allowScreenCaptureDevices() { return true; }

}  // namespace platform::capture
