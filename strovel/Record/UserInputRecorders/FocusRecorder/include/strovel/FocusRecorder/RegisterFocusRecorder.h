// registerFocusRecorderKind: makes the "focus" channel kind (one focus recorder) available to
// the recorder driver.
#pragma once

namespace strovel {
void registerFocusRecorderKind();
}  // namespace strovel
