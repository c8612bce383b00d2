// withMetadata: a copy of a logger that carries extra metadata in every line.
#pragma once

#include <platform/log/Logger.h>
#include <strovel/Configuration/LogLevel.h>

namespace strovel {

// Each entry is set through the copy's handler, replacing an entry of the same key; `logger`
// itself is unchanged.
//
//   auto fileLogger = withMetadata(logger, {{"fileUrl", url}});
platform::log::Logger withMetadata(const platform::log::Logger& logger,
                                   const platform::log::Metadata& metadata);

// The logger's level for a configured one (both list the same levels in the same order).
inline platform::log::LogLevel programLevel(LogLevel level) {
  return static_cast<platform::log::LogLevel>(level);
}

}  // namespace strovel
