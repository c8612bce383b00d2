// The JSON-lines writer: one whole line per record, refusals before any output, and no
// interleaving between threads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <platform/json/Error.h>
#include <platform/json/Parser.h>
#include <strovel/Utilities/NDJSONWriter.h>
#include <strovel/Utilities/SignalSources.h>

namespace strovel {
namespace {

namespace json = platform::json;

struct Event {
  std::string source;
  double valueMs = 0;
};

void encode(json::Encoder& encoder, const Event& event) {
  auto c = encoder.container();
  c.encode("strovel", true);
  c.encode("source", event.source);
  c.encode("valueMs", event.valueMs);
}

// A pipe whose read end is drained on demand.
class Pipe {
 public:
  Pipe() {
    if (::pipe(fds_) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  }
  ~Pipe() {
    closeWrite();
    ::close(fds_[0]);
  }
  int writeEnd() const { return fds_[1]; }
  void closeWrite() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  // Everything written: closes the write end, then reads to its end.
  std::string readAll() {
    closeWrite();
    return drain();
  }
  // Reads until every write end is closed.
  std::string drain() {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds_[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
    return out;
  }

 private:
  int fds_[2];
};

TEST(NDJSONWriter, WritesOneCompactLinePerRecord) {
  Pipe pipe;
  NDJSONWriter writer(pipe.writeEnd());
  writer.write(Event{"cam/1", 12.5});
  writer.write(Event{"line\nbreak", 3});
  EXPECT_EQ(pipe.readAll(),
            "{\"strovel\":true,\"source\":\"cam\\/1\",\"valueMs\":12.5}\n"
            "{\"strovel\":true,\"source\":\"line\\nbreak\",\"valueMs\":3}\n");
}

TEST(NDJSONWriter, RefusesNonFiniteNumbersBeforeWriting) {
  Pipe pipe;
  NDJSONWriter writer(pipe.writeEnd());
  EXPECT_THROW(writer.write(Event{"mic", std::nan("")}), json::Error);
  EXPECT_THROW(writer.write(Event{"mic", INFINITY}), json::Error);
  writer.write(Event{"mic", 1});
  EXPECT_EQ(pipe.readAll(), "{\"strovel\":true,\"source\":\"mic\",\"valueMs\":1}\n");
}

TEST(NDJSONWriter, ReportsAFailedWrite) {
  int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  NDJSONWriter writer(fd);
  EXPECT_THROW(writer.write(Event{"x", 1}), std::system_error);
  ::close(fd);

  // A reader that has gone away: with SIGPIPE ignored the write fails with EPIPE, and the
  // process lives on to handle it.
  ignoreBrokenPipe();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  NDJSONWriter orphan(fds[1]);
  try {
    orphan.write(Event{"x", 1});
    ADD_FAILURE() << "the write to a pipe without reader succeeded";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), EPIPE);
  }
  ::close(fds[1]);
}

TEST(NDJSONWriter, ConcurrentLinesStayWhole) {
  Pipe pipe;
  NDJSONWriter writer(pipe.writeEnd());
  // Lines longer than the pipe's atomic write size, so that only the writer keeps them whole.
  const std::string longSource(10000, 'a');
  constexpr int kThreads = 4;
  constexpr int kLines = 25;
  std::string output;
  std::thread reader([&] { output = pipe.drain(); });
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) writer.write(Event{longSource, double(t * 1000 + i)});
      });
    }
  }
  pipe.closeWrite();
  reader.join();
  int lines = 0;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    json::Value line = json::parse(std::string_view(output).substr(start, end - start));
    EXPECT_EQ(line.find("source")->asString(), longSource);
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, kThreads * kLines);
}

}  // namespace
}  // namespace strovel
