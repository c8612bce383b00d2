// runProgram: the whole recorder program of either build: its command line (CommandLine.h)
// with `record` run in this process.
#pragma once

#include <string_view>

#include <strovel/Conductor/DriverPolicy.h>
#include <strovel/Discover/DiscoveryPolicy.h>

namespace strovel {

struct ProgramOptions {
  std::string_view name = "strovel";  // in the usage text
  DriverPolicy driverPolicy{};        // how `record` drives its recording
  DiscoveryPolicy discoveryPolicy{};  // how `discover` finds what it prints
};

// Parses the command line and runs the command, all three in this process; returns the exit
// code (some paths end the process themselves). The build variant must be set before (see
// BuildVariant.h).
int runProgram(int argc, char** argv, const ProgramOptions& options);

}  // namespace strovel
