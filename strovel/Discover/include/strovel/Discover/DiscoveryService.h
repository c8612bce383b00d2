// DiscoveryService: finds the cameras, microphones, displays and attached phones that can be
// recorded and prints them, once or on every change.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <platform/concurrency/ObservedStream.h>
#include <platform/log/Logger.h>
#include <strovel/Discover/DiscoveryPolicy.h>
#include <strovel/Discover/DiscoveryUpdate.h>

namespace strovel {

// Feeding tasks follow the cameras' running states and the external device list from the start,
// and the capture-device and display changes from the first update stream on (the once form
// reads every list afresh and needs neither); a poll every 16 ms turns whatever changed into one
// complete document. The external devices' discovery and the mobile device observer keep
// their state on RunLoop::main(), which the caller runs.
//
//   DiscoveryService service(logger);
//   service.run(true);  // one pretty document with sorted keys on standard output
//
// Threads: a service is used by one thread; moving it moves the running service.
class DiscoveryService {
 public:
  // `writeLine` receives each finished document with its line feed (default: standard
  // output, written whole). Starts the running-state and external-device feeding tasks; never
  // throws.
  explicit DiscoveryService(platform::log::Logger logger,
                            std::function<void(const std::string&)> writeLine = {},
                            DiscoveryPolicy policy = {});
  // Begins what the first document waits for longest, the sound server's connection, before a
  // service is made (the discover command sets up its log file in between). Logs nothing and
  // never throws.
  static void prepare();

  DiscoveryService(DiscoveryService&&) noexcept;
  DiscoveryService& operator=(DiscoveryService&&) noexcept;
  ~DiscoveryService();

  // With `once`: waits for the first running states and, when a phone or its capture device is
  // attached, for the first external device list (at most the 2 s warm-up), then writes one
  // pretty document with sorted keys and returns. Otherwise writes a compact document for
  // every update until the calling task is cancelled. Throws a StrovelError for a refused
  // simulation file, and (once only) what encoding throws.
  void run(bool once);

  // A new stream of documents with a poll task of its own, cancelled when the stream ends. The
  // first one starts following the capture-device and display changes.
  platform::concurrency::ObservedStream<DiscoveryUpdate> updates();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace strovel
