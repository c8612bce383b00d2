// Channels and their options: flat "type" objects, one-key unions, and the decoders' failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <platform/json/Parser.h>
#include <platform/json/TypeDiscriminated.h>
#include <strovel/Configuration/Configuration.h>

namespace strovel {
namespace {

namespace json = platform::json;
using configuration::Channel;

// The text of whatever a decoding of `document` throws; empty when it decodes.
std::string decodeFailure(const std::string& document) {
  try {
    json::fromJSON<Configuration>(document);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

std::string withChannel(const std::string& channel) {
  return R"({"outputDirectory": "/tmp/r", "channels": [)" + channel + "]}";
}

struct RoundTrip {
  const char* document;
  Channel::TypeValue type;
  // What encoding the decoded channel gives back, when it differs from the document.
  const char* encoded = nullptr;
};

TEST(ChannelCoding, EveryKindDecodesAndEncodesBack) {
  const std::vector<RoundTrip> cases = {
      {R"({"type": "input", "captureKeyStrokes": true})", Channel::TypeValue::input},
      {R"({"type": "input", "id": "in", "captureKeyStrokes": false, "logLevel": "trace"})",
       Channel::TypeValue::input},
      {R"({"type": "focus"})", Channel::TypeValue::focus},
      {R"({"type": "focus", "colour": "red"})", Channel::TypeValue::focus, R"({"type": "focus"})"},
      {R"({"type": "webcam", "deviceId": "cam"})", Channel::TypeValue::webcam},
      {R"({"type": "webcam", "id": "w", "deviceId": "cam", "maximumWidth": 1920,
           "codec": {"hevc": {"rateControl": {"averageBitRate": {"bitsPerSecond": 8000000}}}}})",
       Channel::TypeValue::webcam},
      {R"({"type": "webcam", "deviceId": "c", "codec": {"h264": {"rateControl": null}}})",
       Channel::TypeValue::webcam, R"({"type": "webcam", "deviceId": "c", "codec": {"h264": {}}})"},
      {R"({"type": "webcam", "deviceId": "c", "codec": {"h264": {}, "vp9": {}}})",
       Channel::TypeValue::webcam, R"({"type": "webcam", "deviceId": "c", "codec": {"h264": {}}})"},
      {R"({"type": "webcam", "deviceId": "c",
           "codec": {"hevc": {"rateControl": {"quality": {"value": 0.65}}}}})",
       Channel::TypeValue::webcam},
      {R"({"type": "microphone", "id": "microphone", "deviceId": "BuiltInMicrophoneDevice"})",
       Channel::TypeValue::microphone},
      {R"({"type": "legacyMicrophone", "deviceId": "BuiltInMic", "logLevel": "critical"})",
       Channel::TypeValue::legacyMicrophone},
      {R"({"type": "externalDevice", "deviceId": "phone"})", Channel::TypeValue::externalDevice},
      {R"({"type": "legacyDisplay", "displayId": 4294967295,
           "cropRect": {"yAxis": "bottomBasedIncreasingUpwards", "x": 0, "y": 100.5,
                        "width": 640, "height": 480},
           "videoCompressionSettings": {"averageBitRate": 5000000, "quality": 0.5,
                                        "maxKeyFrameInterval": 60,
                                        "profileLevel": "baselineAutoLevel"}})",
       Channel::TypeValue::legacyDisplay},
      {R"({"type": "display", "id": "display", "displayId": 1})", Channel::TypeValue::display},
      {R"({"type": "display", "displayId": 1, "includedWindowIds": [5], "excludedWindowIds": [],
           "excludeFinderDesktopIcons": true, "excludeDockDesktopIcons": false,
           "videoCompressionSettings": {}})",
       Channel::TypeValue::display},
      {R"({"type": "display", "displayId": 1, "excludeDockDesktopIcons": null})",
       Channel::TypeValue::display, R"({"type": "display", "displayId": 1})"},
      {R"({"type": "window", "id": "main-window", "windowId": 4711})", Channel::TypeValue::window},
      {R"({"type": "systemAudio", "includedProcessIds": [100, -1],
           "excludedProcessIds": [2147483647]})",
       Channel::TypeValue::systemAudio},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    auto channel = json::fromJSON<Channel>(c.document);
    EXPECT_EQ(channel.typeValue(), c.type);
    std::string text = json::toJSON(channel);
    EXPECT_EQ(json::parse(text), json::parse(c.encoded ? c.encoded : c.document)) << text;
    EXPECT_EQ(json::fromJSON<Channel>(text), channel);
  }
}

