#include <native_bridge/NativeBridgeService.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <platform/concurrency/LookBeforeSleeping.h>
#include <platform/concurrency/RunLoop.h>
#include <platform/concurrency/ThreadName.h>
#include <platform/files/StandardDescriptors.h>
#include <platform/json/Parser.h>
#include <platform/json/Utf8.h>
#include <platform/json/Writer.h>

#include <native_bridge/ChannelLine.h>
#include <native_bridge/Connection.h>
#include <native_bridge/GroupRegistry.h>

#include "FdWriter.h"
#include "LineSplitter.h"
#include "LineWriter.h"
#include "TaskPool.h"

namespace native_bridge {
namespace {

constexpr int kReplyFd = 3;
constexpr std::string_view kCloseMessage = R"({"t":"close"})";
// At the end of input, how long the service waits for cancelled calls and effects to end (and
// their clean-ups to run) before it exits anyway.
constexpr auto kExitGrace = std::chrono::seconds(5);

// Other threads (tasks of calls) may still run: leave without running static destructors, but
// with the handlers the libraries registered for it (std::at_quick_exit), which let go of what
// the process holds outside itself (shared surfaces).
[[noreturn]] void exitProcess(int code) {
  std::fflush(nullptr);
  std::quick_exit(code);
}

[[noreturn]] void parkMainThread() {
  for (;;) platform::concurrency::RunLoop::main().run();
}

[[noreturn]] void usage(const char* program) {
  writeAll(2, std::string("Usage: ") + program +
                  " [serve | schema | call <group.function> '<JSON array>']\n");
  exitProcess(64);
}

[[noreturn]] void printSchema(const GroupRegistry& registry) {
  std::string schema;
  try {
    schema = registry.schemaJSON();
  } catch (const std::exception& error) {
    writeAll(2, std::string("The schema could not be encoded: ") + error.what() + "\n");
    exitProcess(1);
  }
  schema.push_back('\n');
  writeAll(1, schema);
  exitProcess(0);
}

// The reader thread's state: every channel's connection.
class ChannelTable {
 public:
  ChannelTable(std::shared_ptr<const GroupRegistry> registry, std::shared_ptr<LineWriter> writer)
      : registry_(std::move(registry)), writer_(std::move(writer)) {}

  void handleLine(std::string_view rawLine) {
    std::string repaired;
    std::string_view line = rawLine;
    if (!platform::json::isWellFormedUtf8(rawLine)) {
      repaired = platform::json::toWellFormedUtf8(rawLine);
      line = repaired;
    }
    std::optional<ChannelLine> parsed = ChannelLine::parse(line);
    if (!parsed) {
      writeAll(2, notAChannelLineMessage(line) + "\n");
      return;
    }
    if (parsed->payload == kCloseMessage) {
      auto it = connections_.find(parsed->channel);
      if (it == connections_.end()) return;
      Channel channel = std::move(it->second);
      connections_.erase(it);
      channel.close();
      return;
    }
    Channel& channel = connections_[parsed->channel];
    if (!channel.connection) {
      channel.closed = std::make_shared<std::atomic<bool>>(false);
      channel.connection =
          Connection::make(registry_, [writer = writer_, number = parsed->channel,
                                       closed = channel.closed](std::string_view message) {
            // A line that waited for room while the channel closed is not sent after the close.
            writer->writeLine(number, message, closed.get());
          });
    }
    channel.connection->receive(parsed->payload);
  }

  void closeAll() {
    std::map<std::int64_t, Channel> connections;
    connections.swap(connections_);
    for (auto& [number, channel] : connections) channel.close();
  }

 private:
  struct Channel {
    std::shared_ptr<Connection> connection;
    std::shared_ptr<std::atomic<bool>> closed;  // set at the close, read by the line sender
    void close() {
      closed->store(true, std::memory_order_release);
      connection->close();
    }
  };

