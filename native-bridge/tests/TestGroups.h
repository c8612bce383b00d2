// TestGroups: exposed groups that exercise every message kind, for the bridge's own tests.
#pragma once

#include <native_bridge/GroupDescriptor.h>

namespace native_bridge::testing {

// "tests": echo, typed errors, slow and blocking abortable calls, JavaScript functions and
// callbacks, defaults and optionals, typed values, log lines, a set-up effect and an effect that
// runs to completion.
struct Tests {
  static const GroupDescriptor& exposedGroup();
};

// "isolated": one dedicated-process group, to show the isolation in the schema.
struct Isolated {
  static const GroupDescriptor& exposedGroup();
};

}  // namespace native_bridge::testing
