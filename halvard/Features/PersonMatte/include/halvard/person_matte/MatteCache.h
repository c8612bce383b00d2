// MatteCache: the person mattes of one camera video, for one model and window, kept on disk in
// chunk files of 30 frames, with the in-memory record of stored and claimed chunks that
// producers, waiters and listeners of the same folder share.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <halvard/person_matte/FrameRange.h>
#include <halvard/person_matte/MatteWindow.h>

namespace halvard::person_matte {

// Thread-safe. At most one registered instance per cache folder in a process; the registry
// holds instances weakly, so an instance lives as long as its holders.
class MatteCache : public std::enable_shared_from_this<MatteCache> {
 public:
  static constexpr int chunkFrameCount = 30;
  static constexpr int kManifestFormatVersion = 1;
  static constexpr int kIdentityVersion = 1;

  // "<project>.tesserine/cache/camera-matte" for a video inside a project folder (the outermost
  // folder on the path whose name ends with ".tesserine"; the stale "cache/video-processing"
  // there is removed; the root itself is not created), else "camera-matte" in the user's cache
  // folder under the temporary folder (platform::files::userCacheFolder: "tesserine-<uid>"
  // under $TMPDIR or /tmp, each folder made 0700 and checked as it is opened; one that another
  // user could have changed, or a link, is not used, and a private folder of this process's own
  // stands in). Throws platform::files::FileError only when no folder of the user's own can be
  // made there.
  static std::filesystem::path root(const std::string& videoPath);
  // "<standardized path>|<size>|<modification time in whole seconds>": -1 and 0 when the file
  // cannot be examined.
  static std::string videoKey(const std::string& videoPath);
  // "matte-" and the short hash of "1|<video key>|<model>|<x>,<y>,<width>,<height>" (each "%.4f"
  // of the rectangle in standard form).
  static std::string identity(const std::string& videoKey, const std::string& model,
                              const MatteWindow& window);
  // The first 10 bytes of the SHA-256 digest of the text's bytes in lower-case hex.
  static std::string shortHash(const std::string& text);
  // The path lexically made absolute and normal: "." dropped, ".." resolved, no trailing "/".
  static std::filesystem::path standardized(const std::filesystem::path& path);

  // The cache of the folder root/identity: the registered instance when it is alive and was
  // opened with the same key and frame count, else a new one that replaces it in the registry.
  // A folder whose manifest disagrees is emptied; a missing manifest is written. Throws
  // std::filesystem::filesystem_error or PlatformError when the folder or its manifest cannot be
  // made, registering nothing.
  static std::shared_ptr<MatteCache> open(const std::filesystem::path& root,
                                          const std::string& videoKey, const std::string& identity,
                                          std::int64_t frameCount);

  const std::filesystem::path& directory() const { return directory_; }
  const std::filesystem::path& cacheRoot() const { return root_; }
  const std::string& videoKey() const { return videoKey_; }
  std::int64_t frameCount() const { return frameCount_; }
  std::int64_t chunkCount() const { return (frameCount_ + chunkFrameCount - 1) / chunkFrameCount; }

  static std::int64_t chunkIndex(std::int64_t frame) { return frame / chunkFrameCount; }
  // "chunk-%06d.mp4".
  static std::string chunkFileName(std::int64_t chunk);
  // [chunk * 30, min(chunk * 30 + 30, frameCount)). Throws std::out_of_range for a chunk outside
  // 0 ..< chunkCount().
  FrameRange frames(std::int64_t chunk) const;

  bool isStored(std::int64_t chunk) const;
  std::size_t storedChunkCount() const;
  bool isComplete() const;

  // The chunk's mattes in frame order, exactly as many as frames(chunk) counts. Throws the chunk
  // reader's errors, PersonMatteError (chunkWriteFailed "chunk <c> holds <n> mattes") for
  // another count, or std::out_of_range.
  std::vector<std::vector<std::uint8_t>> read(std::int64_t chunk) const;
  // Writes the chunk file, then marks the chunk stored (and no longer claimed), wakes every
  // waiter and calls every listener once, on this thread, outside the lock. A failed write
  // changes nothing. Throws the chunk writer's errors or std::out_of_range.
  void write(std::int64_t chunk, const std::vector<std::vector<std::uint8_t>>& mattes);
  // True once the chunk is stored; false as soon as `shouldStop` (called under the lock, before
  // each wait of at most 0.1 s; it must not call into this cache) answers true.
  bool waitUntilStored(std::int64_t chunk, const std::function<bool()>& shouldStop) const;
  // Up to `count` chunks neither stored nor claimed, ordered by their cost from `near` (the
  // distance ahead, twice the distance behind; ties in chunk order), now claimed. Throws
  // std::invalid_argument for a negative count.
  std::vector<std::int64_t> claimMissing(std::int64_t near, std::int64_t count);
  // Unclaims the chunks; chunks not claimed are left as they are.
  void release(const std::vector<std::int64_t>& chunks);
  // Calls `listener` after each stored chunk until the returned remover is called; the remover
  // does nothing once the cache is gone or a second time.
  std::function<void()> addStoredListener(std::function<void()> listener);
  // Removes the other cache folders of the same video under the root: folders whose manifest's
  // video key names the same path (other sizes and times, models, windows, versions). Folders
  // without a readable manifest and other videos' folders stay. Never fails.
  void deleteOtherIdentities() const;

 private:
  MatteCache(std::filesystem::path root, std::string videoKey, const std::string& identity,
             std::int64_t frameCount);
  void requireChunk(std::int64_t chunk) const;

  const std::filesystem::path directory_;
  const std::int64_t frameCount_;
  const std::filesystem::path root_;
  const std::string videoKey_;
  mutable std::mutex lock_;
  mutable std::condition_variable condition_;
  std::set<std::int64_t> stored_;                                  // guarded by lock_
  std::set<std::int64_t> claimed_;                                 // guarded by lock_
  std::map<std::int64_t, std::function<void()>> storedListeners_;  // guarded by lock_
  std::int64_t nextListenerId_ = 0;                                // guarded by lock_
};

}  // namespace halvard::person_matte
