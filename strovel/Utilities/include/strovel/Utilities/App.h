// App: the recorder's services at the edges of the process: reading the configuration from
// standard input, the command logger, and the one way to end on a fatal error.
#pragma once

#include <cstddef>
#include <exception>
#include <istream>
#include <string>
#include <string_view>

#include <platform/json/Decoder.h>
#include <platform/log/Logger.h>
#include <strovel/Configuration/StrovelError.h>

namespace strovel {

struct App {
  // The logger of the record and discover commands: label "Strovel", a multiplexing handler
  // over one StreamLogHandler on Globals::logFileOutputStream() (colour off), at `level`.
  static platform::log::Logger makeCommandLogger(platform::log::LogLevel level);

  // Reads `in` to its end, line by line, drops each line's "\n" or "\r\n", joins the lines with
  // nothing between them (malformed UTF-8 becomes U+FFFD) and decodes the text as a T. Throws a
  // StrovelError of type invalidConfiguration whose message is the decoding failure's text.
  // `command` names the caller and has no effect. Without `in`, standardInput().
  template <class T>
  static T readFromStdin(std::string_view command, std::istream& in);
  template <class T>
  static T readFromStdin(std::string_view command);

  // std::cin; a StrovelError (invalidConfiguration) "The configuration could not be read from
  // standard input: it is closed" when the process was started with standard input closed, which
  // /dev/null only stands in for (platform::files::openStandardDescriptors()).
  static std::istream& standardInput();

  // Ends the process with exit code 1: sends held log lines to standard output when no log file
  // is open, logs "Reporting terminal error: " with the record pretty-printed, writes the record
  // as one compact JSON line to standard error, logs "Terminating app", waits until those lines
  // have reached the log, and exits. An error that is no StrovelError becomes an
  // uncaughtError record. Any thread; a second caller waits for the first one's exit.
  [[noreturn]] static void terminate(std::exception_ptr error, const platform::log::Logger& logger);
  [[noreturn]] static void terminate(const StrovelError& error,
                                     const platform::log::Logger& logger);

  // The most a configuration may hold, line ends included.
  static constexpr std::size_t kMaxConfigurationBytes = 16 << 20;
  // The joined lines of `in` (see readFromStdin); a StrovelError (invalidConfiguration) once
  // `in` holds more than kMaxConfigurationBytes, or when a read fails (with the system's reason
  // where it gave one).
  static std::string readLines(std::istream& in);
  // The StrovelError readFromStdin throws for a decoding failure.
  static StrovelError decodingFailure(std::exception_ptr error);
};

template <class T>
T App::readFromStdin(std::string_view, std::istream& in) {
  std::string text = readLines(in);
  try {
    return platform::json::fromJSON<T>(text);
  } catch (...) {
    throw decodingFailure(std::current_exception());
  }
}

}  // namespace strovel

#include <iostream>

template <class T>
T strovel::App::readFromStdin(std::string_view command) {
  return readFromStdin<T>(command, standardInput());
}