TEST(ChannelCoding, MicrophoneKindsShareTheirOptions) {
  auto current = json::fromJSON<Channel>(R"({"type": "microphone", "deviceId": "BuiltInMic"})");
  auto legacy =
      json::fromJSON<Channel>(R"({"type": "legacyMicrophone", "deviceId": "BuiltInMic"})");
  EXPECT_EQ(current.typeValue(), Channel::TypeValue::microphone);
  EXPECT_EQ(legacy.typeValue(), Channel::TypeValue::legacyMicrophone);
  ASSERT_NE(current.optionsIf<configuration::Microphone>(), nullptr);
  EXPECT_EQ(*current.optionsIf<configuration::Microphone>(),
            *legacy.optionsIf<configuration::Microphone>());
  EXPECT_NE(current, legacy);
}

TEST(ChannelCoding, DecodedValuesAreKept) {
  auto channel = json::fromJSON<Channel>(
      R"({"type": "webcam", "id": "cam-1", "deviceId": "cam", "logLevel": "notice",
          "codec": {"hevc": {"rateControl": {"quality": {"value": 0.65}}}}})");
  const auto& webcam = *channel.optionsIf<configuration::Webcam>();
  EXPECT_EQ(channel.id(), "cam-1");
  EXPECT_EQ(channel.logLevel(), LogLevel::notice);
  EXPECT_EQ(webcam.deviceId, "cam");
  EXPECT_EQ(webcam.maximumWidth, std::nullopt);
  EXPECT_EQ(webcam.codec,
            configuration::VideoCodec::hevc(configuration::RateControl::quality(0.65)));

  auto focus = json::fromJSON<Channel>(R"({"type": "focus"})");
  EXPECT_EQ(focus.id(), std::nullopt);
  EXPECT_EQ(focus.logLevel(), std::nullopt);
}

struct Failure {
  const char* channel;
  const char* text;  // the whole text, or its beginning when it ends in "..."
};

TEST(ChannelCoding, FailuresNameTheKindAndThePath) {
  const std::vector<Failure> cases = {
      {R"({"type": "camera", "deviceId": "x"})",
       "Unknown .type 'camera' decoded at path: .channels[0].type"},
      {R"({"deviceId": "x"})", "Key 'type' not found at .channels[0]"},
      {R"({"type": 3})", "Type 'String' mismatch at .channels[0].type: ..."},
      {R"({"type": null})", "Value of type 'String' not found at .channels[0].type: ..."},
      {R"("display")", "Type 'Dictionary<String, Any>' mismatch at .channels[0]: ..."},
      {R"({"type": "window"})", "Key 'windowId' not found at .channels[0]"},
      {R"({"type": "input"})", "Key 'captureKeyStrokes' not found at .channels[0]"},
      {R"({"type": "input", "captureKeyStrokes": null})",
       "Value of type 'Bool' not found at .channels[0].captureKeyStrokes: ..."},
      {R"({"type": "display", "displayId": -1})", "Data corrupted at .channels[0].displayId: ..."},
      {R"({"type": "display", "displayId": 4294967296})",
       "Data corrupted at .channels[0].displayId: ..."},
      {R"({"type": "display", "displayId": "1"})",
       "Type 'UInt32' mismatch at .channels[0].displayId: ..."},
      {R"({"type": "systemAudio", "includedProcessIds": [1, 2147483648]})",
       "Data corrupted at .channels[0].includedProcessIds[1]: ..."},
      {R"({"type": "display", "displayId": 1,
           "cropRect": {"yAxis": "top", "x": 0, "y": 0, "width": 1, "height": 1}})",
       "Data corrupted at .channels[0].cropRect.yAxis: "
       "Cannot initialize YAxis from invalid String value top"},
      {R"({"type": "display", "displayId": 1,
           "cropRect": {"yAxis": "topBasedIncreasingDownwards", "x": 0, "y": 0, "width": 1}})",
       "Key 'height' not found at .channels[0].cropRect"},
      {R"({"type": "webcam", "deviceId": "c", "maximumWidth": 1920.5})",
       "Data corrupted at .channels[0].maximumWidth: ..."},
      {R"({"type": "webcam", "deviceId": "c", "codec": {}})",
       "Type 'VideoCodec' mismatch at .channels[0].codec: "
       "Invalid number of keys found, expected one."},
      {R"({"type": "webcam", "deviceId": "c", "codec": {"h264": {}, "hevc": {}}})",
       "Type 'VideoCodec' mismatch at .channels[0].codec: "
       "Invalid number of keys found, expected one."},
      {R"({"type": "webcam", "deviceId": "c", "codec": {"h264": null}})",
       "Value of type 'Dictionary<String, Any>' not found at .channels[0].codec.h264: ..."},
      {R"({"type": "webcam", "deviceId": "c", "codec": {"h264": {"rateControl":
           {"quality": {"value": 0.5}, "averageBitRate": {"bitsPerSecond": 1000000}}}}})",
       "Type 'RateControl' mismatch at .channels[0].codec.h264.rateControl: "
       "Invalid number of keys found, expected one."},
      {R"({"type": "webcam", "deviceId": "c", "codec": {"h264": {"rateControl":
           {"quality": {}}}}})",
       "Key 'value' not found at .channels[0].codec.h264.rateControl.quality"},
      {R"({"type": "webcam", "deviceId": "c", "codec": {"h264": {"rateControl":
           {"quality": 0.7}}}})",
       "Type 'Dictionary<String, Any>' mismatch at .channels[0].codec.h264.rateControl.quality: "
       "..."},
      {R"({"type": "webcam", "deviceId": "c", "codec": {"h264": {"rateControl":
           {"averageBitRate": {"bitsPerSecond": 2.5}}}}})",
       "Data corrupted at .channels[0].codec.h264.rateControl.averageBitRate.bitsPerSecond: ..."},
      {R"({"type": "display", "displayId": 1,
           "videoCompressionSettings": {"profileLevel": "high41"}})",
       "Data corrupted at .channels[0].videoCompressionSettings.profileLevel: "
       "Cannot initialize H264ProfileLevel from invalid String value high41"},
      {R"({"type": "display", "displayId": 1,
           "videoCompressionSettings": {"averageBitRate": 5000000.5}})",
       "Data corrupted at .channels[0].videoCompressionSettings.averageBitRate: ..."},
      {R"({"type": "focus", "logLevel": "verbose"})",
       "Data corrupted at .channels[0].logLevel: "
       "Cannot initialize LogLevel from invalid String value verbose"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    std::string text = decodeFailure(withChannel(c.channel));
    std::string expected = c.text;
    if (expected.ends_with("...")) {
      expected.resize(expected.size() - 3);
      EXPECT_TRUE(text.starts_with(expected)) << text;
    } else {
      EXPECT_EQ(text, expected);
    }
  }
}

