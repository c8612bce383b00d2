// Test helpers of the encoder tests: a temporary folder, files, and running the FFmpeg tools.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <test_support/TempDir.h>

#include "bits.h"

namespace video_encoder::test {

// A fresh folder under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "venc-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    if (getenv("VENC_KEEP_TMP") != nullptr) return;  // kept for inspection
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline std::vector<uint8_t> read_file(const std::string& path) {
  return test_support::readFileBytes(path);
}

// Runs a shell command and returns its standard output and standard error together.
inline std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  if (status != nullptr) *status = rc;
  return out;
}

// The bits written so far, as a text of 0 and 1 (finishes the writer's RBSP).
inline std::string bits_of(bits::BitWriter& w) {
  const uint64_t n = w.bit_count();
  w.rbsp_trailing();
  w.put_bytes({});
  std::string s;
  for (uint64_t i = 0; i < n; ++i) s += ((w.bytes()[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
  return s;
}

// Seed for randomised tests: TEST_SEED from the environment, else a fresh one; always printed.
inline uint32_t test_seed() {
  const char* env = getenv("TEST_SEED");
  const uint32_t seed =
      env != nullptr ? static_cast<uint32_t>(strtoul(env, nullptr, 10)) : std::random_device{}();
  std::printf("random seed %u (set TEST_SEED to repeat)\n", seed);
  return seed;
}

}  // namespace video_encoder::test
