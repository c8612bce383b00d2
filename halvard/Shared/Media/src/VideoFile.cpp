/*
 * Gives a playlist and an ordinary movie file the same face: callers ask for an asset and need not
 * know which it came from. On top of that asset it finds the video track, the upright picture
 * size, the duration and the time of each frame. Load errors are turned into media errors that
 * name the path the caller gave.
 */
#include "halvard/media/VideoFile.h"

#include <algorithm>
#include <cmath>

#include "UnreadableAsset.h"
#include "halvard/media/HLSPlaylist.h"
#include "halvard/media/MediaError.h"
#include "platform/media/AssetReader.h"

namespace halvard::media {

using platform::media::Asset;
using platform::media::AssetReader;
using platform::media::AssetTrack;
using platform::media::MediaTime;
using platform::media::MediaType;
using platform::media::PassthroughOutput;
using platform::media::PlatformError;
using platform::media::ReaderStatus;

// Exactly one of the two pointers is set, and asset creation relies on that. A bad playlist is
// refused here, whereas an ordinary file's load error stays in its asset until something such as
// the track lookup checks it.
std::shared_ptr<VideoFile> VideoFile::open(const std::filesystem::path& url) {
  if (HLSPlaylist::namesPlaylist(url)) {
    auto playlist = HLSPlaylist::read(url);
    auto file = PlaylistVirtualFile::make(playlist);
    return std::shared_ptr<VideoFile>(new VideoFile(url, std::move(file), nullptr));
  }
  return std::shared_ptr<VideoFile>(new VideoFile(url, nullptr, Asset::openFile(url.string())));
}

VideoFile::VideoFile(std::filesystem::path url, std::shared_ptr<PlaylistVirtualFile> playlistFile,
                     std::shared_ptr<Asset> sharedAsset)
    : url_(std::move(url)),
      playlistFile_(std::move(playlistFile)),
      sharedAsset_(std::move(sharedAsset)) {}

// A playlist makes an asset on every call, while an ordinary file hands out the one asset opened
// at the start.
std::shared_ptr<Asset> VideoFile::makeAsset() const {
  return playlistFile_ ? playlistFile_->makeAsset() : sharedAsset_;
}

// The load error is checked before the tracks, so an unreadable file is not reported as a movie
// without video.
AssetTrack VideoFile::videoTrack(const Asset& asset) const {
  throwIfUnreadable(asset, url_.string());
  auto tracks = asset.tracksWithMediaType(MediaType::video);
  if (tracks.empty()) {
    // A file that cannot be read has no tracks either: say why it cannot.
    if (auto error = asset.loadError()) {
      throw MediaError::unreadableFile(url_.string(), error->localizedDescription());
    }
    throw MediaError::noVideoTrack(url_.string());
  }
  return tracks.front();
}

// The track's transform may turn the picture and give negative sides: 1920 x 1080 turned by 90
// degrees can come out as -1080 x 1920, reported as 1080 x 1920.
platform::media::Size VideoFile::pixelSize() const {
  auto asset = makeAsset();
  AssetTrack track = videoTrack(*asset);
  auto size = platform::media::applyTransform(track.naturalSize, track.preferredTransform);
  return {std::fabs(size.width), std::fabs(size.height)};
}

double VideoFile::durationMs() const { return makeAsset()->duration().seconds() * 1000; }

// Reads the samples without decoding them, maps their times through the track's edits onto the
// movie's timeline, then sorts them and drops duplicates.
std::vector<MediaTime> VideoFile::readFrameTimes() const {
  auto asset = makeAsset();
  std::optional<AssetReader> reader;
  try {
    reader.emplace(asset);
  } catch (const PlatformError& error) {
    throw MediaError::unreadable(url_.string(), error.localizedDescription());
  }
  AssetTrack track = videoTrack(*asset);
  std::vector<MediaTime> times;
  try {
    reader->addOutput(track, PassthroughOutput{});
  } catch (const PlatformError& error) {
    throw MediaError::unreadable(url_.string(), error.localizedDescription());
  }
  reader->startReading();
  while (auto sample = reader->copyNextSampleBuffer()) {
    // A buffer without samples stands for no frame, so its time is left out.
    if (sample->numSamples() > 0) times.push_back(sample->presentationTimeStamp());
  }
  // The loop ends the same way at the end of the track and on a failure; without this check a
  // damaged file would give a short list.
  if (reader->status() == ReaderStatus::failed) {
    auto error = reader->error();
    throw MediaError::unreadable(url_.string(), error ? error->localizedDescription() : "");
  }

  // These point into the track's own segment list, so the track must stay alive and unchanged
  // until the mapping is done. Empty edits show no media and are left out.
  std::vector<const platform::media::EditSegment*> mappings;
  for (const auto& s : track.segments) {
    if (!s.isEmpty) mappings.push_back(&s);
  }
  if (!mappings.empty()) {
    std::vector<MediaTime> mapped;
    mapped.reserve(times.size());
    for (const MediaTime& t : times) {
      // The first edit that contains the time maps it, and a time in no edit is dropped. With
      // source 1 to 5 s mapped to 0 to 4 s, a frame at 1.5 s moves to 0.5 s and one at 0.5 s
      // disappears.
      for (const auto* m : mappings) {
        if (m->source.containsTime(t)) {
          mapped.push_back(platform::media::mapTimeFromRangeToRange(t, m->source, m->target));
          break;
        }
      }
    }
    times = std::move(mapped);
  }
  // Samples arrive in decode order, which can differ from display order. Sorting must also come
  // before the next step, which removes only neighbouring duplicates.
  std::stable_sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  return times;
}

}  // namespace halvard::media
