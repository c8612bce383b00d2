// strovel: the recorder's command line. Lists what can be recorded and crashes in this process,
// which loads only what those need; `record` runs in the whole recorder program, which this
// process becomes (RecorderProgram.h).
#include <strovel/CommandLine.h>
#include <strovel/RecorderProgram.h>

int main(int argc, char** argv) {
  return strovel::runCommandLine(
      argc, argv, {.record = [](char** arguments, platform::log::LogLevel level) -> int {
        strovel::becomeRecorderProgram("strovel", arguments, level);
      }});
}
