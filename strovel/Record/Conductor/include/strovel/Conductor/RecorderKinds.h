// RecorderKinds: the channel kinds a build can record, each with the function that makes its
// recorders.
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

// The name of the recorder that serves a kind ("InputRecorder" for an input channel,
// "TarnwellMicrophoneRecorder" for a microphone channel), and the suffix of the default id of
// its recorder ("legacy-microphone").
std::string_view recorderKindName(Configuration::Channel::TypeValue kind);
std::string_view recorderKindIdSuffix(Configuration::Channel::TypeValue kind);
// Throws the refusal of a kind no recorder serves in this build.
[[noreturn]] void refuseKind(Configuration::Channel::TypeValue kind);

// The channel kinds a build can record, each with the function that makes its recorders: for
// the recorder interface R of that build (strovel's Recorder, or the older build's three-step
// one), with the same ids and the same refusal in both.
//
// A recorder module registers its kinds in shared() before the recording starts (for example
// from main()); a kind nobody registered is refused by the driver with
// "<Kind>Recorder is not available in this build".
//
// Threads: any thread; add() and maker() take the registry's lock.
//
//   RecorderKinds::shared().add(Configuration::Channel::TypeValue::display,
//                               [](const RecorderContext& c) { return makeDisplay(c); });
template <class R>
class RecorderTable {
 public:
  using Kind = Configuration::Channel::TypeValue;
  // Returns the channel's recorders in the order the conductor is to hold them (an input
  // channel makes a cursor recorder, then an input recorder); throws a StrovelError to refuse.
  using Maker = std::function<std::vector<std::shared_ptr<R>>(const RecorderContext& context)>;

  static RecorderTable& shared() {
    static RecorderTable* kinds = new RecorderTable;
    return *kinds;
  }

  // Replaces an earlier maker of the kind.
  void add(Kind kind, Maker maker) {
    std::lock_guard lock(mutex_);
    makers_.insert_or_assign(kind, std::move(maker));
  }
  std::optional<Maker> maker(Kind kind) const {
    std::lock_guard lock(mutex_);
    auto found = makers_.find(kind);
    if (found == makers_.end()) return std::nullopt;
    return found->second;
  }

  // One or two recorders per channel, in channel order. A kind this table has no maker for is
  // refused with an invalidConfiguration StrovelError.
  std::vector<std::shared_ptr<R>> makeRecorders(const Configuration& configuration,
                                                const std::filesystem::path& outputDirectory,
                                                const platform::log::Logger& logger,
                                                NDJSONWriter& stdOutWriter) const {
    std::vector<std::shared_ptr<R>> recorders;
    for (std::size_t i = 0; i < configuration.channels.size(); ++i) {
      const auto& channel = configuration.channels[i];
      auto found = maker(channel.typeValue());
      if (!found) refuseKind(channel.typeValue());
      RecorderContext context{channel, i, outputDirectory, logger, stdOutWriter};
      for (auto& recorder : (*found)(context)) recorders.push_back(std::move(recorder));
    }
    return recorders;
  }

  static std::string_view recorderName(Kind kind) { return recorderKindName(kind); }
  static std::string_view defaultIdSuffix(Kind kind) { return recorderKindIdSuffix(kind); }

 private:
  mutable std::mutex mutex_;
  std::map<Kind, Maker> makers_;  // guarded by mutex_
};

using RecorderKinds = RecorderTable<Recorder>;
using RecorderMaker = RecorderKinds::Maker;

}  // namespace strovel
