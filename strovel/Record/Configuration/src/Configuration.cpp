#include <strovel/Configuration/Configuration.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include <strovel/Configuration/StrovelError.h>

namespace strovel {
namespace {

using TypeValue = configuration::Channel::TypeValue;

[[noreturn]] void fail(std::string message) {
  throw StrovelError(StrovelError::ErrorType::invalidConfiguration, std::move(message));
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ",";
    text += items[i];
  }
  return text;
}

bool nonEmpty(const auto& list) { return list.has_value() && !list->empty(); }

// The longest name of a file or folder component the file systems take (NAME_MAX).
constexpr std::size_t kLongestFileName = 255;
// The recorder names its files "<id>" and up to a few dozen characters of its own (session and
// segment numbers, "-changes.json~", the ".<name>.<random>" of a temporary copy): an id leaves
// room for them.
constexpr std::size_t kLongestId = 128;
// The longest path the system takes (PATH_MAX, with its NUL); the recording folder leaves room
// for one file name inside it.
constexpr std::size_t kLongestPath = 4096;

// Why `folder` cannot name the recording folder, or nothing when it can.
std::optional<std::string> unusableFolder(const std::string& folder) {
  if (folder.empty()) return "outputDirectory may not be empty";
  if (folder.find('\0') != std::string::npos) {
    return "outputDirectory may not contain NUL characters";
  }
  bool tooLong = folder.size() > kLongestPath - 1 - kLongestFileName - 1;
  for (std::size_t start = 0; start < folder.size() && !tooLong;) {
    std::size_t end = std::min(folder.find('/', start), folder.size());
    tooLong = end - start > kLongestFileName;
    start = end + 1;
  }
  if (tooLong) return "outputDirectory is not usable: File name too long";
  return std::nullopt;
}

}  // namespace

void Configuration::validate() const {
  if (channels.empty()) fail("No channels requested, nothing can be recorded");

  // Every id used by two or more channels, once each, in the order of first use.
  std::vector<std::string> ids;
  std::map<std::string, std::size_t> uses;
  for (const auto& channel : channels) {
    if (const auto& id = channel.id()) {
      if (uses[*id]++ == 0) ids.push_back(*id);
    }
  }
  std::vector<std::string> repeated;
  for (const auto& id : ids) {
    if (uses[id] > 1) repeated.push_back(id);
  }
  if (!repeated.empty()) fail("Ids must be unique: " + joined(repeated));

  // Ids become parts of file names: a NUL would cut the name short, like ':' and '/' it is
  // refused.
  std::vector<std::string> unfit;
  for (const auto& channel : channels) {
    const auto& id = channel.id();
    if (id && id->find_first_of(std::string_view(":/\0", 3)) != std::string::npos &&
        std::find(unfit.begin(), unfit.end(), *id) == unfit.end()) {
      unfit.push_back(*id);
    }
  }
  if (!unfit.empty()) {
    fail("Ids are used in filenames, may not contain ':' or '/' characters: " + joined(unfit));
  }
  std::vector<std::string> tooLong;
  for (const auto& channel : channels) {
    const auto& id = channel.id();
    if (id && id->size() > kLongestId &&
        std::find(tooLong.begin(), tooLong.end(), *id) == tooLong.end()) {
      tooLong.push_back(*id);
    }
  }
  if (!tooLong.empty()) {
    fail("Ids are used in filenames, may not be longer than " + std::to_string(kLongestId) +
         " bytes: " + joined(tooLong));
  }

  auto count = [&](TypeValue type) {
    return std::count_if(channels.begin(), channels.end(),
                         [&](const auto& channel) { return channel.typeValue() == type; });
  };
  if (count(TypeValue::input) > 1) fail("Only one input channel may be set");
  if (count(TypeValue::focus) > 1) fail("Only one focus channel may be set");
  if (count(TypeValue::webcam) > 1) fail("Only one webcam channel is supported");
  if (count(TypeValue::legacyDisplay) > 1) fail("Only one legacyDisplay channel is supported");
  if (count(TypeValue::display) > 1) fail("Only one display channel is supported");
  if (count(TypeValue::legacyDisplay) > 0 &&
      (count(TypeValue::display) > 0 || count(TypeValue::window) > 0)) {
    fail("Use either legacyDisplay or display/window channel");
  }
  if (count(TypeValue::window) > 1) fail("Only one window channel is supported");
  if (count(TypeValue::systemAudio) > 1) fail("Only one systemAudio channel is supported");

  for (const auto& channel : channels) {
    if (const auto* display = channel.optionsIf<configuration::Display>()) {
      if (nonEmpty(display->includedWindowIds) && nonEmpty(display->excludedWindowIds)) {
        fail("Display: includedWindowIds and excludedWindowIds cannot both be set");
      }
    } else if (const auto* audio = channel.optionsIf<configuration::SystemAudio>()) {
      if (audio->includedProcessIds && audio->includedProcessIds->empty()) {
        fail("SystemAudio: includedProcessIds cannot be set to empty array");
      }
      if (nonEmpty(audio->includedProcessIds) && nonEmpty(audio->excludedProcessIds)) {
        fail("SystemAudio: includedProcessIds and excludedProcessIds cannot both be set");
      }
    }
  }

  if (auto reason = unusableFolder(outputDirectory)) fail(std::move(*reason));
}

void decode(const platform::json::Decoder& decoder, Configuration& out) {
  auto c = decoder.container();
  out.outputDirectory = c.decode<std::string>("outputDirectory");
  out.logLevel = c.decodeIfPresent<LogLevel>("logLevel");
  out.channels = c.decode<std::vector<configuration::Channel>>("channels");
}

void encode(platform::json::Encoder& encoder, const Configuration& value) {
  auto c = encoder.container();
  c.encode("outputDirectory", value.outputDirectory);
  c.encodeIfPresent("logLevel", value.logLevel);
  c.encode("channels", value.channels);
}

}  // namespace strovel
