// A private temporary folder holding a render cache folder "cache/audio-render", with takes
// made by sox and ffmpeg at test time.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include <audio_render/AudioRenderError.h>
#include <test_support/TempDir.h>

namespace audio_render::testing {

class TakeFolder {
 public:
  TakeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "audio-render-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    std::filesystem::create_directories(cache());
  }
  ~TakeFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::filesystem::path cache() const { return dir_ / "cache" / "audio-render"; }
  std::string inCache(const std::string& name) const { return (cache() / name).string(); }

  // Runs a shell command in the folder.
  void run(const std::string& command) const {
    const std::string full = "cd '" + dir_.string() + "' && " + command + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(full.c_str()), 0) << command;
  }

  static void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string readBytes(const std::string& path) { return test_support::readFile(path); }

 private:
  std::filesystem::path dir_;
};

// The code of the AudioRenderError that `f` throws; nullopt when it throws none (any other
// error fails the test as it passes out).
inline std::optional<AudioRenderErrorCode> errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const AudioRenderError& e) {
    return e.code();
  }
  return std::nullopt;
}

}  // namespace audio_render::testing
