// Feeds outside input to the recording folder reader: the input is split at "\n--\n" into a
// "metadata.json", a mouse file ("events.json") and a window changes file ("changes.json"),
// which are written into a private folder and read back through Recording.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <halvard/recordings/Recording.h>
#include <halvard/recordings/RecordingError.h>

namespace {

// Made once, never destroyed, and removed with its files when the fuzzer exits.
const std::filesystem::path& folder() {
  static const std::filesystem::path* const path = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "fuzz-recording-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) abort();
    return new std::filesystem::path(pattern);
  }();
  static const int removal = std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(*path, ec);
  });
  (void)removal;
  return *path;
}

void writeFile(const char* name, std::string_view contents) {
  std::ofstream out(folder() / name, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const char* names[] = {"metadata.json", "events.json", "changes.json"};
  for (const char* name : names) {
    const std::size_t cut = input.find("\n--\n");
    writeFile(name, input.substr(0, cut));
    input = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 4);
  }
  try {
    const auto recording = halvard::recordings::Recording::fromFolder(folder());
    for (const auto& session : recording.sessions()) {
      for (auto read : {&halvard::recordings::RecordingSession::mouseMoves,
                        &halvard::recordings::RecordingSession::mouseClicks}) {
        try {
          for (const auto& event : (session.*read)()) {
            if (session.screen()) {
              session.screen()->geometry().pixel(event.position, event.timeMs, {1920, 1080});
            }
          }
        } catch (const halvard::recordings::RecordingError&) {
        }
      }
    }
  } catch (const halvard::recordings::RecordingError&) {
  }
  return 0;
}
