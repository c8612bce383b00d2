// Asset: a movie or audio file, or a virtual file served by a resource-loader delegate, with its
// duration and tracks.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/AssetTrack.h"
#include "platform/media/DelegateQueue.h"
#include "platform/media/LoadingRequest.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PlatformError.h"

namespace platform::media {

namespace detail {
struct OpenInput;
}

// Opening never fails: the properties are loaded on first use, and a file that cannot be read
// shows as an invalid duration, no tracks and a loadError(). Thread-safe; readers made from one
// asset may run in parallel (each opens the file on its own; the first asset reader takes over
// the demuxer that loaded the properties, so that a copy indexes a long recording once).
class Asset {
 public:
  ~Asset();

  static std::shared_ptr<Asset> openFile(std::string path);
  // An asset whose bytes come from `delegate`, called on `queue`. The asset keeps both alive.
  // `url` names it in messages.
  static std::shared_ptr<Asset> openWithResourceLoader(
      std::string url, std::shared_ptr<ResourceLoaderDelegate> delegate,
      std::shared_ptr<DelegateQueue> queue);

  const std::string& url() const noexcept { return url_; }
  // The path of a file asset; empty for a virtual one.
  const std::string& path() const noexcept { return path_; }
  bool usesResourceLoader() const noexcept { return delegate_ != nullptr; }
  const std::shared_ptr<ResourceLoaderDelegate>& resourceLoaderDelegate() const {
    return delegate_;
  }
  const std::shared_ptr<DelegateQueue>& resourceLoaderQueue() const { return queue_; }

  // The presentation length (the container's, edit lists applied). Invalid when unreadable.
  MediaTime duration() const;
  const std::vector<AssetTrack>& tracks() const;
  std::vector<AssetTrack> tracksWithMediaType(MediaType type) const;
  // Why the properties could not be loaded, when they could not.
  std::optional<PlatformError> loadError() const;

  // The demuxer that loaded the properties (headers read, edit lists applied), once, for a
  // reader of this library; null when taken or unreadable.
  std::unique_ptr<detail::OpenInput> takeLoadedInput() const;

 private:
  Asset(std::string url, std::string path, std::shared_ptr<ResourceLoaderDelegate> delegate,
        std::shared_ptr<DelegateQueue> queue);
  void load() const;

  const std::string url_;
  const std::string path_;
  const std::shared_ptr<ResourceLoaderDelegate> delegate_;
  const std::shared_ptr<DelegateQueue> queue_;

  mutable std::once_flag loaded_;
  mutable MediaTime duration_;
  mutable std::vector<AssetTrack> tracks_;
  mutable std::optional<PlatformError> loadError_;
  mutable std::mutex loadedInputMutex_;
  mutable std::unique_ptr<detail::OpenInput> loadedInput_;  // guarded by loadedInputMutex_
};

}  // namespace platform::media
