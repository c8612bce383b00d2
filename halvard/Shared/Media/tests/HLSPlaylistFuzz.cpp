// Feeds arbitrary bytes to the playlist reader. The parser must either return a playlist whose
// every name stays inside the folder or throw a MediaError. Then the same text is read as
// "rec.m3u8" from a folder that holds regular segments, links that stay inside, links that lead
// out (to files holding a secret no input can guess), a FIFO, a link to /dev/zero and a
// folder, and the virtual file made from it serves every part: no byte may come from outside
// the folder, and nothing may block (a watchdog aborts an input that runs for a minute). The
// bytes are also read as a recording's init and media segments, for the segments' times.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "halvard/media/HLSPlaylist.h"
#include "halvard/media/MediaError.h"
#include "halvard/media/PlaylistVirtualFile.h"
#include "platform/files/OpenFile.h"
#include "platform/media/PlatformError.h"
#include "test_support/FuzzWatchdog.h"

namespace {

namespace fs = std::filesystem;

struct Folder {
  fs::path rec;
  std::string secret;
};

void writeFile(const fs::path& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

// Made once, never destroyed, and removed with its files when the fuzzer exits.
const Folder& folder() {
  static const Folder* const made = [] {
    std::string pattern = (fs::temp_directory_path() / "fuzz-hls-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) abort();
    const fs::path root(pattern);
    auto* f = new Folder{root / "rec", "secret-"};
    std::random_device random;
    for (int i = 0; i < 4; ++i) f->secret += std::to_string(random());
    fs::create_directories(f->rec / "store");
    fs::create_directories(f->rec / "d");
    fs::create_directories(root / "outside");
    writeFile(f->rec / "init.mp4", "inside init");
    writeFile(f->rec / "s0.m4s", "inside 0");
    writeFile(f->rec / "s1.m4s", "inside 1");
    writeFile(f->rec / "store" / "s2.m4s", "inside 2");
    writeFile(root / "outside" / "init.mp4", f->secret);
    writeFile(root / "outside" / "x.m4s", f->secret);
    fs::create_symlink("store", f->rec / "in");
    fs::create_symlink("store/s2.m4s", f->rec / "s3.m4s");
    fs::create_symlink("in/../s1.m4s", f->rec / "s4.m4s");
    fs::create_symlink("../outside", f->rec / "out");
    fs::create_symlink("../outside/x.m4s", f->rec / "o.m4s");
    fs::create_symlink((root / "outside" / "x.m4s").string(), f->rec / "abs.m4s");
    fs::create_symlink("../../outside/x.m4s", f->rec / "store" / "up.m4s");
    fs::create_symlink("/dev/zero", f->rec / "z.m4s");
    ::mkfifo((f->rec / "p.m4s").c_str(), 0600);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(folder().rec.parent_path(), ec);
    });
    return f;
  }();
  return *made;
}

void checkParse(std::string_view text) {
  try {
    auto playlist = halvard::media::HLSPlaylist::parse("/recordings/r/playlist.m3u8", text);
    auto inside = [](const std::filesystem::path& p) {
      auto rel = p.lexically_relative("/recordings/r");
      return !rel.empty() && *rel.begin() != "..";
    };
    if (!inside(playlist.initializationSegmentURL)) std::abort();
    for (const auto& s : playlist.segments) {
      if (!inside(s.url)) std::abort();
    }
  } catch (const halvard::media::MediaError&) {
  }
}

// Reads the text as a playlist in the folder and serves every part of its virtual file.
void checkServe(std::string_view text) {
  const Folder& f = folder();
  writeFile(f.rec / "rec.m3u8", text);
  platform::files::setBeneathResolution(text.size() % 2
                                            ? platform::files::BeneathResolution::walk
                                            : platform::files::BeneathResolution::automatic);
  std::shared_ptr<halvard::media::PlaylistVirtualFile> file;
  try {
    file = halvard::media::PlaylistVirtualFile::make(
        halvard::media::HLSPlaylist::read(f.rec / "rec.m3u8"));
  } catch (const halvard::media::MediaError&) {
    return;
  } catch (const platform::media::PlatformError&) {
    return;
  }
  for (const auto& part : file->parts()) {
    auto request = std::make_shared<platform::media::LoadingRequest>(false, true, part.offset,
                                                                     part.length, false);
    file->shouldWaitForLoadingOfRequestedResource(request);
    if (request->waitUntilDone()) continue;
    const std::vector<uint8_t> bytes = request->takeData();
    if (std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())
            .find(f.secret) != std::string_view::npos) {
      std::fprintf(stderr, "%s was served from outside the folder\n", part.url.c_str());
      std::abort();
    }
  }
}

// The same bytes as the init segment and as a media segment of a recording: the boxes read for
// the segments' times (a movie box, a movie fragment) come from the input, which must order the
// segments or leave them as listed, or refuse the playlist, and never crash.
void checkSegmentTimes(std::string_view bytes) {
  const Folder& f = folder();
  writeFile(f.rec / "boxes-init.mp4", bytes);
  writeFile(f.rec / "boxes.m4s", bytes);
  halvard::media::HLSPlaylist playlist;
  playlist.url = f.rec / "boxes.m3u8";
  playlist.initializationSegmentURL = f.rec / "boxes-init.mp4";
  playlist.segments = {{f.rec / "s1.m4s", 2}, {f.rec / "boxes.m4s", 2}, {f.rec / "s0.m4s", 2}};
  try {
    const auto file = halvard::media::PlaylistVirtualFile::make(playlist);
    if (file->parts().size() != 4) std::abort();
  } catch (const halvard::media::MediaError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  test_support::FuzzWatchdog::Input timed;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  checkParse(text);
  checkServe(text);
  checkSegmentTimes(text);
  return 0;
}
