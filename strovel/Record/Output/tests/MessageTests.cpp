// Standard-output messages: their keys, compact form and the numbers they refuse.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <string>

#include <platform/json/Encoder.h>
#include <platform/json/Error.h>
#include <platform/json/Parser.h>
#include <strovel/Output/Message.h>
#include <strovel/Utilities/NDJSONWriter.h>

#include "PythonJSON.h"

namespace strovel {
namespace {

namespace json = platform::json;
using strovel::testing::python;

// Compares whole texts, so the order of the keys and the lack of spaces are pinned as well as the
// values.
TEST(Message, EachKindWritesItsKeys) {
  EXPECT_EQ(json::toJSON(Message::RecordingPrepared{731}),
            R"({"strovel":true,"type":"recordingPrepared","pid":731})");
  EXPECT_EQ(json::toJSON(Message::RecordingResumed{1700000000000.5, 12.5}),
            R"({"strovel":true,"type":"recordingResumed","unixStartMs":1700000000000.5,)"
            R"("processTimeStartMs":12.5})");
  EXPECT_EQ(json::toJSON(Message::NoRecentFrames{"display"}),
            R"({"strovel":true,"type":"noRecentFrames","source":"display"})");
  EXPECT_EQ(json::toJSON(Message::NoRecentFrames{""}),
            R"({"strovel":true,"type":"noRecentFrames","source":""})");
  EXPECT_EQ(json::toJSON(Message::SilentAudioStarted{"mic", 1, 2, SilenceKind::noSamples, {}}),
            R"({"strovel":true,"type":"silentAudioStarted","source":"mic","unixStartMs":1,)"
            R"("processTimeStartMs":2,"detector":"noSamples"})");
  // Properties that could not be read are empty optionals: of the snapshot just deviceID is
  // written.
  AudioHALDeviceSnapshot unreadable{"BuiltInMic", {}, {}, {}, {}, {}};
  EXPECT_EQ(json::toJSON(Message::SilentAudioResumed{"mic", 1, 3, 0.5, 2.5, 2,
                                                     SilenceKind::pureZero, unreadable}),
            R"({"strovel":true,"type":"silentAudioResumed","source":"mic","unixStartMs":1,)"
            R"("unixEndMs":3,"processTimeStartMs":0.5,"processTimeEndMs":2.5,"durationMs":2,)"
            R"("detector":"pureZero","hal":{"deviceID":"BuiltInMic"}})");
}

TEST(Message, SnapshotAndErrorNestAsObjects) {
  // The values 10.25, 0.125 and 0.75 are exact in binary, so float and double print without
  // rounding digits.
  AudioHALDeviceSnapshot snapshot{"dev/1", true, false, true, -1, 0.75f};
  std::string started = json::toJSON(
      Message::SilentAudioStarted{"mic/a", 10.25, 0.125, SilenceKind::pureZero, snapshot});
  // The slash is escaped in the text, yet the Python check below gets a plain one back.
  EXPECT_NE(started.find(R"("source":"mic\/a")"), std::string::npos);
  EXPECT_EQ(python(started, "d['source'], d['hal']"),
            "('mic/a', {'deviceID': 'dev/1', 'isMuted': True, 'isAlive': False, "
            "'isRunning': True, 'hogModePid': -1, 'inputVolume': 0.75})");

  // The error keeps its own "strovel" and "type" keys inside the outer message; its title is the
  // type and the message joined by a colon.
  StrovelError error(StrovelError::ErrorType::internalError, "Capture stopped");
  std::string stopped = json::toJSON(Message::RecordingStoppedWithError{error});
  EXPECT_EQ(stopped,
            R"({"strovel":true,"type":"recordingStoppedWithError","error":{"strovel":true,)"
            R"("type":"internalError","message":"Capture stopped",)"
            R"("errorTitle":"internalError: Capture stopped"}})");
}

// toJSON without options has no string form for NaN or infinity and throws, unlike the metadata
// file, which sets one.
TEST(Message, NonFiniteNumbersAreRefused) {
  Message::SilentAudioResumed resumed{"mic", 1, 3, 0.5, 2.5, std::nan(""), SilenceKind::pureZero,
                                      {}};
  EXPECT_THROW(json::toJSON(resumed), json::Error);
  // The infinite volume sits one level down, in the snapshot, and must still stop the whole
  // message.
  AudioHALDeviceSnapshot loud{"d", {}, {}, {}, {}, INFINITY};
  EXPECT_THROW(json::toJSON(Message::SilentAudioStarted{"mic", 1, 2, SilenceKind::pureZero, loud}),
               json::Error);
}

TEST(Message, GoesOutAsOneLineThroughTheWriter) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    NDJSONWriter writer(fds[1]);
    writer.write(Message::RecordingPrepared{731});
    writer.write(Message::NoRecentFrames{"cam/1"});
    // The refused message must leave nothing in the pipe; the expected output below holds just the
    // two earlier lines.
    EXPECT_THROW(writer.write(Message::RecordingResumed{std::nan(""), 1}), json::Error);
  }
  ::close(fds[1]);
  // The write end is closed by now, so read returns 0 once the pipe is drained; left open, it
  // would block the loop forever.
  std::string out;
  char buffer[1024];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
  ::close(fds[0]);
  EXPECT_EQ(out,
            "{\"strovel\":true,\"type\":\"recordingPrepared\",\"pid\":731}\n"
            "{\"strovel\":true,\"type\":\"noRecentFrames\",\"source\":\"cam\\/1\"}\n");
}

}  // namespace
}  // namespace strovel
