/*
 * Builds a discovery policy with one flag switched off and one hook, which folds a thrown
 * EnableDALError and a nonzero status into the same failure line.
 */
#include <strovel/compat/OlderDiscovery.h>

#include <platform/devices/DeviceLists.h>
#include <strovel/Utilities/CaptureUtilities.h>

namespace strovel::compat {

DiscoveryPolicy olderDiscoveryPolicy() {
  DiscoveryPolicy policy;
  policy.followsRunningStates = false;
  policy.enableDALDevices = [](const platform::log::Logger& logger) {
    constexpr std::string_view kSource = "DiscoveryService";
    logger.debug("Enabling DAL devices...", {}, kSource);
    bool failed = false;
    try {
      enableDAL();
      failed = platform::devices::DeviceLists::system().enableDALStatus != 0;
    } catch (const EnableDALError&) {
      // The exception ends here without its details; other exception types pass on to the hook's
      // caller.
      failed = true;
    }
    if (failed) {
      logger.error("Failed to enable DAL enable", {}, kSource);
    } else {
      logger.info("DAL devices enabled.", {}, kSource);
    }
  };
  return policy;
}

}  // namespace strovel::compat
