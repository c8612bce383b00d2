// Preloaded into a recorder by its tests: sends the process a SIGTERM while its libraries are
// still being initialised, the earliest moment a stop from the application can arrive once
// the program is loaded.
#include <signal.h>
#include <unistd.h>

namespace {

__attribute__((constructor)) void strovelTestSendEarlySigterm() { ::kill(::getpid(), SIGTERM); }

}  // namespace
