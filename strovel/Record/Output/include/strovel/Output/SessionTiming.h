// SessionTiming: when a session started and, once known, its end and length, on the two clocks.
//
// The three optional fields are present together or absent together; make() derives the ends
// from the length so that they always agree exactly:
//
//   auto running = SessionTiming::make(startUptime, std::nullopt);
//   auto ended = SessionTiming::make(startUptime, endUptime - startUptime);
//
// JSON: "unixStartMs", "unixEndMs", "processTimeStartMs", "processTimeEndMs", "durationMs"
// (the optional ones left out when absent), written into the object of the record that holds
// the timing, after that record's own keys.
#pragma once

#include <optional>
#include <string_view>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Output/ClockBases.h>

namespace strovel::metadata {

struct SessionTiming {
  static constexpr std::string_view kTypeName = "RecordingSession";

  double unixStartMs = 0;
  std::optional<double> unixEndMs;
  double processTimeStartMs = 0;
  std::optional<double> processTimeEndMs;
  std::optional<double> durationMs;

  // `start` is an uptime instant in seconds, `length` a number of seconds when the end is known.
  static SessionTiming make(double start, std::optional<double> length,
                            const ClockBases& clocks = ClockBases::process());

  friend bool operator==(const SessionTiming&, const SessionTiming&) = default;
};

// A recording-wide session of "metadata.json" is the timing fields alone.
using RecordingSession = SessionTiming;

void decode(const platform::json::Decoder& decoder, SessionTiming& out);
void encode(platform::json::Encoder& encoder, const SessionTiming& value);

}  // namespace strovel::metadata
