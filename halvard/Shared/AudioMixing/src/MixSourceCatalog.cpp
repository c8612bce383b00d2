/*
 * Opens audio sources by path and caches them with their durations, for the layout to measure and
 * the renderer to read. Short sources are decoded whole into memory and shared by their readers,
 * while longer ones are read from an asset as they play. The lock covers only the map, never the
 * opening or decoding.
 */
#include "halvard/audio_mixing/MixSourceCatalog.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "halvard/audio_mixing/AssetSourceReader.h"
#include "halvard/audio_mixing/MixError.h"
#include "halvard/audio_mixing/MixFormat.h"
#include "halvard/media/HLSPlaylist.h"

namespace halvard::audio_mixing {

namespace pm = platform::media;

std::shared_ptr<pm::Asset> MixSourceCatalog::Source::makeFlatFileAsset(
    const media::VideoFile& file) {
  // For a playlist the null result tells callers to get an asset from the file object instead.
  if (media::HLSPlaylist::namesPlaylist(file.url())) return nullptr;
  return pm::Asset::openFile(file.url().string());
}

std::shared_ptr<const MixSourceCatalog::Source> MixSourceCatalog::source(const std::string& path) {
  struct stat attributes {};
  if (path.empty() || ::stat(path.c_str(), &attributes) != 0) {
    throw MixError::unreadable(path, "no such file");
  }
  // Modification time and size are part of the key, so a file changed on disk is opened afresh
  // instead of being served from an old entry.
  const Key key{
      path,
      static_cast<int64_t>(attributes.st_mtim.tv_sec) * 1'000'000'000 + attributes.st_mtim.tv_nsec,
      static_cast<int64_t>(attributes.st_size)};
  {
    // Released before the slow work below. Two threads may therefore open the same file at once;
    // the later one replaces the entry, and both results stay valid through their shared pointers.
    std::lock_guard guard(lock_);
    if (auto it = sources_.find(key); it != sources_.end()) return it->second;
  }

  std::shared_ptr<media::VideoFile> file;
  try {
    file = media::VideoFile::open(path);
  } catch (const std::exception& error) {
    throw MixError::unreadable(path, error.what());
  }
  std::shared_ptr<pm::Asset> asset = Source::makeFlatFileAsset(*file);
  if (!asset) asset = file->makeAsset();
  auto tracks = asset->tracksWithMediaType(pm::MediaType::audio);
  if (tracks.empty()) throw MixError::unreadable(path, "no audio track");
  // The end of the track's range, not its length: a track that begins at 1 s and lasts 4 s gives
  // 5.
  double duration = tracks.front().timeRange.end().seconds();
  // FFmpeg measures the sound of a fragmented movie only as far as the fragments it looked at
  // while opening it; a recording's movie as a whole is measured to its end.
  if (file->playlistFile() && asset->duration().isNumeric()) {
    duration = std::max(duration, asset->duration().seconds());
  }
  // The negation catches NaN as well, before the duration is used to size buffers.
  if (!(duration > 0) || !std::isfinite(duration)) throw MixError::unreadable(path, "no audio");

  auto source = std::make_shared<Source>();
  source->path = path;
  source->file = file;
  source->durationSeconds = duration;
  if (duration <= kInMemorySeconds) {
    const int64_t n = MixFormat::frames(duration);
    auto samples = std::make_shared<DecodedSamples>();
    samples->left.assign(static_cast<size_t>(n), 0.0f);
    samples->right.assign(static_cast<size_t>(n), 0.0f);
    AssetSourceReader reader(asset, path, 0);
    reader.read(samples->left.data(), samples->right.data(), n);
    // Thrown before the source is stored, so a failed decode is not cached and the next call tries
    // again.
    if (auto failure = reader.failure()) throw MixError::unreadable(path, *failure);
    source->samples = std::move(samples);
  }
  source->flatFileAsset = Source::makeFlatFileAsset(*file);

  std::lock_guard guard(lock_);
  sources_[key] = source;
  return source;
}

// Goes by path alone, whatever the time and size in the key. Sources still held elsewhere live on
// after removal.
void MixSourceCatalog::retainOnly(const std::set<std::string>& paths) {
  std::lock_guard guard(lock_);
  std::erase_if(sources_, [&](const auto& entry) { return !paths.contains(entry.first.path); });
}

size_t MixSourceCatalog::size() const {
  std::lock_guard guard(lock_);
  return sources_.size();
}

std::unique_ptr<MixSourceReader> makeReader(const MixSourceCatalog::Source& source,
                                            double startSeconds) {
  if (source.samples) {
    const int64_t position = MixFormat::frames(startSeconds);
    return std::make_unique<MemorySourceReader>(source.samples, position < 0 ? 0 : position);
  }
  // Without a flat file asset, each reader gets an asset made for it by the file object.
  auto asset = source.flatFileAsset ? source.flatFileAsset : source.file->makeAsset();
  return std::make_unique<AssetSourceReader>(std::move(asset), source.path, startSeconds);
}

}  // namespace halvard::audio_mixing
