// strovel-compat: the older build's command line. Lists what can be recorded and crashes in this
// process, which loads only what those need; `record` runs in the older build's whole program,
// which this process becomes (RecorderProgram.h).
#include <strovel/CommandLine.h>
#include <strovel/Configuration/BuildVariant.h>
#include <strovel/RecorderProgram.h>
#include <strovel/compat/OlderDiscovery.h>

int main(int argc, char** argv) {
  strovel::setBuildVariant(strovel::BuildVariant::older);
  return strovel::runCommandLine(
      argc, argv,
      {.name = "strovel-compat",
       .discoveryPolicy = strovel::compat::olderDiscoveryPolicy(),
       .record = [](char** arguments, platform::log::LogLevel level) -> int {
         strovel::becomeRecorderProgram("strovel-compat", arguments, level);
       }});
}
