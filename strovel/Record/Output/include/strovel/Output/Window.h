// Window: what the window recorder produced.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Configuration/Window.h>
#include <strovel/Output/WindowSession.h>

namespace strovel::metadata {

struct Window {
  static constexpr std::string_view kTypeName = "Window";

  // the recorder's id, unique within the recording
  std::string id;
  // the channel configuration the recorder was made from
  configuration::Window configuration;
  // in recording order
  std::vector<WindowSession> sessions;

  friend bool operator==(const Window&, const Window&) = default;
};

void decode(const platform::json::Decoder& decoder, Window& out);
void encode(platform::json::Encoder& encoder, const Window& value);

}  // namespace strovel::metadata
