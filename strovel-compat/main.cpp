// The whole strovel-compat program: the older build of the recorder, with the recorder's command
// line, record run in this process (bin/strovel-compat hands `record` to it). Its records take
// their older forms, and its recording runs on the older conductor.
#include <strovel/Configuration/BuildVariant.h>
#include <strovel/Program.h>
#include <strovel/compat/OlderDiscovery.h>
#include <strovel/compat/OlderDriver.h>

int main(int argc, char** argv) {
  strovel::setBuildVariant(strovel::BuildVariant::older);
  return strovel::runProgram(argc, argv,
                             {.name = "strovel-compat",
                              .driverPolicy = strovel::compat::olderDriverPolicy(),
                              .discoveryPolicy = strovel::compat::olderDiscoveryPolicy()});
}
