// MediaTimeText: the text forms of media times and writer statuses in the session writer's log
// metadata.
#pragma once

#include <cstdint>
#include <string>

#include <platform/media/AssetWriter.h>
#include <platform/media/MediaTime.h>

namespace strovel {

// The seconds in the shortest decimal form that reads back as the same double ("1.5").
std::string secondsText(double seconds);
std::string secondsText(const platform::media::MediaTime& time);
// "CMTime(seconds:1.5 timescale:600 value:900 flags:valid)", as every log line writes a time.
std::string mediaTimeText(const platform::media::MediaTime& time);
// 0 "unknown", 1 "writing", 2 "completed", 3 "failed", 4 "cancelled", else
// "<unrecognised status>".
std::string assetWriterStatusText(int status);
std::string assetWriterStatusText(platform::media::WriterStatus status);

}  // namespace strovel
