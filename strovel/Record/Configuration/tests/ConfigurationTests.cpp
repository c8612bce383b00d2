// The configuration document and the checks validate() makes on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <platform/json/Parser.h>
#include <strovel/Configuration/Configuration.h>
#include <strovel/Configuration/StrovelError.h>

namespace strovel {
namespace {

namespace json = platform::json;

Configuration withChannels(const std::string& channels) {
  return json::fromJSON<Configuration>(R"({"outputDirectory": "/tmp/r", "channels": [)" + channels +
                                       "]}");
}

// The message validate() fails with; empty when it passes.
std::string validationFailure(const Configuration& configuration) {
  try {
    configuration.validate();
  } catch (const StrovelError& e) {
    EXPECT_EQ(e.type(), StrovelError::ErrorType::invalidConfiguration);
    EXPECT_EQ(e.errorTitle(), "invalidConfiguration: " + e.message());
    EXPECT_EQ(e.permission(), std::nullopt);
    EXPECT_EQ(e.userMessage(), std::nullopt);
    return e.message();
  }
  return "";
}

TEST(Configuration, ExampleDocumentDecodesAndEncodesBack) {
  const char* document =
      R"({"outputDirectory": "/tmp/r", "logLevel": "debug", "channels": [
          {"type": "display", "id": "display", "displayId": 1},
          {"type": "microphone", "id": "microphone", "deviceId": "BuiltInMicrophoneDevice"},
          {"type": "input", "captureKeyStrokes": true}]})";
  auto configuration = json::fromJSON<Configuration>(document);
  EXPECT_EQ(configuration.outputDirectory, "/tmp/r");
  EXPECT_EQ(configuration.logLevel, LogLevel::debug);
  ASSERT_EQ(configuration.channels.size(), 3u);
  EXPECT_EQ(configuration.channels[2].typeValue(), Configuration::Channel::TypeValue::input);
  EXPECT_NO_THROW(configuration.validate());
  EXPECT_EQ(json::parse(json::toJSON(configuration)), json::parse(document));
}

