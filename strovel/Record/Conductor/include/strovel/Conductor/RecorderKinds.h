// RecorderKinds: the channel kinds this build can record, each with the function that makes
// its recorders.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/log/Logger.h>
#include <strovel/Conductor/Recorder.h>
#include <strovel/Configuration/Configuration.h>
#include <strovel/Utilities/NDJSONWriter.h>

namespace strovel {

// What a maker gets for one channel.
struct RecorderContext {
  const Configuration::Channel& channel;
  std::size_t channelIndex;  // counts channels, not recorders
  std::filesystem::path outputDirectory;
  const platform::log::Logger& logger;
  NDJSONWriter& stdOutWriter;

  // The channel's id when it has one, else "channel-<index>-<suffix>".
  std::string recorderId(std::string_view defaultSuffix) const;
};

// Returns the channel's recorders in the order the conductor is to hold them (an input channel
// makes a cursor recorder, then an input recorder); throws a StrovelError to refuse.
using RecorderMaker =
    std::function<std::vector<std::shared_ptr<Recorder>>(const RecorderContext& context)>;

// A recorder module registers its kinds in shared() before the recording starts (for example
// from main()); a kind nobody registered is refused by the driver with
// "<Kind>Recorder is not available in this build".
//
// Threads: any thread; add() and maker() take the registry's lock.
//
//   RecorderKinds::shared().add(Configuration::Channel::TypeValue::display,
//                               [](const RecorderContext& c) { return makeDisplay(c); });
class RecorderKinds {
 public:
  using Kind = Configuration::Channel::TypeValue;

  static RecorderKinds& shared();

  // Replaces an earlier maker of the kind.
  void add(Kind kind, RecorderMaker maker);
  std::optional<RecorderMaker> maker(Kind kind) const;

  // The name of the recorder that serves the kind ("InputRecorder" for an input channel,
  // "TarnwellMicrophoneRecorder" for a microphone channel).
  static std::string_view recorderName(Kind kind);
  // The suffix of the default id of the kind's recorder ("legacy-microphone").
  static std::string_view defaultIdSuffix(Kind kind);

 private:
  mutable std::mutex mutex_;
  std::map<Kind, RecorderMaker> makers_;  // guarded by mutex_
};

}  // namespace strovel
