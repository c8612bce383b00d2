// FocusSession: one session of the focus recorder.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Output/SessionTiming.h>

namespace strovel::metadata {

struct FocusSession {
  static constexpr std::string_view kTypeName = "FocusSession";

  // "focus-<n>.json"
  std::string outputFilename;
  // The five timing fields, written after the fields above.
  SessionTiming timing;

  // The record of session n (from 0): "focus-<n>.json".
  static FocusSession numbered(std::size_t n, SessionTiming timing);

  friend bool operator==(const FocusSession&, const FocusSession&) = default;
};

void decode(const platform::json::Decoder& decoder, FocusSession& out);
void encode(platform::json::Encoder& encoder, const FocusSession& value);

}  // namespace strovel::metadata
