// ServerTime: the X server's event clock (CLOCK_MONOTONIC in milliseconds, cut to 32 bits) as
// uptime seconds.
#pragma once

#include <cstdint>

namespace platform::input {

// The uptime of an event stamped `serverMs`, read at `nowMs` (CLOCK_MONOTONIC milliseconds, in
// full). The stamp is taken as the latest instant at or before about `nowMs` + 24 days whose
// low 32 bits equal it, so stamps from just before a wrap of the 32-bit clock map into the
// past, not 49 days ahead.
double uptimeFromServerTime(std::uint32_t serverMs, std::uint64_t nowMs);

// CLOCK_MONOTONIC now, in milliseconds.
std::uint64_t monotonicNowMs();
// CLOCK_MONOTONIC now, in seconds.
double uptimeNow();

}  // namespace platform::input
