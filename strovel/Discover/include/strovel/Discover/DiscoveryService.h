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

// Feeding tasks follow the external device list and the capture-device, display and
// running-state changes from the first update stream on; a poll every 16 ms turns whatever
// changed into one complete document. The once form reads every list and the running states
// afresh and follows the external devices only when one may be attached: the watches would
// only cost it threads and inotify instances, each of which holds up the process's exit. The
// external devices' discovery and the mobile device observer keep their state on
// RunLoop::main(), which the caller runs.
//
//   DiscoveryService service(logger);
//   service.run(true);  // one pretty document with sorted keys on standard output
//
// Threads: a service is used by one thread; moving it moves the running service.
class DiscoveryService {
 public:
  // `writeLine` receives each finished document with its line feed (default: standard
  // output, written whole). Enables the DAL devices (the policy's step or strovel's); never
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

  // With `once`: reads the running states and, when a phone or its capture device is attached,
  // follows the external devices and waits for their first list (at most the 2 s warm-up),
  // then writes one pretty document with sorted keys and returns. Otherwise writes a compact
  // document for every update until the calling task is cancelled. Throws a StrovelError for
  // a refused simulation file, and (once only) what encoding throws.
  void run(bool once);

  // A new stream of documents with a poll task of its own, cancelled when the stream ends. The
  // first one starts following the external devices and the capture-device, display and
  // running-state changes.
  platform::concurrency::ObservedStream<DiscoveryUpdate> updates();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace strovel