TEST(ChannelCoding, UnknownKindCarriesItsDetails) {
  auto document = json::parse(withChannel(R"({"type": "Display", "displayId": 1})"));
  try {
    json::fromValue<Configuration>(document);
    FAIL() << "decoded";
  } catch (const json::UnknownDiscriminator& e) {
    EXPECT_EQ(e.field(), "type");
    EXPECT_EQ(e.value(), "Display");
    EXPECT_EQ(e.underlyingError().kind(), json::Error::Kind::kDataCorrupted);
    EXPECT_EQ(json::pathText(e.underlyingError().codingPath()), ".channels[0].type");
  }
}

TEST(ChannelCoding, EncodedWebcamHoldsOnlyWhatIsSet) {
  configuration::Webcam webcam;
  webcam.deviceId = "cam";
  EXPECT_EQ(json::toJSON(Channel::webcam(webcam)), R"({"deviceId":"cam","type":"webcam"})");
  EXPECT_EQ(json::toJSON(configuration::VideoCompressionSettings{}), "{}");
}

TEST(CropRect, DescribesItselfAndFindsItsTopEdge) {
  configuration::CropRect top{configuration::YAxis::topBasedIncreasingDownwards, 10, 20, 300, 200};
  EXPECT_EQ(top.debugDescription(),
            "x: 10.0 y: 20.0 width: 300.0 height: 200.0 yAxis: topBasedIncreasingDownwards");
  configuration::CropRect odd{configuration::YAxis::bottomBasedIncreasingUpwards, 0.1, -2.5, 1e21,
                              3};
  EXPECT_EQ(odd.debugDescription(),
            "x: 0.1 y: -2.5 width: 1e+21 height: 3.0 yAxis: bottomBasedIncreasingUpwards");

  EXPECT_EQ(top.topFromDisplayTop(1080), 20);
  configuration::CropRect bottom{configuration::YAxis::bottomBasedIncreasingUpwards, 0, 100, 640,
                                 200};
  EXPECT_EQ(bottom.topFromDisplayTop(1080), 780);
}

}  // namespace
}  // namespace strovel