  std::shared_ptr<const GroupRegistry> registry_;
  std::shared_ptr<LineWriter> writer_;
  std::map<std::int64_t, Channel> connections_;
};

// After a chunk the reader looks for the next one this long before it blocks in read(): a client
// waiting on an answer usually sends its next message within it, and then no wake-up of the
// reader lies on the round trip.
constexpr auto kReadSpinTime = std::chrono::microseconds(200);

// SIGTERM ends the service as the end of its input does (calls cancelled, effects cleaned up),
// and then by the signal. Its handler writes to this pipe, which the reader waits on beside its
// input; a second SIGTERM ends the service at once.
int terminationPipe[2] = {-1, -1};

void onTermination(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(terminationPipe[1], &byte, 1);
  errno = saved;
}

bool terminationAsked() {
  if (terminationPipe[0] < 0) return false;
  pollfd entry{terminationPipe[0], POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0;
}

// The last exit handler (registered before any group runs): a service that SIGTERM ended ends
// by it, as it did before it caught it.
void endByTermination() {
  if (!terminationAsked()) return;
  std::signal(SIGTERM, SIG_DFL);
  std::raise(SIGTERM);
}

// Unless the service was started with SIGTERM ignored.
void catchTermination() {
  struct sigaction now {};
  if (::sigaction(SIGTERM, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) return;
  if (::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  std::at_quick_exit(endByTermination);
  struct sigaction action {};
  action.sa_handler = onTermination;
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
}

// Returns once `fd` has input, an end or an error, or SIGTERM came, and false for SIGTERM. It
// looks for kReadSpinTime (less when the machine has no core to spare) before it sleeps.
bool waitUntilReadable(int fd) {
  pollfd entries[2] = {{fd, POLLIN, 0}, {terminationPipe[0], POLLIN, 0}};
  const nfds_t count = terminationPipe[0] >= 0 ? 2 : 1;
  // Readable, or a failure that read() reports too.
  if (!platform::concurrency::lookBeforeSleeping(kReadSpinTime,
                                                 [&] { return ::poll(entries, count, 0) != 0; })) {
    while (::poll(entries, count, -1) < 0 && errno == EINTR) {
    }
  }
  return count < 2 || entries[1].revents == 0;
}

// While the reader hands out the lines of one read, answers are held and leave together when it
// is done, or after this many lines, whichever comes first.
constexpr std::size_t kLinesPerRelease = 32;

// Reads standard input line by line ("\n" or "\r\n") until its end: every read takes what the
// pipe holds, and every whole line of it is handled before the next read. While the writer is
// full (a client that does not read its answers), no line is handled: the reader takes no new
// calls until the answers have room, as if it had blocked writing one.
// SIGTERM ends the reading as the end of input does, without the part of a line read so far.
template <class OnLine>
void readLines(int fd, LineWriter& writer, OnLine&& onLine) {
  LineSplitter lines;
  auto dropped = [] {
    writeAll(2, "[error] A line longer than " + std::to_string(LineSplitter::kMaxLineBytes) +
                    " bytes was dropped\n");
  };
  std::vector<char> chunk(1 << 16);
  std::size_t handled = 0;
  auto handle = [&](std::string_view line) {
    if (writer.isFull()) {
      writer.release();
      writer.waitUntilNotFull();
      writer.hold();
    }
    onLine(line);
    if (++handled % kLinesPerRelease == 0) {
      writer.release();
      writer.hold();
    }
  };
  for (;;) {
    if (!waitUntilReadable(fd)) return;
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    writer.hold();
    lines.append(std::string_view(chunk.data(), static_cast<std::size_t>(n)), handle, dropped);
    writer.release();
  }
  lines.finish(onLine, dropped);
}

[[noreturn]] void serve(std::shared_ptr<const GroupRegistry> registry) {
  std::signal(SIGPIPE, SIG_IGN);
  // Without it, the first descriptor the service opens (its run loop's eventfd) would take number
  // 3, and the lines would be written into that.
  if (::fcntl(kReplyFd, F_GETFD) == -1) {
    writeAll(2, "The service writes its lines to file descriptor 3, which is not open\n");
    exitProcess(64);
  }
  auto writer = std::make_shared<LineWriter>(kReplyFd);
  catchTermination();
  std::thread reader([registry = std::move(registry), writer] {
    platform::concurrency::setCurrentThreadName("bridge-reader");
    ChannelTable table(registry, writer);
    readLines(0, *writer, [&](std::string_view line) { table.handleLine(line); });
    table.closeAll();
    // Cancelled calls and effects still setting up end now: let them remove what they made.
    if (!TaskPool::shared().waitUntilIdle(std::chrono::steady_clock::now() + kExitGrace)) {
      writeAll(2, "[error] Calls still running at the end of input were left behind\n");
    }
    exitProcess(0);
  });
  reader.detach();
  parkMainThread();
}

// The printer of call mode: ends the process at the call's result or error.
void printCallOutput(std::string_view message) {
  platform::json::Value parsed;
  try {
    parsed = platform::json::parse(message);
  } catch (const std::exception&) {
    return;
  }
  const platform::json::Value* t = parsed.find("t");
  if (t == nullptr || !t->isString()) return;
  const std::string& kind = t->asString();
  if (kind == "result") {
    const platform::json::Value* value = parsed.find("value");
    std::string out;
    try {
      out = platform::json::write(value ? *value : platform::json::Value(),
                                  {.prettyPrinted = true, .escapeSlashes = false});
    } catch (const std::exception&) {
      out.clear();
    }
    out.push_back('\n');
    writeAll(1, out);
    exitProcess(0);
  } else if (kind == "error") {
    writeAll(2, std::string(message) + "\n");
    exitProcess(1);
  } else if (kind == "log") {
    const platform::json::Value* text = parsed.find("message");
    std::string out = text != nullptr && text->isString() ? text->asString() : std::string();
    out.push_back('\n');
    writeAll(2, out);
  }
}

[[noreturn]] void callOnce(std::shared_ptr<const GroupRegistry> registry, const std::string& name,
                           const std::string& argumentText) {
  auto connection = Connection::make(std::move(registry), printCallOutput);
  std::string message = R"({"t":"call","id":1,"method":)" + platform::json::makeJSONString(name) +
                        R"(,"args":)" + argumentText + "}";
  // An unreadable message never gets an answer: its failure is on standard error already.
  if (!connection->receive(message)) exitProcess(1);
  parkMainThread();
}

}  // namespace

void NativeBridgeService::main(int argc, char** argv, std::vector<const GroupDescriptor*> groups) {
  platform::files::openStandardDescriptors();
  auto registry = std::make_shared<const GroupRegistry>(std::move(groups));
  const char* program = argc > 0 ? argv[0] : "";
  if (argc < 2) serve(std::move(registry));
  std::string mode = argv[1];
  if (mode == "serve") serve(std::move(registry));
  if (mode == "schema") printSchema(*registry);
  if (mode == "call") {
    if (argc < 3) usage(program);
    callOnce(std::move(registry), argv[2], argc > 3 ? argv[3] : "[]");
  }
  usage(program);
}

}  // namespace native_bridge
