// olderScreenRecorderPolicy: how the older build runs strovel's display, window and
// system-audio recorders.
#pragma once

#include <memory>

#include <strovel/ScreenCaptureKitRecorders/ScreenRecorderPolicy.h>
#include <strovel/compat/RecorderAbort.h>

namespace strovel::compat {

// Plain session files from the older session writer, every frame handed on once (no frame
// repeater) and only frames keeping the stall watch alive, stop errors reported unchanged (a
// stop without one as the recorder's "did stop without error"), every abort through `abort`
// (so reported once), and the window's changes in the older JSON array file.
ScreenRecorderPolicy olderScreenRecorderPolicy(std::shared_ptr<RecorderAbort> abort);

}  // namespace strovel::compat
