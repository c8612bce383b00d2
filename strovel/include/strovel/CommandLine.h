// CommandLine: the recorder's command line (record, discover, crash) with the record command left
// to the program that runs it.
#pragma once

#include <functional>
#include <string_view>

#include <platform/log/LogLevel.h>
#include <strovel/Discover/DiscoveryPolicy.h>

namespace strovel {

struct CommandLineOptions {
  std::string_view name = "strovel";  // in the usage text
  DiscoveryPolicy discoveryPolicy{};  // how `discover` finds what it prints
  // Runs `record` once its command line is parsed and the control signals are blocked, with the
  // program's arguments and the level of `--log-level`; returns the exit code. A throw ends the
  // program with "Error: " and the description on standard error, exit code 1.
  std::function<int(char** argv, platform::log::LogLevel level)> record;
};

// Parses the command line, runs discover and crash in this process and hands record to
// `options.record`; returns the exit code (some paths end the process themselves). The build
// variant must be set before (see BuildVariant.h). Every program that links this blocks the
// control signals for `record` before any library's initialiser runs.
int runCommandLine(int argc, char** argv, const CommandLineOptions& options);

}  // namespace strovel
