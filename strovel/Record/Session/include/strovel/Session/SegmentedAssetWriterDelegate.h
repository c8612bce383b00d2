// SegmentedAssetWriterDelegate: writes each segment of a segment-mode asset writer to a file of
// its own in the recording folder and keeps the HLS playlist that lists them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <platform/concurrency/SerialQueue.h>
#include <platform/log/Logger.h>
#include <platform/media/AssetWriter.h>
#include <platform/media/AssetWriterDelegate.h>
#include <strovel/Session/MediaPlaylistWriter.h>

namespace strovel {

// Files: "<prefix>-0000.mp4" (the initialization segment), "<prefix>-0001.m4s", ... (media
// segments; the counter takes more digits past 9999) and "<prefix>.m3u8". A segment file is
// published whole (written beside it and renamed); the playlist first appears with the first
// media segment. A segment that cannot be written is not listed, and the failure goes to the
// recorder's abort handler, as do failures to create or update the playlist. After such a
// failure no later segment is written or listed: the playlist keeps the segments before the
// gap, each with its own duration, and nothing after it that would be out of place in time. A
// segment on disk whose playlist update only failed to be published (a full disk has no room
// for the copy) is listed by writePlaylist(), which moves the playlist's own file into place.
//
// Threads: the asset writer calls didOutputSegmentData() one segment at a time;
// writePlaylist() follows once the writer has finished. The segment callback runs
// asynchronously on `segmentCallbackQueue`.
class SegmentedAssetWriterDelegate : public platform::media::AssetWriterDelegate {
 public:
  using SegmentCallback = std::function<void(const std::filesystem::path&)>;

  SegmentedAssetWriterDelegate(
      std::filesystem::path directoryURL, std::string filenamePrefix,
      std::shared_ptr<platform::concurrency::SerialQueue> segmentCallbackQueue,
      SegmentCallback segmentCallback, const platform::media::AssetWriter& assetWriter,
      platform::log::Logger logger);

  void didOutputSegmentData(platform::media::AssetWriter& writer,
                            const platform::media::SegmentData& data,
                            platform::media::SegmentType type,
                            const std::optional<platform::media::SegmentReport>& report) override;

  // Closes the playlist; true when it is at its final name. When no media segment could be
  // listed (the disk filled before the first one was written, or the initialization segment
  // could not be written) no playlist is published, every segment file this delegate wrote
  // goes again, and the answer is false. Throws StrovelError internalError "Unable to write
  // playlist, playlist writer was never created." when no initialization segment ever came
  // and nothing failed, or the file error.
  bool writePlaylist();

  // Runs once, on the thread that delivered the segment, when the playlist is first published
  // (with its first media segment). REQUIRES: set before the first segment arrives.
  void setPlaylistPublishedHandler(std::function<void()> handler) {
    playlistPublished_ = std::move(handler);
  }

  std::int64_t segmentCount() const { return segmentCount_; }
  std::filesystem::path playlistURL() const { return directoryURL_ / (filenamePrefix_ + ".m3u8"); }

 private:
  void updatePlaylist(const std::string& filename, std::int64_t byteCount,
                      platform::media::SegmentType type,
                      const std::optional<platform::media::SegmentReport>& report);
  // Removes every segment file written so far: no playlist names them.
  void removeWrittenSegments();

  platform::log::Logger logger_;
  const std::string loggerSource_ = "SegmentedAssetWriterDelegate";
  std::filesystem::path directoryURL_;
  std::string filenamePrefix_;
  std::shared_ptr<platform::concurrency::SerialQueue> segmentCallbackQueue_;
  SegmentCallback segmentCallback_;
  platform::media::MediaTime segmentInterval_;
  std::int64_t segmentCount_ = 0;
  std::unique_ptr<MediaPlaylistWriter> playlistWriter_;
  bool listingStopped_ = false;  // a segment or the playlist could not be written
  std::vector<std::filesystem::path> writtenSegments_;  // at their final names
  std::function<void()> playlistPublished_;
};

}  // namespace strovel
