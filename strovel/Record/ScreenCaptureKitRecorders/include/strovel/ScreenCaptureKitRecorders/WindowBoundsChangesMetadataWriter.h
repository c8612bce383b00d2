// WindowBoundsChangesMetadataWriter: the side file "<session id>-changes.json" of one window
// session: an item each time the window's bounds, its content rectangle in the frame or the
// recording scale change, stamped with the first written frame that showed the change.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <platform/capture/ShareableContent.h>
#include <platform/log/Logger.h>
#include <strovel/Output/WindowRecordingChange.h>
#include <strovel/Session/SessionMetadataWriter.h>
#include <strovel/Utilities/JSONArrayFile.h>

namespace strovel {

// Threads: append() from the session writer's sample path, one sample at a time; finish() from
// any thread. Items go to the file from a writer loop of their own ("WindowBoundsChanges"), so
// append() never waits for the disk.
class WindowBoundsChangesMetadataWriter : public SessionMetadataWriter {
 public:
  // Opens "<id>-changes.json" in `outputDirectory` and starts the writer loop. Throws what
  // the file's writer throws. `windows` looks the window up for every sample; none: the X
  // server's. `openFile` opens the file; none: strovel's StreamingJSONWriter (an empty JSON
  // array at once, committed every 0.5 s).
  WindowBoundsChangesMetadataWriter(const std::string& id, std::uint32_t windowID,
                                    const std::filesystem::path& outputDirectory,
                                    const platform::log::Logger& logger,
                                    std::shared_ptr<platform::capture::WindowLookup> windows = {},
                                    JSONArrayFileOpener openFile = {});
  ~WindowBoundsChangesMetadataWriter() override;

  std::optional<std::filesystem::path> outputURL() const override { return outputURL_; }
  // Never throws for a sample it cannot use or a window it cannot find (it logs); throws
  // StrovelError internalError "Lost reference to continuation." after finish().
  void append(const platform::media::SampleBuffer& sampleBuffer) override;
  // Writes what is queued and closes the file; throws the loop's write or close error (and
  // again on a later call), or "Lost reference to continuation." after a successful finish.
  void finish() override;

 private:
  void writerLoop();

  std::filesystem::path outputURL_;
  std::unique_ptr<JSONArrayFile> jsonWriter_;
  platform::log::Logger logger_;
  const std::string loggerSource_;
  const std::uint32_t windowID_;
  std::shared_ptr<platform::capture::WindowLookup> windows_;
  std::optional<metadata::WindowRecordingChange> lastMetadata_;  // append() only
  bool didLogAppendError_ = false;                               // append() only

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<metadata::WindowRecordingChange> queue_;  // guarded by mutex_
  bool ended_ = false;                                 // guarded by mutex_: no more items
  bool finished_ = false;                              // guarded by mutex_: finish() succeeded
  bool loopDone_ = false;                              // guarded by mutex_
  std::exception_ptr loopError_;                       // guarded by mutex_
  std::thread writerLoop_;
};

}  // namespace strovel
