/*
 * Works out how many bytes the metadata document of a configuration may take for a given number of
 * sessions. Instead of adding up field sizes, it builds sample documents filled with wide values,
 * for one session and for two, and measures their serialised text. The constructor splits the two
 * lengths into a fixed part and a part per session, and bytes() then needs only arithmetic. A
 * field added to a record needs a wide value here too, or the bound may come out short.
 */
#include <strovel/compat/MetadataSizeBound.h>

#include <limits>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <strovel/Output/Metadata.h>
#include <strovel/Output/ProgramVersion.h>

namespace strovel::compat {

namespace {

// Shortest round-trip doubles take at most 17 digits, a sign, a point and a three-digit
// exponent with its sign: this one takes all of them.
constexpr double kWidestNumber = -2.2250738585072014e-308;
// What a recorder puts beside its id in a file name: "-<session>" with up to 20 digits and the
// longest ending ("-changes.json"), or a name of its own kind ("mousemoves-<session>.json").
constexpr std::size_t kFileNameBesideId = 64;
// A default id is "channel-<index>-" and a suffix of fewer letters than this.
constexpr std::size_t kDefaultIdSuffix = 32;
constexpr std::uint64_t kBlock = 4096;

// All five fields are set, so that each one adds its full width to the text; the values need not
// make sense as times.
metadata::SessionTiming widestTiming() {
  return {.unixStartMs = kWidestNumber,
          .unixEndMs = kWidestNumber,
          .processTimeStartMs = kWidestNumber,
          .processTimeEndMs = kWidestNumber,
          .durationMs = kWidestNumber};
}

Bounds widestBounds() {
  return {.x = kWidestNumber, .y = kWidestNumber, .width = kWidestNumber, .height = kWidestNumber};
}

Size widestSize() { return {.width = kWidestNumber, .height = kWidestNumber}; }

// The recorders' files are named after their id, and escaped as the id is.
struct Widest {
  std::string id;
  std::string fileName;
  std::size_t sessions;

  // Identical copies make each session add the same number of bytes, which the constructor relies
  // on.
  template <class Record>
  std::vector<Record> records(const Record& record) const {
    return std::vector<Record>(sessions, record);
  }

  // One input channel yields two entries under the same id. The cursor entry takes only the log
  // level and no sessions, so its bytes end up in the fixed part of the bound.
  std::vector<metadata::RecorderOutput> entries(const configuration::Input& options) const {
    configuration::Cursor cursor;
    cursor.logLevel = options.logLevel;
    metadata::InputSession session{fileName, fileName, fileName, widestTiming()};
    return {metadata::Cursor::make(id, cursor), metadata::Input{id, options, records(session)}};
  }
  std::vector<metadata::RecorderOutput> entries(const configuration::Focus& options) const {
    return {
        metadata::Focus{id, options, records(metadata::FocusSession{fileName, widestTiming()})}};
  }
  std::vector<metadata::RecorderOutput> entries(const configuration::Webcam& options) const {
    metadata::WebcamSession session{fileName, fileName, kWidestNumber, widestSize(),
                                    widestTiming()};
    return {metadata::Webcam{id, options, records(session)}};
  }
  std::vector<metadata::RecorderOutput> entries(const configuration::Microphone& options) const {
    return {metadata::Microphone{id, options,
                                 records(metadata::MicrophoneSession{fileName, widestTiming()})}};
  }
  std::vector<metadata::RecorderOutput> entries(
      const configuration::ExternalDevice& options) const {
    metadata::ExternalDeviceVideoSession session{
        fileName, widestSize(), metadata::ExternalDeviceVideoSession::Orientation::landscape,
        fileName, widestTiming()};
    return {metadata::ExternalDevice{id, options, records(session), {}}};
  }
  std::vector<metadata::RecorderOutput> entries(const configuration::LegacyDisplay& options) const {
    metadata::LegacyDisplaySession session{fileName,       fileName,      kWidestNumber,
                                           widestBounds(), kWidestNumber, widestTiming()};
    return {metadata::LegacyDisplay{id, options, records(session)}};
  }
  std::vector<metadata::RecorderOutput> entries(const configuration::Display& options) const {
    metadata::DisplaySession session{fileName,       fileName,      kWidestNumber,
                                     widestBounds(), kWidestNumber, widestTiming()};
    return {metadata::Display{id, options, records(session)}};
  }
  std::vector<metadata::RecorderOutput> entries(const configuration::Window& options) const {
    metadata::WindowSession session{fileName, fileName, kWidestNumber, widestBounds(),
                                    widestTiming()};
    return {metadata::Window{id, options, records(session)}};
  }
  std::vector<metadata::RecorderOutput> entries(const configuration::SystemAudio& options) const {
    return {metadata::SystemAudio{id, options,
                                  records(metadata::SystemAudioSession{fileName, widestTiming()})}};
  }
};

std::uint64_t widestDocumentBytes(const Configuration& configuration, std::size_t sessions) {
  Metadata document;
  document.strovelVersion = std::string(kOlderProgramVersion);
  document.logFilename = "strovel.log";
  document.state = Metadata::State::complete;
  document.sessions.assign(sessions, widestTiming());
  for (std::size_t i = 0; i < configuration.channels.size(); ++i) {
    const auto& channel = configuration.channels[i];
    Widest widest;
    // Channel 2 without an id gets "channel-2-" and 32 letters, 42 characters in all, and file
    // names of 106.
    widest.id = channel.id()
                    ? *channel.id()
                    : "channel-" + std::to_string(i) + "-" + std::string(kDefaultIdSuffix, 'x');
    widest.fileName = widest.id + std::string(kFileNameBesideId, 'x');
    widest.sessions = sessions;
    // The overload of entries() is picked by the option type at compile time, so a new kind of
    // channel needs its own overload in Widest.
    std::visit(
        [&](const auto& options) {
          for (auto& entry : widest.entries(options)) document.recorders.push_back(entry);
        },
        channel.options());
  }
  return document.fileContents().size();
}

}  // namespace

// With lengths of 3000 and 3700 bytes, perSession_ becomes 700 and base_ 2300. Measuring from one
// session to two also counts whatever separates two list items, which a lone session would not
// show.
MetadataSizeBound::MetadataSizeBound(const Configuration& configuration) {
  // Every session adds the same bytes to each list: the second one measures them.
  const std::uint64_t one = widestDocumentBytes(configuration, 1);
  const std::uint64_t two = widestDocumentBytes(configuration, 2);
  perSession_ = two - one;
  base_ = one - perSession_;
}

// Zero sessions are counted as one. With base_ 2300 and perSession_ 700, three sessions give 4400
// bytes, rounded up to 8192.
std::uint64_t MetadataSizeBound::bytes(std::size_t sessions) const {
  const std::uint64_t count = std::max<std::uint64_t>(sessions, 1);
  // Tested by division, since the product itself could wrap around; taking off kBlock leaves room
  // for the rounding below. The check for zero keeps the division valid.
  if (perSession_ > 0 &&
      count > (std::numeric_limits<std::uint64_t>::max() - base_ - kBlock) / perSession_) {
    // The largest multiple of kBlock that fits, so an overflowing count still gives a huge bound
    // and not a small wrapped one.
    return std::numeric_limits<std::uint64_t>::max() / kBlock * kBlock;
  }
  const std::uint64_t bytes = base_ + count * perSession_;
  return (bytes + kBlock - 1) / kBlock * kBlock;
}

}  // namespace strovel::compat
