// MixSourceCatalog: opens each source file of a mix once and hands it to every clip that plays
// from it; makeReader() gives a reader of a source from a start time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <halvard/media/VideoFile.h>
#include <platform/media/Asset.h>

#include "halvard/audio_mixing/MemorySourceReader.h"
#include "halvard/audio_mixing/MixSourceReader.h"

namespace halvard::audio_mixing {

// Thread-safe. Opening and decoding happen outside the lock, so several threads may look up
// sources at once; two that open one file together both open it and the later one is kept.
class MixSourceCatalog {
 public:
  // Sources of at most this length are decoded into memory when they are opened.
  static constexpr double kInMemorySeconds = 5.0;

  // Immutable once made; readable from any thread.
  struct Source {
    std::string path;
    std::shared_ptr<media::VideoFile> file;
    // The end of the first audio track's time range.
    double durationSeconds = 0;
    // Present exactly when durationSeconds <= kInMemorySeconds.
    std::shared_ptr<const DecodedSamples> samples;
    // The plain file's asset shared by its readers; null for an HLS recording (each reader
    // gets a fresh asset of its own).
    std::shared_ptr<platform::media::Asset> flatFileAsset;

    // A new asset of a plain file; null for an HLS recording.
    static std::shared_ptr<platform::media::Asset> makeFlatFileAsset(const media::VideoFile& file);
  };

  MixSourceCatalog() = default;
  MixSourceCatalog(const MixSourceCatalog&) = delete;
  MixSourceCatalog& operator=(const MixSourceCatalog&) = delete;

  // The source of `path` as it is on disk now (its modification time and size are read on
  // every lookup; a changed file is opened afresh). Throws MixError::unreadable: "no such
  // file", the recording's error, "no audio track", "no audio", or a decoding failure.
  std::shared_ptr<const Source> source(const std::string& path);
  // Drops every entry whose path is not in `paths` (all versions of a kept path stay).
  void retainOnly(const std::set<std::string>& paths);
  // How many entries it holds (every version of every path).
  size_t size() const;

 private:
  struct Key {
    std::string path;
    std::optional<int64_t> modifiedNs;
    std::optional<int64_t> size;
    auto operator<=>(const Key&) const = default;
  };

  mutable std::mutex lock_;
  std::map<Key, std::shared_ptr<const Source>> sources_;  // guarded by lock_
};

// A new reader of `source` positioned at `startSeconds` (negative counts as 0): from memory
// when the source is decoded, else decoding its file. Throws MixError::unreadable.
std::unique_ptr<MixSourceReader> makeReader(const MixSourceCatalog::Source& source,
                                            double startSeconds);

}  // namespace halvard::audio_mixing
