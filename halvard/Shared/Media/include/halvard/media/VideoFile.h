// VideoFile: one video the service reads, a plain movie or an HLS recording (".m3u8"), handing
// out assets to read and answering its track, display size, duration and frame times.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "halvard/media/PlaylistVirtualFile.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetTrack.h"
#include "platform/media/MediaTime.h"

namespace halvard::media {

// Immutable after construction; safe to share between threads. Readers keep the VideoFile alive
// for as long as they read its assets.
class VideoFile {
 public:
  // The lower-cased extension "m3u8" makes an HLS recording: the playlist is read and its
  // virtual file made (their errors pass unchanged). Any other file never fails here.
  static std::shared_ptr<VideoFile> open(const std::filesystem::path& url);

  const std::filesystem::path& url() const { return url_; }
  const std::shared_ptr<PlaylistVirtualFile>& playlistFile() const { return playlistFile_; }
  const std::shared_ptr<platform::media::Asset>& sharedAsset() const { return sharedAsset_; }

  // A recording gives a new asset on every call; a plain file its one shared asset.
  std::shared_ptr<platform::media::Asset> makeAsset() const;
  // The first video track of `asset`. Throws MediaError::unreadable when the asset could not be
  // read, MediaError::noVideoTrack when it has no video track.
  platform::media::AssetTrack videoTrack(const platform::media::Asset& asset) const;
  // The display size of the first video track: natural size through the preferred transform,
  // each side made positive. Throws MediaError::noVideoTrack.
  platform::media::Size pixelSize() const;
  // NaN when the duration is not numeric.
  double durationMs() const;
  // The presentation times of all video frames on the track's timeline (edit lists applied),
  // ascending and without repeats. Reads the samples undecoded. Throws MediaError.
  std::vector<platform::media::MediaTime> readFrameTimes() const;

 private:
  VideoFile(std::filesystem::path url, std::shared_ptr<PlaylistVirtualFile> playlistFile,
            std::shared_ptr<platform::media::Asset> sharedAsset);

  const std::filesystem::path url_;
  const std::shared_ptr<PlaylistVirtualFile> playlistFile_;
  const std::shared_ptr<platform::media::Asset> sharedAsset_;
};

}  // namespace halvard::media
