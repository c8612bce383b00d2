#include <strovel/Utilities/App.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

#include <platform/files/StandardDescriptors.h>
#include <platform/json/Error.h>
#include <platform/log/MultiplexLogHandler.h>
#include <strovel/Utilities/Globals.h>
#include <strovel/Utilities/Logging/StreamLogHandler.h>

namespace strovel {
namespace {

constexpr std::string_view kAppSource = "App";

// Replaces every malformed UTF-8 sequence with U+FFFD (one per maximal bad subpart).
std::string repairUTF8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  std::size_t n = in.size(), i = 0;
  auto bad = [&out] { out += "\xEF\xBF\xBD"; };
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      bad();
      ++i;
      continue;
    }
    std::size_t j = 1;
    for (; j < length && i + j < n; ++j) {
      unsigned char k = s[i + j];
      unsigned char lo = j == 1 ? low : 0x80, hi = j == 1 ? high : 0xBF;
      if (k < lo || k > hi) break;
    }
    if (j == length) {
      out.append(in.substr(i, length));
    } else {
      bad();
    }
    i += j;
  }
  return out;
}

}  // namespace

platform::log::Logger App::makeCommandLogger(platform::log::LogLevel level) {
  std::vector<std::unique_ptr<platform::log::LogHandler>> handlers;
  handlers.push_back(std::make_unique<StreamLogHandler>("Strovel", Globals::logFileOutputStream(),
                                                        false, platform::log::LogLevel::info));
  platform::log::Logger logger(
      "Strovel", std::make_unique<platform::log::MultiplexLogHandler>(std::move(handlers)));
  logger.setLogLevel(level);
  return logger;
}

std::string App::readLines(std::istream& in) {
  // Read in blocks, so that a stream that never ends (or never ends a line) is refused once it
  // passes the limit instead of filling the memory.
  std::string raw;
  char block[64 << 10];
  int readError = 0;  // the system's reason for the last read that set one
  for (;;) {
    errno = 0;
    in.read(block, sizeof block);
    if (errno != 0) readError = errno;
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    if (raw.size() + static_cast<std::size_t>(got) > kMaxConfigurationBytes) {
      throw StrovelError(StrovelError::ErrorType::invalidConfiguration,
                         "The configuration on standard input is longer than " +
                             std::to_string(kMaxConfigurationBytes) + " bytes");
    }
    raw.append(block, static_cast<std::size_t>(got));
  }
  // A read that failed is no end of input. std::cin, kept in step with C's stdin, shows the
  // failure only in stdin's error flag.
  if (in.bad() || (in.rdbuf() == std::cin.rdbuf() && std::ferror(stdin) != 0)) {
    std::string message = "The configuration could not be read from standard input";
    if (readError != 0) message += std::string(": ") + std::strerror(readError);
    throw StrovelError(StrovelError::ErrorType::invalidConfiguration, std::move(message));
  }
  // The lines joined: each line feed goes, with a carriage return right before it (or at the
  // very end).
  std::string text;
  text.reserve(raw.size());
  for (std::size_t at = 0; at < raw.size();) {
    std::size_t end = raw.find('\n', at);
    if (end == std::string::npos) end = raw.size();
    std::size_t last = end;
    if (last > at && raw[last - 1] == '\r') --last;
    text.append(raw, at, last - at);
    at = end + 1;
  }
  return repairUTF8(text);
}

std::istream& App::standardInput() {
  if (platform::files::wasStandardDescriptorClosed(STDIN_FILENO)) {
    throw StrovelError(StrovelError::ErrorType::invalidConfiguration,
                       "The configuration could not be read from standard input: it is closed");
  }
  return std::cin;
}

StrovelError App::decodingFailure(std::exception_ptr error) {
  std::string message;
  try {
    std::rethrow_exception(error);
  } catch (const platform::json::Error& e) {
    message = e.debugDescription();
  } catch (...) {
    message = Globals::describe(error);
  }
  return StrovelError(StrovelError::ErrorType::invalidConfiguration, std::move(message));
}

void App::terminate(std::exception_ptr error, const platform::log::Logger& logger) {
  StrovelError record = [&] {
    try {
      std::rethrow_exception(error);
    } catch (const StrovelError& e) {
      return e;
    } catch (...) {
      return StrovelError::uncaught(error);
    }
  }();
  terminate(record, logger);
}

void App::terminate(const StrovelError& error, const platform::log::Logger& logger) {
  // Only one caller reports; any other waits here until the process has ended.
  static auto* exiting = new std::mutex();
  exiting->lock();

  const auto& stream = Globals::logFileOutputStream();
  if (stream->isBuffering()) {
    logger.warning("Redirecting logs to stdout, because logs are not redirected to a file.", {},
                   kAppSource);
    try {
      stream->redirectOutput(STDOUT_FILENO);
    } catch (...) {
      // The lines stay in memory; the error record still goes to standard error.
    }
  }
  std::string pretty, compact;
  try {
    pretty = error.prettyJSON();
    compact = error.standardErrorLine();
  } catch (...) {
  }
  if (!pretty.empty()) {
    logger.critical("Reporting terminal error: " + pretty, {}, kAppSource);
    if (!compact.empty()) {
      [[maybe_unused]] auto written = ::write(STDERR_FILENO, compact.data(), compact.size());
    }
  }
  logger.critical("Terminating app", {}, kAppSource);
  // The log stream writes on its own queue: wait for the lines above to reach it.
  stream->flush();
  std::fflush(nullptr);
  ::_exit(1);
}

}  // namespace strovel
