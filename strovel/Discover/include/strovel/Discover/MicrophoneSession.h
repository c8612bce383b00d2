// MicrophoneSession: the PulseAudio server's sources as a capture device session.
#pragma once

#include <memory>

#include <platform/capture/CaptureDevices.h>

namespace strovel {

// Lists the sources that monitor no sink (name: the description, unique ID: the source name,
// default: the server's default source); the direct lookup finds any source, monitors too.
// Idle suspension is not reported as suspension. The server is that of $PULSE_SERVER (or the
// user's), connected from the session's making on (in the background; the first request waits
// for it) and again after it went away; without one the lists are empty.
std::shared_ptr<platform::capture::CaptureDeviceSession> makeMicrophoneSession();

}  // namespace strovel
