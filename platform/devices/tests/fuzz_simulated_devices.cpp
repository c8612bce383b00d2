// Any text as a simulation file: refused with SimulationFileError or accepted, nothing else.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <platform/devices/SimulatedDevices.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    auto devices = platform::devices::SimulatedDevices::parse(
        std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.json");
    devices->cameras()->devices();
    devices->externalDevices()->devices();
  } catch (const platform::devices::SimulationFileError&) {
  }
  return 0;
}
