// DiscoveryPolicy: what the discover command of the two recorder builds does differently.
#pragma once

#include <functional>

#include <platform/log/Logger.h>

namespace strovel {

// strovel's discovery follows whether each camera runs in another process (a fourth feeding
// task; the document's cameras carry "isActive") and keeps a failure to allow the
// screen-capture devices for the document's "externalDevicesError". The older build follows
// no running states and only logs that step's outcome (`enableDALDevices`, run in place of
// strovel's step).
struct DiscoveryPolicy {
  bool followsRunningStates = true;
  std::function<void(const platform::log::Logger& logger)> enableDALDevices;
};

}  // namespace strovel
