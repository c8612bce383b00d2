// One hour of mouse moves at 120 per second (432,000 items) through the streaming JSON writer
// with its 0.5 s commits, written as fast as the writer takes them. Prints the bytes written to
// disk (hot file writes and every published copy), the wall time, and the longest commit. Each
// commit copies the whole hot file, so the published bytes grow with the square of the length.
// Yardstick from the same run: writing the final file once with one write call.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <platform/json/Encoder.h>
#include <strovel/Utilities/App.h>
#include <strovel/Utilities/StreamingJSONWriter.h>

namespace {

using Clock = std::chrono::steady_clock;

std::string mouseMove(int i) {
  platform::json::EncodeOptions options;
  options.output.sortedKeys = true;
  double t = i / 120.0;
  std::map<std::string, double> move{{"x", 960 + 400 * std::sin(t)},
                                     {"y", 540 + 300 * std::cos(t * 0.7)},
                                     {"processTimeMs", t * 1000},
                                     {"unixTimeMs", 1.7e12 + t * 1000}};
  return platform::json::toJSON(move, options);
}

}  // namespace

int main(int argc, char** argv) {
  const int items = argc > 1 ? std::atoi(argv[1]) : 432000;
  char pattern[] = "/tmp/strovel-bench-XXXXXX";
  std::filesystem::path dir = mkdtemp(pattern);
  auto logger = strovel::App::makeCommandLogger(platform::log::LogLevel::critical);

  // The recording's commit task publishes every 0.5 s. Here the writer's own timer is set far
  // out and the benchmark publishes itself after every 60 items (0.5 s of recording at 120/s),
  // so that each commit can be timed and the count does not depend on the machine's speed.
  std::uintmax_t hotBytes = 0, publishedBytes = 0;
  double longestCommitMs = 0;
  int commits = 0;
  auto start = Clock::now();
  {
    strovel::StreamingJSONWriter writer(dir / "mouse.json", 1e9, logger);
    for (int i = 0; i < items; ++i) {
      std::string item = mouseMove(i);
      writer.writeEncoded(item);
      hotBytes += item.size() + 4;  // separator and footer rewritten
      if ((i + 1) % 60 == 0) {
        auto before = Clock::now();
        writer.commit();
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
        longestCommitMs = std::max(longestCommitMs, ms);
        publishedBytes += std::filesystem::file_size(dir / "mouse.json");
        ++commits;
      }
    }
    writer.close();
  }
  double totalSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  auto finalSize = std::filesystem::file_size(dir / "mouse.json");
  publishedBytes += finalSize;

  // Yardstick: the same bytes written once.
  std::string all;
  {
    FILE* f = std::fopen((dir / "mouse.json").c_str(), "rb");
    all.resize(finalSize);
    if (std::fread(all.data(), 1, all.size(), f) != all.size()) return 1;
    std::fclose(f);
  }
  auto yardStart = Clock::now();
  int fd = ::open((dir / "once.json").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (::write(fd, all.data(), all.size()) != static_cast<ssize_t>(all.size())) return 1;
  ::fsync(fd);
  ::close(fd);
  double yardSeconds = std::chrono::duration<double>(Clock::now() - yardStart).count();
  std::filesystem::remove_all(dir);

  std::printf("items: %d, commits: %d, final file: %ju bytes\n", items, commits,
              static_cast<std::uintmax_t>(finalSize));
  std::printf("bytes written to disk: %ju (hot file %ju, published copies %ju)\n",
              hotBytes + publishedBytes, hotBytes, publishedBytes);
  std::printf("time: %.3f s; longest commit: %.3f ms\n", totalSeconds, longestCommitMs);
  std::printf("yardstick (final file written once): %.3f s; ratio %.1f\n", yardSeconds,
              totalSeconds / std::max(yardSeconds, 1e-9));
  return 0;
}
