// Helpers of the session writer tests: a logger that keeps its records, temporary folders,
// generated pictures and sound, and the ffmpeg tools as independent checks.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <platform/log/LogHandler.h>
#include <platform/log/Logger.h>
#include <platform/media/PixelBuffer.h>
#include <platform/media/SampleBuffer.h>

namespace strovel::testing {

struct LogRecord {
  platform::log::LogLevel level;
  std::string message;
  platform::log::Metadata metadata;
  std::string source;
};

struct LogSink {
  std::mutex mutex;
  std::vector<LogRecord> records;

  std::vector<LogRecord> snapshot() {
    std::lock_guard lock(mutex);
    return records;
  }
  size_t count(const std::string& message) {
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (const auto& r : records) n += r.message == message;
    return n;
  }
  std::optional<LogRecord> find(const std::string& message) {
    std::lock_guard lock(mutex);
    for (const auto& r : records) {
      if (r.message == message) return r;
    }
    return std::nullopt;
  }
};

class CapturingLogHandler : public platform::log::LogHandler {
 public:
  explicit CapturingLogHandler(std::shared_ptr<LogSink> sink) : sink_(std::move(sink)) {}
  void log(platform::log::LogLevel level, std::string_view message,
           const platform::log::Metadata* metadata, std::string_view source, std::string_view,
           std::string_view, unsigned) override {
    if (level < level_) return;
    LogRecord r{level, std::string(message), metadata_, std::string(source)};
    if (metadata) {
      for (const auto& [k, v] : *metadata) r.metadata[k] = v;
    }
    std::lock_guard lock(sink_->mutex);
    sink_->records.push_back(std::move(r));
  }
  platform::log::LogLevel logLevel() const override { return level_; }
  void setLogLevel(platform::log::LogLevel level) override { level_ = level; }
  const platform::log::Metadata& metadata() const override { return metadata_; }
  void setMetadata(platform::log::Metadata metadata) override { metadata_ = std::move(metadata); }
  std::unique_ptr<LogHandler> clone() const override {
    auto copy = std::make_unique<CapturingLogHandler>(sink_);
    copy->level_ = level_;
    copy->metadata_ = metadata_;
    return copy;
  }

 private:
  std::shared_ptr<LogSink> sink_;
  platform::log::LogLevel level_ = platform::log::LogLevel::trace;
  platform::log::Metadata metadata_;
};

inline platform::log::Logger makeLogger(
    const std::shared_ptr<LogSink>& sink,
    platform::log::LogLevel level = platform::log::LogLevel::debug) {
  platform::log::Logger logger("test", std::make_unique<CapturingLogHandler>(sink));
  logger.setLogLevel(level);
  return logger;
}

// A fresh folder under the system's temporary folder, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "session-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs a shell command; returns its standard output, and its exit status in `status`.
inline std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  int rc = ::pclose(pipe);
  if (status) *status = rc;
  return out;
}

// run() for a command that must succeed: a failing exit status fails the test, naming the
// command and its output.
inline std::string shell(const std::string& command) {
  int status = 0;
  std::string out = run(command, &status);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return out;
}

inline std::string quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// ffprobe's value of one entry ("format=duration", "stream=start_time", ...).
inline std::string probe(const std::filesystem::path& file, const std::string& entries,
                         const std::string& streams = "") {
  std::string cmd = "ffprobe -v error " + (streams.empty() ? "" : "-select_streams " + streams) +
                    " -show_entries " + entries + " -of default=nw=1:nk=1 " + quote(file);
  std::string out = run(cmd);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The threads of this process, from /proc.
inline std::size_t threadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++n;
  }
  return n;
}

// Decodes the whole file with errors as failures; empty output when it decodes cleanly. The
// null output keeps the file's own time base: at one of the frame rate, two frames of a
// recording closer than a frame (a capture's jitter) would land on one tick and be reported.
inline std::string decodeErrors(const std::filesystem::path& file) {
  int status = 0;
  std::string out =
      run("ffmpeg -nostdin -v error -xerror -i " + quote(file) + " -enc_time_base -1 -f null -",
          &status);
  return status == 0 ? out : "exit " + std::to_string(status) + ": " + out;
}

inline int countFrames(const std::filesystem::path& file) {
  std::string out =
      run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
          "stream=nb_read_frames -of default=nw=1:nk=1 " +
          quote(file));
  return std::atoi(out.c_str());
}

// A moving test pattern: a bright square travelling over a gradient, BGRA.
inline platform::media::SampleBuffer patternFrame(int index, double seconds, int width = 160,
                                                  int height = 96, double duration = 1.0 / 30) {
  auto image = std::make_shared<platform::media::PixelBuffer>(platform::media::PixelFormat::bgra32,
                                                              width, height);
  uint8_t* base = image->baseAddress(0);
  const int stride = image->bytesPerRow(0);
  const int sx = (index * 4) % (width - 16);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = base + y * stride + x * 4;
      const bool square = x >= sx && x < sx + 16 && y >= 40 && y < 56;
      p[0] = square ? 255 : static_cast<uint8_t>(x * 255 / width);
      p[1] = square ? 255 : static_cast<uint8_t>(y * 255 / height);
      p[2] = square ? 255 : static_cast<uint8_t>((index * 8) & 255);
      p[3] = 255;
    }
  }
  return platform::media::SampleBuffer::image(
      image, platform::media::MediaTime::fromSeconds(seconds, 1'000'000'000),
      platform::media::MediaTime::fromSeconds(duration, 1'000'000'000));
}

// `frames` frames of a 440 Hz stereo tone at 48 kHz starting at sample `first`.
inline platform::media::SampleBuffer toneBuffer(int64_t first, int frames, double seconds) {
  std::vector<float> samples(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    float v = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * double(first + i) / 48000.0));
    samples[2 * i] = v;
    samples[2 * i + 1] = v;
  }
  return platform::media::SampleBuffer::audio(
      std::move(samples), 2, 48000, platform::media::MediaTime::fromSeconds(seconds, 48000));
}

// "framesWritten=N" of the completion line of session `id`.
inline int framesWritten(const std::string& log, const std::string& id) {
  std::smatch m;
  const std::regex re("\\[SessionWriter: " + id + "\\] Completed recording.*framesWritten=(\\d+)");
  return std::regex_search(log, m, re) ? std::stoi(m[1]) : -1;
}

// The completion line of session `id`, for failure messages.
inline std::string completionLine(const std::string& log, const std::string& id) {
  std::smatch m;
  const std::regex re("\\[SessionWriter: " + id + "\\] Completed recording[^\\n]*");
  return std::regex_search(log, m, re) ? m.str() : "no completion line";
}

}  // namespace strovel::testing
