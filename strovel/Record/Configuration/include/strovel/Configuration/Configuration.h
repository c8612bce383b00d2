// Configuration: what `strovel record` reads on standard input: the folder to record into, an
// optional log level and the channels to record.
//
//   auto config = platform::json::fromJSON<Configuration>(stdinText);  // throws on bad input
//   config.validate();                                                  // throws StrovelError
//
// The channel options records are reachable under this type's name: Configuration::Display,
// Configuration::CropRect, Configuration::VideoCodec, ...
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>
#include <strovel/Configuration/Channel.h>
#include <strovel/Configuration/Cursor.h>
#include <strovel/Configuration/LogLevel.h>

namespace strovel {

struct Configuration {
  static constexpr std::string_view kTypeName = "Configuration";

  using Channel = configuration::Channel;
  using Input = configuration::Input;
  using Focus = configuration::Focus;
  using Webcam = configuration::Webcam;
  using Microphone = configuration::Microphone;
  using ExternalDevice = configuration::ExternalDevice;
  using LegacyDisplay = configuration::LegacyDisplay;
  using Display = configuration::Display;
  using Window = configuration::Window;
  using SystemAudio = configuration::SystemAudio;
  using Cursor = configuration::Cursor;
  using CropRect = configuration::CropRect;
  using YAxis = configuration::YAxis;
  using VideoCompressionSettings = configuration::VideoCompressionSettings;
  using H264ProfileLevel = configuration::H264ProfileLevel;
  using VideoCodec = configuration::VideoCodec;
  using RateControl = configuration::RateControl;

  std::string outputDirectory;
  // When present, replaces the level given on the command line.
  std::optional<LogLevel> logLevel;
  std::vector<Channel> channels;

  // Throws a StrovelError of type invalidConfiguration at the first rule broken: at least one
  // channel; unique ids; ids fit for file names (no ':', '/' or NUL, at most 128 bytes); at
  // most one input, focus, webcam, legacyDisplay, display, window and systemAudio channel, and
  // no legacyDisplay beside a display or window; consistent window and process lists; an
  // outputDirectory that can name a folder (not empty, no NUL, no name longer than the file
  // systems take, room for the files inside).
  void validate() const;

  friend bool operator==(const Configuration&, const Configuration&) = default;
};

void decode(const platform::json::Decoder& decoder, Configuration& out);
void encode(platform::json::Encoder& encoder, const Configuration& value);

}  // namespace strovel