TEST(Configuration, TopLevelKeys) {
  auto noLevel = json::fromJSON<Configuration>(
      R"({"outputDirectory": "/tmp/r", "logLevel": null, "channels": [], "extra": 1})");
  EXPECT_EQ(noLevel.logLevel, std::nullopt);
  EXPECT_EQ(json::toJSON(noLevel), R"({"outputDirectory":"\/tmp\/r","channels":[]})");

  auto failure = [](const char* document) -> std::string {
    try {
      json::fromJSON<Configuration>(document);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(failure(R"({"outputDirectory": "/tmp/r"})"), "Key 'channels' not found at ");
  EXPECT_EQ(failure(R"({"channels": []})"), "Key 'outputDirectory' not found at ");
  EXPECT_EQ(failure(R"({"outputDirectory": "/r", "logLevel": "verbose", "channels": []})"),
            "Data corrupted at .logLevel: Cannot initialize LogLevel from invalid String value "
            "verbose");
  EXPECT_TRUE(failure(R"({"outputDirectory": "/r", "channels": {}})")
                  .starts_with("Type 'Array<Channel>' mismatch at .channels: "));
  EXPECT_TRUE(failure("not json").starts_with("Data corrupted at : "));
}

struct Rule {
  const char* channels;
  const char* message;  // empty: passes
};

TEST(Configuration, ValidateChecksItsRulesInOrder) {
  const std::vector<Rule> cases = {
      {"", "No channels requested, nothing can be recorded"},
      {R"({"type": "focus", "id": "a"}, {"type": "focus", "id": "a"})", "Ids must be unique: a"},
      {R"({"type": "microphone", "deviceId": "m"}, {"type": "microphone", "deviceId": "n"})", ""},
      {R"({"type": "focus", "id": "a:b"}, {"type": "input", "id": "a:b",
          "captureKeyStrokes": true})",
       "Ids must be unique: a:b"},
      {R"({"type": "window", "id": "cam/1", "windowId": 1})",
       "Ids are used in filenames, may not contain ':' or '/' characters: cam/1"},
      {R"({"type": "window", "id": "x:1", "windowId": 1}, {"type": "focus", "id": "ok"},
          {"type": "microphone", "id": "y/2", "deviceId": "m"})",
       "Ids are used in filenames, may not contain ':' or '/' characters: x:1,y/2"},
      {R"({"type": "focus", "id": ""}, {"type": "window", "id": "..", "windowId": 1})", ""},
      {R"({"type": "input", "captureKeyStrokes": true},
          {"type": "input", "captureKeyStrokes": false})",
       "Only one input channel may be set"},
      {R"({"type": "focus"}, {"type": "focus"})", "Only one focus channel may be set"},
      {R"({"type": "webcam", "deviceId": "a"}, {"type": "webcam", "deviceId": "b"})",
       "Only one webcam channel is supported"},
      {R"({"type": "legacyDisplay", "displayId": 1}, {"type": "legacyDisplay", "displayId": 2})",
       "Only one legacyDisplay channel is supported"},
      {R"({"type": "legacyDisplay", "displayId": 1}, {"type": "display", "displayId": 1},
          {"type": "display", "displayId": 2})",
       "Only one display channel is supported"},
      {R"({"type": "legacyDisplay", "displayId": 1}, {"type": "window", "windowId": 1},
          {"type": "window", "windowId": 2})",
       "Use either legacyDisplay or display/window channel"},
      {R"({"type": "display", "displayId": 1}, {"type": "legacyDisplay", "displayId": 1})",
       "Use either legacyDisplay or display/window channel"},
      {R"({"type": "window", "windowId": 1}, {"type": "window", "windowId": 2})",
       "Only one window channel is supported"},
      {R"({"type": "display", "displayId": 1}, {"type": "window", "windowId": 2})", ""},
      {R"({"type": "systemAudio"}, {"type": "systemAudio"})",
       "Only one systemAudio channel is supported"},
      {R"({"type": "display", "displayId": 1, "includedWindowIds": [5],
          "excludedWindowIds": []})",
       ""},
      {R"({"type": "display", "displayId": 1, "includedWindowIds": [5],
          "excludedWindowIds": [6]})",
       "Display: includedWindowIds and excludedWindowIds cannot both be set"},
      {R"({"type": "systemAudio", "includedProcessIds": []})",
       "SystemAudio: includedProcessIds cannot be set to empty array"},
      {R"({"type": "systemAudio", "includedProcessIds": [100], "excludedProcessIds": []})", ""},
      {R"({"type": "systemAudio", "excludedProcessIds": []})", ""},
      {R"({"type": "systemAudio", "includedProcessIds": [100], "excludedProcessIds": [7]})",
       "SystemAudio: includedProcessIds and excludedProcessIds cannot both be set"},
      // The per-channel checks run in channel order.
      {R"({"type": "systemAudio", "includedProcessIds": []},
          {"type": "display", "displayId": 1, "includedWindowIds": [5],
          "excludedWindowIds": [6]})",
       "SystemAudio: includedProcessIds cannot be set to empty array"},
      {R"({"type": "microphone", "deviceId": "a"}, {"type": "legacyMicrophone", "deviceId": "b"},
          {"type": "externalDevice", "deviceId": "c"}, {"type": "externalDevice", "deviceId": "d"},
          {"type": "externalDevice", "deviceId": "e"})",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channels);
    auto configuration = withChannels(c.channels);
    EXPECT_EQ(validationFailure(configuration), c.message);
  }
}

TEST(Configuration, IdWithNulIsRefused) {
  // A NUL would cut the file name short where the id becomes part of a path.
  auto configuration = withChannels(
      R"({"type": "window", "id": "a", "windowId": 1}, {"type": "focus", "id": "cut\u0000off"})");
  ASSERT_EQ(configuration.channels[1].id()->size(), 7u);
  EXPECT_EQ(validationFailure(configuration),
            std::string("Ids are used in filenames, may not contain ':' or '/' characters: cut") +
                std::string("\0off", 4));
}

TEST(Configuration, RepeatedIdsAreListedOnceEach) {
  auto configuration = withChannels(
      R"({"type": "focus", "id": "a"}, {"type": "microphone", "id": "b", "deviceId": "m"},
         {"type": "microphone", "id": "a", "deviceId": "n"},
         {"type": "window", "id": "b", "windowId": 1})");
  std::string message = validationFailure(configuration);
  EXPECT_TRUE(message == "Ids must be unique: a,b" || message == "Ids must be unique: b,a")
      << message;
}

}  // namespace
}  // namespace strovel
