// registerInputRecorderKind: makes the "input" channel kind (a cursor recorder, then an input
// recorder sharing its timeline) available to the recorder driver.
#pragma once

namespace strovel {
void registerInputRecorderKind();
}  // namespace strovel
