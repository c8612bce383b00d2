// DiscoveryService: finds the devices and displays that can be recorded and prints them.
#pragma once

#include <functional>
#include <string>

#include <platform/log/Logger.h>
#include <strovel/Discover/DiscoveryUpdate.h>

namespace strovel {

// The displays come from the X server of $DISPLAY (none when it cannot be reached); this build
// has no device sources on Linux yet, so the device lists are empty.
//
//   DiscoveryService service(logger);
//   service.run(true);  // one pretty document with sorted keys on standard output
class DiscoveryService {
 public:
  // `writeLine` receives each finished document with its line feed (default: standard
  // output, written whole).
  explicit DiscoveryService(platform::log::Logger logger,
                            std::function<void(const std::string&)> writeLine = {});

  // With `once`, writes the first document pretty-printed with sorted keys and returns.
  // Otherwise writes the first document compact and one more for every change, until the
  // calling task is cancelled. Throws what encoding or writing throws (`once` only).
  void run(bool once);

  // The current document.
  DiscoveryUpdate createUpdate() const;

 private:
  platform::log::Logger logger_;
  std::function<void(const std::string&)> writeLine_;
};

}  // namespace strovel
