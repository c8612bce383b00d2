// Helpers of the media tests: where the generated fixtures are, ffprobe and ffmpeg as oracles,
// and private temporary folders.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include <test_support/Shell.h>

namespace media_test {

inline std::filesystem::path fixtures() {
  const char* dir = std::getenv("TESSERINE_BINARY_DIR");
  if (!dir) throw std::runtime_error("TESSERINE_BINARY_DIR is not set");
  return std::filesystem::path(dir) / "fixtures" / "media";
}

inline std::string fixture(const std::string& name) { return (fixtures() / name).string(); }

// Single-quotes `s` for the shell.
inline std::string quoted(const std::string& s) { return test_support::shellQuoted(s); }

// Runs a shell command and returns its standard output; fails the test on a non-zero exit.
inline std::string run(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int status = ::pclose(pipe);
  if (status != 0) throw std::runtime_error("failed (" + std::to_string(status) + "): " + command);
  return out;
}

// ffprobe's JSON for `path` with the given -show_entries.
inline nlohmann::json ffprobe(const std::string& path, const std::string& entries,
                              const std::string& extra = "") {
  return nlohmann::json::parse(run("ffprobe -v error " + extra + " -show_entries " +
                                   quoted(entries) + " -of json " + quoted(path)));
}

// Decodes with ffmpeg into raw bytes.
inline std::vector<uint8_t> ffmpegRaw(const std::string& args) {
  std::string out = run("ffmpeg -nostdin -v error " + args + " -f rawvideo -");
  return std::vector<uint8_t>(out.begin(), out.end());
}

inline double rational(const std::string& r) {
  auto slash = r.find('/');
  if (slash == std::string::npos) return std::stod(r);
  double den = std::stod(r.substr(slash + 1));
  return den == 0 ? 0 : std::stod(r.substr(0, slash)) / den;
}

// A folder of its own, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "media-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace media_test
