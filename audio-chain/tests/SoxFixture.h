// Test fixtures made by sox in a private temporary folder, and a reader for their float WAVs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <audio_chain/PCMBuffer.h>
#include <test_support/TempDir.h>

namespace audio_chain::testing {

class SoxFolder {
 public:
  SoxFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "audio-graph-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
  }
  ~SoxFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }

  // Runs sox with the arguments (file names are taken relative to the folder by the caller).
  void sox(const std::string& arguments) const {
    std::string command = "cd '" + dir_.string() + "' && sox " + arguments + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

 private:
  std::filesystem::path dir_;
};

inline uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

// Reads a 32-bit float WAV of one or two channels; mono becomes two equal channels.
inline PCMBuffer readFloatWav(const std::filesystem::path& file) {
  const std::vector<std::uint8_t> bytes = test_support::readFileBytes(file);
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) ||
      std::memcmp(&bytes[8], "WAVE", 4))
    throw std::runtime_error("not a WAV: " + file.string());
  uint16_t channels = 0, bits = 0;
  uint32_t rate = 0;
  PCMBuffer out;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const unsigned char* chunk = &bytes[at];
    uint32_t size = le32(chunk + 4);
    if (at + 8 + size > bytes.size()) throw std::runtime_error("truncated WAV");
    if (!std::memcmp(chunk, "fmt ", 4) && size >= 16) {
      channels = le16(chunk + 10);
      rate = le32(chunk + 12);
      bits = le16(chunk + 22);
    } else if (!std::memcmp(chunk, "data", 4)) {
      if (bits != 32 || channels < 1 || channels > 2) throw std::runtime_error("not float WAV");
      size_t frames = size / (4 * channels);
      for (size_t i = 0; i < frames; ++i) {
        float l, r;
        std::memcpy(&l, chunk + 8 + 4 * (i * channels), 4);
        std::memcpy(&r, chunk + 8 + 4 * (i * channels + channels - 1), 4);
        out.left.push_back(l);
        out.right.push_back(r);
      }
      out.sampleRate = *SampleRate::of(rate);
      return out;
    }
    at += 8 + size + (size & 1);
  }
  throw std::runtime_error("WAV without data");
}

// Splits a buffer into consecutive pieces of the given sizes (the list repeats).
inline std::vector<PCMBuffer> split(const PCMBuffer& input, const std::vector<size_t>& sizes) {
  std::vector<PCMBuffer> pieces;
  size_t at = 0;
  for (size_t k = 0; at < input.left.size(); ++k) {
    size_t n = std::min(sizes[k % sizes.size()], input.left.size() - at);
    pieces.emplace_back(std::vector<float>(input.left.begin() + at, input.left.begin() + at + n),
                        std::vector<float>(input.right.begin() + at, input.right.begin() + at + n),
                        input.sampleRate);
    at += n;
  }
  return pieces;
}

// Independent uniform noise in both channels at 48 kHz, from −amplitude to amplitude.
inline PCMBuffer noise(int64_t frames, float amplitude, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-amplitude, amplitude);
  PCMBuffer b;
  for (int64_t i = 0; i < frames; ++i) {
    b.left.push_back(d(rng));
    b.right.push_back(d(rng));
  }
  return b;
}

inline PCMBuffer concatenate(const std::vector<PCMBuffer>& buffers) {
  PCMBuffer out;
  for (const PCMBuffer& b : buffers) {
    out.left.insert(out.left.end(), b.left.begin(), b.left.end());
    out.right.insert(out.right.end(), b.right.begin(), b.right.end());
    out.sampleRate = b.sampleRate;
  }
  return out;
}

}  // namespace audio_chain::testing
