// InputSession: one session of the input recorder: its three event files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Output/SessionTiming.h>

namespace strovel::metadata {

struct InputSession {
  static constexpr std::string_view kTypeName = "InputSession";

  // "mousemoves-<n>.json"
  std::string mouseMovesFilename;
  // "mouseclicks-<n>.json"
  std::string mouseClicksFilename;
  // "keystrokes-<n>.json"
  std::string keyStrokesFilename;
  // The five timing fields, written after the fields above.
  SessionTiming timing;

  // The records of session n (from 0): "mousemoves-<n>.json", "mouseclicks-<n>.json" and
  // "keystrokes-<n>.json".
  static InputSession numbered(std::size_t n, SessionTiming timing);

  friend bool operator==(const InputSession&, const InputSession&) = default;
};

void decode(const platform::json::Decoder& decoder, InputSession& out);
void encode(platform::json::Encoder& encoder, const InputSession& value);

}  // namespace strovel::metadata
