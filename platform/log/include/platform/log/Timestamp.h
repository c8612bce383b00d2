// formatTimestamp: a wall-clock instant as the log lines write it, in the local time zone.
#pragma once

#include <chrono>
#include <string>

namespace platform::log {

// yyyy-MM-dd'T'HH:mm:ss.SSSxx: milliseconds truncated, the zone offset as sign, two digits of
// hours and two of minutes (+0100, +0000 for UTC). The zone is the process's (TZ).
//
//   formatTimestamp(std::chrono::system_clock::now())  // 2024-03-05T14:07:09.042+0100
std::string formatTimestamp(std::chrono::system_clock::time_point time);

}  // namespace platform::log
