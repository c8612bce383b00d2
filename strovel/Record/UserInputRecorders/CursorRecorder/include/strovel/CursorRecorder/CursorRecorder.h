// CursorRecorder: the recorder of an input channel that samples the cursor shown at the refresh
// rate of the display under the mouse, keeps the channel's cursor timeline, and writes every
// distinct cursor once ("cursors/<id>.png" and an item of "cursors.json").
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <platform/capture/Displays.h>
#include <platform/concurrency/Observation.h>
#include <platform/concurrency/SerialQueue.h>
#include <platform/input/CursorSource.h>
#include <platform/input/DisplayLink.h>
#include <platform/log/Logger.h>
#include <strovel/Conductor/Recorder.h>
#include <strovel/Configuration/Cursor.h>
#include <strovel/CursorRecorder/CursorTimeline.h>
#include <strovel/Utilities/ReservedFile.h>
#include <strovel/Utilities/StreamingJSONWriter.h>

namespace strovel {

// One item of "cursors.json".
struct CursorOutput {
  std::string id;
  bool systemCursor = false;
  Size standardSize;
  Point hotSpot;
};
void encode(platform::json::Encoder& encoder, const CursorOutput& value);

// The ids of the displays whose bounds contain `location` (global coordinates), possibly none.
// Throws what the display source throws.
std::vector<std::uint32_t> getActiveDisplays(platform::capture::DisplaySource& displays,
                                             Point location);

// Lets the first error of each key through, then at most one per `rateLimit` seconds, counted
// from the last one let through.
class ThrottledErrorLog {
 public:
  explicit ThrottledErrorLog(double rateLimit) : rateLimit_(rateLimit) {}
  bool shouldLog(const std::string& key, double time);

 private:
  double rateLimit_;
  std::map<std::string, double> lastLogged_;
};

// What the builds do differently. strovel's: every system cursor (public and further names),
// preloading keeps the first of two equal cursors, and each distinct cursor is written as soon
// as it is met. The older build's: the 18 public names looked up afresh at set-up, preloading
// lets the later cursor replace the earlier, and nothing is written before clean-up, which
// writes "cursors.json" (compact, keys in encoding order, whole or not at all) and every image,
// then throws the first error kept ("cursors.json"'s before an image's). The disk room those
// files need is taken as the cursors are met (at set-up, then as each new one is sampled), so
// that a disk that fills up while recording still takes them at clean-up.
struct CursorRecorderPolicy {
  std::function<std::vector<Cursor>()> systemCursors;  // empty: Cursor::allSystemCursors()
  bool preloadReplaces = false;
  bool writesAtCleanup = false;
};

// Threads: the conductor's calls from its tasks; sampling on the display link's thread; images
// and items on the queue "CursorWriterQueue".
class CursorRecorder final : public Recorder, public std::enable_shared_from_this<CursorRecorder> {
 public:
  // Where the samples come from; each part defaults to the X server of $DISPLAY.
  struct Backend {
    std::shared_ptr<platform::capture::DisplaySource> displays;
    std::function<std::unique_ptr<platform::input::CursorSource>()> connectCursorSource;
    // Calls its argument whenever the display list may have changed, until the observation
    // ends; the samples then read the list again only after a call. Without it the samples
    // read the list each time, unless `displays` is the X server's too: then its RandR
    // notifications.
    std::function<platform::concurrency::Observation(std::function<void()>)> observeDisplays;
  };

  using Policy = CursorRecorderPolicy;

  // Throws StrovelError: invalid configuration when "cursors.json" or "cursors" exists already,
  // internal errors when the displays or the cursor cannot be read.
  static std::shared_ptr<CursorRecorder> make(std::string id, configuration::Cursor configuration,
                                              const std::filesystem::path& outputDirectory,
                                              const platform::log::Logger& logger,
                                              Backend backend = {}, Policy policy = {});
  ~CursorRecorder() override;

  const std::shared_ptr<CursorTimeline>& timeline() const { return timeline_; }

  const std::string& id() const override { return id_; }
  std::string_view typeName() const override { return "CursorRecorder"; }
  void setup() override;
  // strovel's lists its entry at once: "cursors.json" and the images folder are there, whole,
  // from set-up on, and the input files name the cursors in them. The older build's files
  // appear only at clean-up: it lists nothing before.
  void prepare(std::shared_ptr<Session>, UpdateMetadata updateMetadata) override;
  void sessionEndedInvokeMetadataUpdate() override {}
  Metadata::RecorderOutput cleanup() override;

  static constexpr double kErrorRateLimit = 10;

 private:
  CursorRecorder(std::string id, configuration::Cursor configuration,
                 const std::filesystem::path& outputDirectory, const platform::log::Logger& logger,
                 Backend backend, Policy policy);

  // Starts the display link (the end of set-up).
  void startSampling();
  // One refresh; answers the refresh rate for the next ones.
  double sample();
  void throttledError(const std::string& key, const std::string& message,
                      platform::log::Metadata metadata, double time);
  // The cursor's image as PNG; empty (and logged) when it cannot be made.
  std::vector<std::uint8_t> cursorPng(const Cursor& cursor);
  // Writes "cursors/<id>.png" whole (or not at all), into its room when it has one; false when
  // the image cannot be made, throws std::system_error when it cannot be written.
  bool writeCursorImage(const Cursor& cursor);
  // REQUIRES: on cursorWriterQueue_.
  void writeCursor(const Cursor& cursor);
  // The older build's room for the files of its clean-up: every cursor's image and
  // "cursors.json" as the timeline's cursors need them now. A room the disk cannot give is
  // logged; clean-up then writes without it. REQUIRES: on cursorWriterQueue_.
  void takeRoomForCleanup();
  // The older build's clean-up writes; throws the first error kept.
  void writeAllAtCleanup();

  std::string id_;
  Policy policy_;
  std::shared_ptr<CursorTimeline> timeline_;
  configuration::Cursor configuration_;
  platform::log::Logger logger_;
  Backend backend_;
  std::unique_ptr<platform::input::CursorSource> cursorSource_;
  std::vector<platform::capture::DisplayInfo> displays_;  // the link's thread's: read last
  // Whether the display list must be read again at the next sample.
  std::atomic<bool> displaysChanged_{true};
  std::uint32_t displayId_ = 0;    // the display the link follows; the link's thread's
  std::int64_t refreshRate_ = -1;  // the link's thread's
  ThrottledErrorLog throttle_{kErrorRateLimit};  // the link's thread's
  std::filesystem::path cursorsInfoFile_;
  std::filesystem::path cursorImagesFolder_;
  std::unique_ptr<StreamingJSONWriter> cursorsInfoWriter_;
  // The older build's rooms, by file; cursorWriterQueue_'s until clean-up drains it.
  std::unique_ptr<ReservedFile> cursorsInfoRoom_;
  std::map<std::string, std::unique_ptr<ReservedFile>> cursorImageRooms_;
  std::unique_ptr<platform::concurrency::SerialQueue> cursorWriterQueue_;
  platform::input::DisplayLink displayLink_;
  // The display changes' observation, ended before the link (it only marks the list stale).
  platform::concurrency::Observation displayChanges_;
};

}  // namespace strovel
