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

namespace strovel::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "strovel-cond-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> readLines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Keeps "<level> [<source>] <message>" of every record, shared by all copies.
class RecordingLogHandler : public platform::log::LogHandler {
 public:
  struct Sink {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  explicit RecordingLogHandler(std::shared_ptr<Sink> sink) : sink_(std::move(sink)) {}

  void log(platform::log::LogLevel level, std::string_view message, const platform::log::Metadata*,
           std::string_view source, std::string_view, std::string_view, unsigned) override {
    std::lock_guard lock(sink_->mutex);
    sink_->lines.push_back(std::string(platform::log::logLevelName(level)) + " [" +
                           std::string(source) + "] " + std::string(message));
  }
  platform::log::LogLevel logLevel() const override { return level_; }
  void setLogLevel(platform::log::LogLevel level) override { level_ = level; }
  const platform::log::Metadata& metadata() const override { return metadata_; }
  void setMetadata(platform::log::Metadata metadata) override { metadata_ = std::move(metadata); }
  std::unique_ptr<LogHandler> clone() const override {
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
  std::shared_ptr<RecordingLogHandler::Sink> sink = std::make_shared<RecordingLogHandler::Sink>();
  platform::log::Logger logger{"Test", std::make_unique<RecordingLogHandler>(sink)};

  bool contains(const std::string& text) const {
    std::lock_guard lock(sink->mutex);
    for (const auto& line : sink->lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

}  // namespace strovel::testing
