#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <chrono>
#include <mutex>
#include <regex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <platform/log/Logger.h>
#include <platform/log/Timestamp.h>
#include <strovel/Utilities/App.h>
#include <strovel/Utilities/Logging/BufferringFileHandleOutputStream.h>
#include <strovel/Utilities/Logging/StreamLogHandler.h>
#include <strovel/Utilities/Logging/WithMetadata.h>

#include "TestSupport.h"

namespace strovel {
namespace {

using platform::log::LogLevel;
using platform::log::Metadata;

class CapturingStream : public TextOutputStream {
 public:
  void write(std::string_view text) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(text);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

platform::log::Logger loggerOver(std::shared_ptr<TextOutputStream> stream, Metadata metadata = {},
                                 bool color = false) {
  return platform::log::Logger(
      "Test", std::make_unique<StreamLogHandler>("Test", std::move(stream), color, LogLevel::trace,
                                                 std::move(metadata)));
}

std::string withoutTimestamp(const std::string& line) {
  static const std::regex kStamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d{4} )");
  EXPECT_TRUE(std::regex_search(line, kStamp)) << line;
  return std::regex_replace(line, kStamp, "", std::regex_constants::format_first_only);
}

TEST(TimestampTest, LocalTimeWithNumericOffset) {
  // Berlin: winter +0100, summer +0200.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  EXPECT_EQ(platform::log::formatTimestamp(system_clock::time_point(milliseconds(1709647629042))),
            "2024-03-05T15:07:09.042+0100");
  EXPECT_EQ(platform::log::formatTimestamp(system_clock::time_point(milliseconds(1719792000999))),
            "2024-07-01T02:00:00.999+0200");
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(platform::log::formatTimestamp(system_clock::time_point(milliseconds(0))),
            "1970-01-01T00:00:00.000+0000");
  setenv("TZ", "America/St_Johns", 1);  // -03:30 in winter
  tzset();
  EXPECT_EQ(platform::log::formatTimestamp(system_clock::time_point(milliseconds(1709647629042))),
            "2024-03-05T10:37:09.042-0330");
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
}

TEST(StreamLogHandlerTest, LineFormat) {
  auto stream = std::make_shared<CapturingStream>();
  auto logger = loggerOver(stream, {{"b", "2"}, {"a", "1"}});
  logger.info("plain", {}, "Record");
  logger.critical("merged", {{"b", "3"}, {"c", "x y"}}, "App");
  logger.warning("two\nlines", {}, "SignalHandler");
  auto bare = loggerOver(stream);
  bare.notice("no metadata", {}, "Discover");
  bare.info("empty call metadata", Metadata{}, "Discover");
  auto lines = stream->lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(withoutTimestamp(lines[0]), "info     [Record] plain a=1 b=2\n");
  EXPECT_EQ(withoutTimestamp(lines[1]), "critical [App] merged a=1 b=3 c=x y\n");
  EXPECT_EQ(withoutTimestamp(lines[2]), "warning  [SignalHandler] two\nlines a=1 b=2\n");
  EXPECT_EQ(withoutTimestamp(lines[3]), "notice   [Discover] no metadata\n");
  EXPECT_EQ(withoutTimestamp(lines[4]), "info     [Discover] empty call metadata\n");
}

TEST(StreamLogHandlerTest, ColourWrapsTheFilledLevel) {
  EXPECT_EQ(StreamLogHandler::formatLine("T", LogLevel::info, true, "S", "m", std::nullopt),
            "T \x1b[0minfo    \x1b[0m [S] m\n");
  EXPECT_EQ(StreamLogHandler::formatLine("T", LogLevel::error, true, "S", "m", "k=v"),
            "T \x1b[33merror   \x1b[0m [S] m k=v\n");
  EXPECT_EQ(StreamLogHandler::formatLine("T", LogLevel::critical, true, "S", "m", std::nullopt),
            "T \x1b[31mcritical\x1b[0m [S] m\n");
}

TEST(StreamLogHandlerTest, MetadataChangesAreRenderedAtOnceAndWithMetadataLeavesTheOriginal) {
  auto stream = std::make_shared<CapturingStream>();
  auto logger = loggerOver(stream);
  auto derived = withMetadata(logger, {{"fileUrl", "file:///a.json"}, {"z", "1"}});
  derived.setMetadataValue("z", std::nullopt);
  derived.info("d", {}, "S");
  logger.info("o", {}, "S");
  auto lines = stream->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(withoutTimestamp(lines[0]), "info     [S] d fileUrl=file:///a.json\n");
  EXPECT_EQ(withoutTimestamp(lines[1]), "info     [S] o\n");
}

TEST(BufferringFileHandleOutputStreamTest, HeldLinesComeFirstInOrderAndAFailedRedirectKeepsThem) {
  testing::TempDir dir;
  auto stream = std::make_shared<BufferringFileHandleOutputStream>();
  EXPECT_TRUE(stream->isBuffering());
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i)
        stream->write("w" + std::to_string(t) + " " + std::to_string(i) + "\n");
    });
  }
  for (auto& w : writers) w.join();
  stream->write("last held\n");

  // A descriptor open for reading only: the write fails, nothing changes.
  int readOnly = ::open((dir / "ro").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(readOnly, 0);
  EXPECT_THROW(stream->redirectOutput(readOnly), std::system_error);
  ::close(readOnly);
  EXPECT_TRUE(stream->isBuffering());

  int fd = ::open((dir / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  stream->redirectOutput(fd);
  ::close(fd);  // the stream keeps its own descriptor
  EXPECT_FALSE(stream->isBuffering());
  stream->write("after\n");
  stream->flush();

  std::istringstream file(testing::readFile(dir / "log"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 202u);
  EXPECT_EQ(lines[200], "last held");
  EXPECT_EQ(lines[201], "after");
  // Each writer's lines keep their order.
  for (int t = 0; t < 4; ++t) {
    int next = 0;
    for (const auto& line : lines) {
      if (line.rfind("w" + std::to_string(t) + " ", 0) == 0) {
        EXPECT_EQ(line, "w" + std::to_string(t) + " " + std::to_string(next));
        ++next;
      }
    }
    EXPECT_EQ(next, 50);
  }
}

// The disk fills up in the middle of a line: the line is not written at all, and the lines
// after it, once there is room again, follow the last whole one.
TEST(BufferringFileHandleOutputStreamTest, ALineThatDoesNotFitIsNotWrittenAtAll) {
  testing::TempDir dir;
  auto stream = std::make_shared<BufferringFileHandleOutputStream>();
  int fd = ::open((dir / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  stream->redirectOutput(fd);
  ::close(fd);
  const std::string line = std::string(99, 'x') + "\n";

  // A limit on the size of files stands for the full disk (the write stops short at it).
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  struct rlimit small = before;
  small.rlim_cur = 350;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  for (int i = 0; i < 5; ++i) stream->write(line);
  stream->flush();
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_EQ(testing::readFile(dir / "log"), line + line + line);
  stream->write("after\n");
  stream->flush();
  EXPECT_EQ(testing::readFile(dir / "log"), line + line + line + "after\n");
}

TEST(ReadFromStdinTest, LinesAreJoinedAndFailuresBecomeInvalidConfiguration) {
  std::istringstream one("\"a\"");
  EXPECT_EQ(App::readFromStdin<std::string>("record", one), "a");
  std::istringstream multi("[\"x\",\r\n\"y\"\n]\r\n");
  EXPECT_EQ((App::readFromStdin<std::vector<std::string>>("record", multi)),
            (std::vector<std::string>{"x", "y"}));
  std::istringstream badUtf8("\"\xff\xc3\"");
  EXPECT_EQ(App::readFromStdin<std::string>("record", badUtf8), "\xEF\xBF\xBD\xEF\xBF\xBD");

  std::istringstream empty("");
  try {
    App::readFromStdin<std::vector<int>>("record", empty);
    FAIL() << "expected a StrovelError";
  } catch (const StrovelError& e) {
    EXPECT_EQ(e.type(), StrovelError::ErrorType::invalidConfiguration);
    EXPECT_EQ(e.message().rfind("Data corrupted at ", 0), 0u) << e.message();
    EXPECT_EQ(e.errorTitle(), "invalidConfiguration: " + e.message());
  }
  std::istringstream wrongType("{\"a\":1}");
  EXPECT_THROW(App::readFromStdin<std::vector<int>>("record", wrongType), StrovelError);

  // A configuration at the limit is read; one byte more (here a line that never ends, as
  // /dev/zero gives) is refused without reading the rest.
  std::string padded = "\"a\"" + std::string(App::kMaxConfigurationBytes - 4, ' ');
  std::istringstream atLimit(padded);
  EXPECT_EQ(App::readFromStdin<std::string>("record", atLimit), "a");
  std::istringstream endless(std::string(App::kMaxConfigurationBytes + 1, '\0'));
  try {
    App::readFromStdin<std::string>("record", endless);
    FAIL() << "expected a StrovelError";
  } catch (const StrovelError& e) {
    EXPECT_EQ(e.type(), StrovelError::ErrorType::invalidConfiguration);
    EXPECT_EQ(e.message(), "The configuration on standard input is longer than 16777216 bytes");
  }

  // A read that fails after a first block is refused with the system's reason, not read as the
  // end of a shorter configuration.
  struct FailingAfterOneBlock : std::streambuf {
    std::string first = "[\"x\"]";
    bool given = false;
    int_type underflow() override {
      if (!given) {
        given = true;
        setg(first.data(), first.data(), first.data() + first.size());
        return traits_type::to_int_type(first[0]);
      }
      errno = EIO;
      throw std::ios_base::failure("read");
    }
  } failing;
  std::istream unreadable(&failing);
  try {
    App::readFromStdin<std::vector<std::string>>("record", unreadable);
    FAIL() << "expected a StrovelError";
  } catch (const StrovelError& e) {
    EXPECT_EQ(e.type(), StrovelError::ErrorType::invalidConfiguration);
    EXPECT_EQ(e.message(),
              "The configuration could not be read from standard input: Input/output error");
  }
}

}  // namespace
}  // namespace strovel
