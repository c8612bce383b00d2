// Message: the records the recorder writes to the application on standard output, one JSON
// object per line through NDJSONWriter::stdOut(). A name for the group only.
//
//   NDJSONWriter::stdOut().write(Message::RecordingPrepared{.pid = getpid()});
#pragma once

#include <strovel/Output/NoRecentFrames.h>
#include <strovel/Output/RecordingPrepared.h>
#include <strovel/Output/RecordingResumed.h>
#include <strovel/Output/RecordingStoppedWithError.h>
#include <strovel/Output/SilentAudioResumed.h>
#include <strovel/Output/SilentAudioStarted.h>

namespace strovel {

struct Message {
  Message() = delete;

  using RecordingPrepared = message::RecordingPrepared;
  using RecordingResumed = message::RecordingResumed;
  using RecordingStoppedWithError = message::RecordingStoppedWithError;
  using NoRecentFrames = message::NoRecentFrames;
  using SilentAudioStarted = message::SilentAudioStarted;
  using SilentAudioResumed = message::SilentAudioResumed;
};

}  // namespace strovel
