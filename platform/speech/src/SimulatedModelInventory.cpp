/*
 * Copies a packaged speech model into the user's model folder and tells whether one is there. An
 * install lists the source files, copies them into a hidden folder beside the target, writes the
 * completion mark and then renames the whole folder into place, so the target path is filled in
 * one step. isInstalled looks only for that mark, so the mark has to be in the folder before the
 * rename.
 */
#include "platform/speech/SimulatedModelInventory.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/speech/SpeechError.h"

namespace platform::speech {

namespace fs = std::filesystem;

namespace {

constexpr size_t kChunkBytes = 1 << 20;
// Written last into a model folder: a folder without it is not a model.
constexpr const char* kCompleteMark = ".installed";

struct CopyItem {
  fs::path from;
  fs::path relative;
  uintmax_t bytes = 0;
};

}  // namespace

// A variable that is set but empty counts as unset. With no HOME either, the path becomes
// /.local/share/tesserine/speech-models.
fs::path SimulatedModelInventory::defaultFolder() {
  if (const char* folder = std::getenv("TESSERINE_SPEECH_MODELS"); folder && *folder) {
    return folder;
  }
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
    return fs::path(data) / "tesserine" / "speech-models";
  }
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/") / ".local" / "share" / "tesserine" / "speech-models";
}

SimulatedModelInventory::SimulatedModelInventory(fs::path folder) : folder_(std::move(folder)) {}

fs::path SimulatedModelInventory::modelPath(const SpeechLocale& locale) const {
  return folder_ / locale.modelName;
}

bool SimulatedModelInventory::isInstalled(const SpeechLocale& locale) const {
  std::error_code error;
  // With the error_code overload a folder that does not exist answers false instead of throwing.
  return fs::is_regular_file(modelPath(locale) / kCompleteMark, error);
}

void SimulatedModelInventory::install(const SpeechLocale& locale,
                                      const std::function<void(double)>& onProgress,
                                      const std::function<bool()>& isCancelled) const {
  const fs::path source = locale.packagedModelPath;
  std::vector<CopyItem> items;
  uintmax_t total = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(source, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Directories are not listed; they are made again from the parent paths of their files, so an
    // empty one is not copied.
    if (!it->is_regular_file()) continue;
    CopyItem item{it->path(), fs::relative(it->path(), source), it->file_size()};
    total += item.bytes;
    items.push_back(std::move(item));
  }
  if (error || items.empty()) {
    throw SpeechError("the packaged " + locale.modelName + " model is missing from " +
                      source.string());
  }
  fs::create_directories(folder_, error);
  if (error) throw SpeechError("cannot make " + folder_.string() + ": " + error.message());
  // Built in a folder of its own beside the target and moved there when complete.
  std::string pattern = (folder_ / ("." + locale.modelName + ".installing-XXXXXX")).string();
  // mkdtemp writes the chosen name over the X's in place, so `building` must be taken from the
  // string afterwards.
  if (!::mkdtemp(pattern.data())) {
    throw SpeechError("cannot make a folder in " + folder_.string());
  }
  const fs::path building = pattern;
  auto fail = [&](const std::string& why) {
    std::error_code ignored;
    fs::remove_all(building, ignored);
    throw SpeechError(why);
  };

  using Clock = std::chrono::steady_clock;
  onProgress(0);
  auto lastReport = Clock::now();
  uintmax_t copied = 0;
  std::vector<char> buffer(kChunkBytes);
  for (const CopyItem& item : items) {
    fs::create_directories((building / item.relative).parent_path(), error);
    std::ifstream in(item.from, std::ios::binary);
    std::ofstream out(building / item.relative, std::ios::binary | std::ios::trunc);
    if (error || !in || !out) fail("cannot copy " + item.from.string());
    // A short last read sets the stream's fail state yet still delivers bytes, so gcount decides:
    // a file of 2.5 MiB gives two chunks of 1048576 bytes and one of 524288, and then the loop
    // condition ends it.
    while (in) {
      if (isCancelled && isCancelled()) fail("cancelled");
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      const std::streamsize n = in.gcount();
      if (n <= 0) break;
      out.write(buffer.data(), n);
      if (!out) fail("cannot write " + (building / item.relative).string());
      copied += static_cast<uintmax_t>(n);
      const auto now = Clock::now();
      if (now - lastReport >= std::chrono::duration<double>(kProgressIntervalSeconds)) {
        lastReport = now;
        onProgress(static_cast<double>(copied) / static_cast<double>(total));
      }
    }
    // End of file also leaves `in` false; bad() singles out a real read error.
    if (in.bad()) fail("cannot read " + item.from.string());
  }
  std::ofstream(building / kCompleteMark).put('\n');
  // Installs of one locale may run at once (in this process or another): the first that is
  // whole goes in, and a model in place is never removed, since its recognizers read it.
  const fs::path target = modelPath(locale);
  for (int attempt = 0;; ++attempt) {
    // Both names lie in folder_, so the folder moves without another copy. The rename replaces an
    // empty folder at the target but fails on one that holds files.
    fs::rename(building, target, error);
    if (!error) break;
    // Another install got there first: its model serves, this copy is dropped and the call still
    // succeeds.
    if (isInstalled(locale)) {
      fs::remove_all(building, error);
      break;
    }
    if (attempt > 0) {
      fail("cannot move the model into " + target.string() + ": " + error.message());
    }
    // Something that is no whole model is in the way: moved aside first, then removed.
    std::string aside = (folder_ / ("." + locale.modelName + ".removing-XXXXXX")).string();
    if (::mkdtemp(aside.data())) {
      std::error_code ignored;
      // The result is ignored because whatever still blocks the target makes the second rename
      // fail, and that error is the one reported.
      fs::rename(target, fs::path(aside) / "model", ignored);
      fs::remove_all(aside, ignored);
    }
  }
  onProgress(1.0);
}

}  // namespace platform::speech
