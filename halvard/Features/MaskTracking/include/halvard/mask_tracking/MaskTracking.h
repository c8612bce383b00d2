// MaskTracking: the maskTracking group: whether what a mask covers stays the same while shown.
#pragma once

#include <string>
#include <vector>

#include <native_bridge/GroupDescriptor.h>

#include "halvard/mask_tracking/TrackedMask.h"

namespace halvard::mask_tracking {

struct MaskTracking {
  MaskTracking() = delete;
  static const native_bridge::GroupDescriptor& exposedGroup();

  // Opens the video on the calling task (an unreadable playlist fails here), then samples the
  // masks one after the other on a thread of their own; an abort ends the call with a
  // cancellation error and no partial result.
  static MaskContentChanges detectContentChanges(const std::string& videoPath,
                                                 const std::vector<TrackedMask>& masks);
};

}  // namespace halvard::mask_tracking
