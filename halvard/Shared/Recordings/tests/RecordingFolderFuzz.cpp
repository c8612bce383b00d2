// Feeds outside input to the recording folder reader: the input is split at "\n--\n" into a
// "metadata.json", a mouse file ("events.json") and a window changes file ("changes.json"),
// which are written into a private folder and read back through Recording. An optional fourth
// part picks, one byte per file, how each is placed: a regular file, a link inside the folder,
// a link to a file outside it, a link through a folder outside, a FIFO, a link to /dev/zero or
// a sparse file beyond the reader's cap; a fifth byte picks how paths beneath the folder are
// resolved. Nothing outside the folder may be read (the files there carry a secret no input can
// guess), and no read may block (a watchdog aborts one that takes a minute).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include <halvard/recordings/Recording.h>
#include <halvard/recordings/RecordingError.h>
#include <platform/files/OpenFile.h>
#include <test_support/FuzzWatchdog.h>

namespace {

namespace fs = std::filesystem;

struct Places {
  fs::path folder;   // the recording folder
  fs::path outside;  // files beside it, holding the secret
  std::string secret;
  double secretX = 0;  // the secret as a window's content position
};

void writeFile(const fs::path& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

// Made once, never destroyed, and removed with its files when the fuzzer exits.
const Places& places() {
  static const Places* const made = [] {
    std::string pattern = (fs::temp_directory_path() / "fuzz-recording-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) abort();
    auto* p = new Places{fs::path(pattern) / "recording", fs::path(pattern) / "outside", ""};
    std::random_device random;
    for (int i = 0; i < 4; ++i) p->secret += std::to_string(random());
    p->secretX = 1e6 + random() % 1000000 + 0.375;
    fs::create_directories(p->folder);
    fs::create_directories(p->outside);
    // Files that decode, so a read that reached them would show the secret.
    writeFile(p->outside / "metadata.json",
              R"({"recorders": [{"id": "d", "type": "display", "sessions": [
                  {"processTimeStartMs": 0, "outputFilename": ")" +
                  p->secret + R"(.mp4", "bounds": {"x": 0, "y": 0, "width": 1, "height": 1},
                  "recordingScale": 1}]}, {"id": "i", "type": "input", "sessions": [
                  {"processTimeStartMs": 0}]}]})");
    const std::string event = R"([{"type": "mouseMoved", "processTimeMs": 1, "x": 1, "y": 1,
                                   "cursorId": ")" +
                              p->secret + R"("}])";
    writeFile(p->outside / "events.json", event);
    writeFile(p->outside / "changes.json",
              R"([{"windowBounds": {"x": 0, "y": 0, "width": 1, "height": 1}, "contentRect":
                  {"x": )" +
                  std::to_string(p->secretX) +
                  R"(, "y": 0, "width": 1, "height": 1}, "recordingScale": 1,
                  "processTimeStartMs": 0}])");
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(places().folder.parent_path(), ec);
    });
    return p;
  }();
  return *made;
}

// Places `name` in the folder as `mode` says, with `contents` where it holds any.
void place(const char* name, std::string_view contents, unsigned char mode) {
  const Places& p = places();
  const fs::path path = p.folder / name;
  std::error_code ec;
  fs::remove(path, ec);
  switch (mode % 7) {
    case 0:
      writeFile(path, contents);
      break;
    case 1:
      fs::create_directories(p.folder / "store", ec);
      writeFile(p.folder / "store" / name, contents);
      fs::create_symlink(std::string("store/") + name, path, ec);
      break;
    case 2:
      fs::create_symlink(std::string("../outside/") + name, path, ec);
      break;
    case 3:
      // A folder link on the way: "l/<name>" reaches outside; the plain name is a link to it.
      fs::remove(p.folder / "l", ec);
      fs::create_symlink("../outside", p.folder / "l", ec);
      fs::create_symlink(std::string("l/") + name, path, ec);
      break;
    case 4:
      ::mkfifo(path.c_str(), 0600);
      break;
    case 5:
      fs::create_symlink("/dev/zero", path, ec);
      break;
    case 6:
      writeFile(path, "");
      fs::resize_file(path, (std::uintmax_t(1) << 30) + 1, ec);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  test_support::FuzzWatchdog::Input timed;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view parts[4];
  for (std::string_view& part : parts) {
    const std::size_t cut = input.find("\n--\n");
    part = input.substr(0, cut);
    input = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 4);
  }
  const std::string_view modes = parts[3];
  auto mode = [&](std::size_t i) {
    return i < modes.size() ? static_cast<unsigned char>(modes[i]) : 0;
  };
  const char* names[] = {"metadata.json", "events.json", "changes.json"};
  for (std::size_t i = 0; i < 3; ++i) place(names[i], parts[i], mode(i));
  platform::files::setBeneathResolution(mode(3) % 2
                                            ? platform::files::BeneathResolution::walk
                                            : platform::files::BeneathResolution::automatic);

  const std::string& secret = places().secret;
  try {
    const auto recording = halvard::recordings::Recording::fromFolder(places().folder);
    for (const auto& session : recording.sessions()) {
      if (session.screen() && session.screen()->url().string().find(secret) != std::string::npos) {
        std::fprintf(stderr, "metadata.json was read from outside the folder\n");
        std::abort();
      }
      if (const auto* placements =
              session.screen() ? session.screen()->geometry().asWindow() : nullptr) {
        for (const auto& placement : *placements) {
          if (placement.contentRectPx.origin.x == places().secretX) {
            std::fprintf(stderr, "a changes file was read from outside the folder\n");
            std::abort();
          }
        }
      }
      for (auto read : {&halvard::recordings::RecordingSession::mouseMoves,
                        &halvard::recordings::RecordingSession::mouseClicks}) {
        try {
          for (const auto& event : (session.*read)()) {
            if (event.cursorId == secret) {
              std::fprintf(stderr, "a mouse file was read from outside the folder\n");
              std::abort();
            }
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
