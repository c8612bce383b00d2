// Installs the recorder's signal handlers and writes one line per handler run; SIGTERM's
// handler also ends the run loop, and the program exits with 0.
#include <unistd.h>

#include <string>
#include <thread>

#include <platform/concurrency/RunLoop.h>
#include <strovel/Utilities/SignalSources.h>

namespace {

void say(const std::string& text) {
  std::string line = text + "\n";
  [[maybe_unused]] auto n = ::write(STDOUT_FILENO, line.data(), line.size());
}

}  // namespace

int main() {
  strovel::blockControlSignals();
  auto& loop = platform::concurrency::RunLoop::main();
  // A second thread: with the signals blocked everywhere it must not take their default
  // action either.
  std::thread worker([] { ::pause(); });
  worker.detach();
  auto sources = strovel::installSignalHandlers([] { say("prepare"); },
                                                [&] {
                                                  say("terminate");
                                                  loop.stop();
                                                },
                                                [] { say("interrupt"); }, [] { say("stop"); },
                                                [] { say("continuation"); }, [] { say("info"); });
  loop.post([] { say("ready"); });
  loop.run();
  return 0;
}
