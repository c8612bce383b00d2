// olderDriverPolicy: how strovel's recording driver runs the older build's recording.
#pragma once

#include <strovel/Conductor/DriverPolicy.h>

namespace strovel::compat {

// SIGINT stops exactly as SIGTERM does; a SIGTSTP that finds no running session after one was
// recorded only logs; no disk-space lines; the screen-capture devices are allowed first; the
// conductor is the older one, over the recorders of compat::RecorderKinds::shared(), with the
// room of "metadata.json" sized by the configuration's MetadataSizeBound.
DriverPolicy olderDriverPolicy();

}  // namespace strovel::compat
