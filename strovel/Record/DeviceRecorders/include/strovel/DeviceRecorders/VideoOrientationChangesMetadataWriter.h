// VideoOrientationChangesMetadataWriter: the side file "<session id>-changes.json" of a video
// session, listing when the written frames switch between as captured and turned, and which
// way the device was turned.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <platform/concurrency/AsyncStream.h>
#include <platform/concurrency/Task.h>
#include <platform/log/Logger.h>
#include <platform/media/SampleBuffer.h>
#include <strovel/Output/VideoOrientationChange.h>
#include <strovel/Session/AssetWriterSettings.h>
#include <strovel/Session/SessionMetadataWriter.h>
#include <strovel/Utilities/StreamingJSONWriter.h>

namespace strovel {

// append() only compares the turned mark with the previous sample's and queues a flip; a
// writer task of its own compares the two images (RotationDetection) and writes the item, so
// the sample path does no image or file work. The file is a complete JSON array after every
// commit (every 0.5 s) and after finish().
//
// Threads: append() from one thread at a time (the session writer's sample path); finish()
// once, from any thread.
class VideoOrientationChangesMetadataWriter : public SessionMetadataWriter {
 public:
  struct Change {
    std::shared_ptr<const platform::media::PixelBuffer> oldImageBuffer;  // may be null
    std::shared_ptr<const platform::media::PixelBuffer> newImageBuffer;
    std::optional<bool> oldIsRotated;
    bool newIsRotated = false;
    platform::media::MediaTime presentationTimeStamp;  // uptime clock
  };

  // Another JSON array file for the items: `write` appends one, `close` completes the file.
  // Both are called from the writer task only.
  struct ChangesFile {
    std::function<void(const metadata::VideoOrientationChange&)> write;
    std::function<void()> close;
  };
  // Opens the file at the given path; throws when it cannot.
  using OpenChangesFile = std::function<ChangesFile(const std::filesystem::path&)>;

  // Throws StrovelError internalError "VideoOrientationChangesMetadataWriter only works with
  // mediaType video", the id check's error, or the JSON writer's error. Without `openFile` the
  // items go to a StreamingJSONWriter committed every 0.5 s.
  VideoOrientationChangesMetadataWriter(const std::string& id,
                                        const std::filesystem::path& outputDirectory,
                                        const AssetWriterSettings& assetWriterSettings,
                                        const platform::log::Logger& logger,
                                        const OpenChangesFile& openFile = {});
  ~VideoOrientationChangesMetadataWriter() override;

  std::optional<std::filesystem::path> outputURL() const override { return outputURL_; }
  void append(const platform::media::SampleBuffer& sampleBuffer) override;
  void finish() override;

  // The image a change compares: the one the sample was captured as, before any turn.
  static std::shared_ptr<const platform::media::PixelBuffer> capturedImage(
      const platform::media::SampleBuffer& sample);
  static bool isRotated(const platform::media::SampleBuffer& sample);
  // instant without an old image, else the direction RotationDetection finds.
  static metadata::VideoOrientationChange::Animation animation(const Change& change);

 private:
  void writerLoop(platform::concurrency::AsyncStream<Change> changes);

  std::filesystem::path outputURL_;
  std::unique_ptr<StreamingJSONWriter> jsonWriter_;  // when no other file was opened
  ChangesFile otherFile_;
  platform::log::Logger logger_;
  std::optional<platform::media::SampleBuffer> lastSampleBuffer_;  // the sample path's
  bool didLogAppendError_ = false;                                 // the sample path's
  std::mutex mutex_;
  std::optional<platform::concurrency::AsyncStream<Change>> continuation_;  // guarded by mutex_
  std::optional<platform::concurrency::Task<void>> writerLoop_;             // guarded by mutex_
};

}  // namespace strovel
