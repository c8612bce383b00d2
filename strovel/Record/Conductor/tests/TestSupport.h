// Test helpers: a unique folder, a logger that keeps its records, and file reads.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <platform/log/LogHandler.h>
#include <platform/log/Logger.h>
#include <test_support/TempDir.h>

namespace strovel::testing {

class TempDir : public test_support::TempDir {
 public:
  TempDir() : test_support::TempDir("strovel-cond") {}
};
using test_support::readFile;

// A file that cannot be opened gives an empty list, the same as an empty file. Blank lines are
// kept, and a last line without a newline still counts.
inline std::vector<std::string> readLines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Keeps "<level> [<source>] <message>" of every record, shared by all copies.
class RecordingLogHandler : public platform::log::LogHandler {
 public:
  // Held by shared pointer, so the lines outlive any single handler and stay readable by the test.
  struct Sink {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  explicit RecordingLogHandler(std::shared_ptr<Sink> sink) : sink_(std::move(sink)) {}

  void log(platform::log::LogLevel level, std::string_view message, const platform::log::Metadata*,
           std::string_view source, std::string_view, std::string_view, unsigned) override {
    // Clones may log from different threads into the same sink, so each append takes the sink's
    // own mutex.
    std::lock_guard lock(sink_->mutex);
    sink_->lines.push_back(std::string(platform::log::logLevelName(level)) + " [" +
                           std::string(source) + "] " + std::string(message));
  }
  platform::log::LogLevel logLevel() const override { return level_; }
  void setLogLevel(platform::log::LogLevel level) override { level_ = level; }
  const platform::log::Metadata& metadata() const override { return metadata_; }
  void setMetadata(platform::log::Metadata metadata) override { metadata_ = std::move(metadata); }
  std::unique_ptr<LogHandler> clone() const override {
    // The clone writes to the same sink but has its own level and metadata, so changing those on
    // one copy leaves the other alone.
    auto copy = std::make_unique<RecordingLogHandler>(sink_);
    copy->level_ = level_;
    copy->metadata_ = metadata_;
    return copy;
  }

 private:
  std::shared_ptr<Sink> sink_;
  platform::log::LogLevel level_ = platform::log::LogLevel::trace;
  platform::log::Metadata metadata_;
};

struct RecordingLogger {
  // Must stay declared before the logger: members are initialised in declaration order, and the
  // logger's handler takes this sink.
  std::shared_ptr<RecordingLogHandler::Sink> sink = std::make_shared<RecordingLogHandler::Sink>();
  platform::log::Logger logger{"Test", std::make_unique<RecordingLogHandler>(sink)};

  // The text must lie within one stored line, level and source included; a match never spans two
  // records. The lock allows calls while other threads log.
  bool contains(const std::string& text) const {
    std::lock_guard lock(sink->mutex);
    for (const auto& line : sink->lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

}  // namespace strovel::testing
