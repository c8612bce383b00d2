// The mix tests' source files, made once per test program by sox and ffmpeg in a private
// folder, and the readers' oracle: ffmpeg's own decoding.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "MediaTestSupport.h"

namespace mix_test {

using media_test::quoted;
using media_test::run;

class Fixtures {
 public:
  static const Fixtures& get() {
    static const Fixtures fixtures;
    return fixtures;
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  Fixtures() {
    char pattern[] = "/tmp/mix-fixtures-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    const std::string d = quoted(dir_.string()) + "/";
    const std::string ff = "ffmpeg -nostdin -v error -y ";
    // Pink noise on both channels, 10 s: every frame tells where it is.
    run("sox -R -n -r 48000 -c 2 -b 16 " + d + "noise.wav synth 10 pinknoise vol 0.5");
    run("sox " + d + "noise.wav " + d + "noise.flac");
    run(ff + "-i " + d + "noise.wav -ac 1 -ar 44100 -c:a aac -b:a 128k " + d + "mono44.m4a");
    run(ff + "-f lavfi -i testsrc=size=160x120:rate=30:duration=10 -i " + d +
        "noise.wav -c:v libx264 -preset ultrafast -g 60 -pix_fmt yuv420p -c:a aac -b:a 192k " + d +
        "movie.mp4");
    run(ff +
        "-f lavfi -i testsrc=size=160x120:rate=30:duration=2 -c:v libx264 -preset "
        "ultrafast -pix_fmt yuv420p " +
        d + "silent.mp4");
    run("cd " + d + " && " + ff +
        "-i movie.mp4 -c copy -f hls -hls_segment_type fmp4 -hls_time 2 -hls_playlist_type vod "
        "-hls_fmp4_init_filename rec-0000.mp4 -hls_segment_filename 'rec-%04d.m4s' "
        "-start_number 1 rec.m3u8");
    run("sox -R -n -r 48000 -c 2 " + d + "five.wav synth 5.0 sine 440 vol 0.5");
    run("sox -R -n -r 48000 -c 2 " + d + "five001.wav synth 5.001 sine 440 vol 0.5");
    run(ff + "-f lavfi -i 'aevalsrc=0.75|0.75:s=48000:d=10' -c:a pcm_f32le " + d + "dc.wav");
    // Sound that starts half a second into its movie; a file without any.
    run(ff + "-itsoffset 0.5 -i " + d + "noise.wav -c:a pcm_s16le " + d + "late.mov");
    run("sox -R -n -r 48000 -c 2 -b 16 " + d + "empty.wav trim 0 0");
  }
  ~Fixtures() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::filesystem::path dir_;
};

// ffmpeg's decoding of `path` as 48 kHz stereo floats, interleaved.
inline std::vector<float> decodeWithFfmpeg(const std::string& path) {
  std::string bytes =
      run("ffmpeg -nostdin -v error -i " + quoted(path) + " -f f32le -ac 2 -ar 48000 -");
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// The lag within ±maxLag that best lines `signal` up with `reference` (signal[i] ~
// reference[i + lag]), by cross-correlation.
inline int bestLag(const std::vector<float>& signal, const std::vector<float>& reference,
                   size_t referenceStart, int maxLag) {
  int best = 0;
  double bestValue = -1e300;
  for (int lag = -maxLag; lag <= maxLag; ++lag) {
    double sum = 0;
    for (size_t i = 0; i < signal.size(); ++i) {
      const ptrdiff_t j = static_cast<ptrdiff_t>(referenceStart + i) + lag;
      if (j >= 0 && static_cast<size_t>(j) < reference.size()) sum += signal[i] * reference[j];
    }
    if (sum > bestValue) {
      bestValue = sum;
      best = lag;
    }
  }
  return best;
}

}  // namespace mix_test
