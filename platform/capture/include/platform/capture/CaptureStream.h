// CaptureStream: frames of one display, or a rectangle of it, at a minimum frame interval.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <platform/capture/Displays.h>
#include <platform/capture/ScreenRect.h>
#include <platform/concurrency/SerialQueue.h>
#include <platform/media/MediaTime.h>
#include <platform/media/SampleBuffer.h>

namespace platform::capture {

// What the server did to the screen since the previous frame.
enum class FrameStatus {
  complete = 0,  // the captured area changed: the frame carries a new image
  idle = 1,      // nothing changed: no image
  blank = 2,
  suspended = 3,
  started = 4,
  stopped = 5,
};

// Which windows of the display are captured.
struct ContentFilter {
  enum class Kind { wholeDisplay = 1, includingWindows, excludingWindows, singleWindow };
  Kind kind = Kind::wholeDisplay;
  // includingWindows: only these (and nothing of the desktop) are captured; excludingWindows:
  // these are left out, with what lies below them showing instead; singleWindow: the one window
  // named here, wherever it is and whatever lies above it (the display and source rectangle are
  // not used): at its own size from the frame's top-left corner when it fits, else scaled down
  // to fit keeping its aspect ratio; idle samples while it is unmapped or gone.
  std::vector<std::uint32_t> windowIds;
};

struct StreamConfiguration {
  DisplayInfo display;
  // Display-local points, origin at the display's top-left corner; absent: the whole display.
  std::optional<ScreenRect> sourceRect;
  int width = 0;  // pixels of the delivered frames
  int height = 0;
  platform::media::MediaTime minimumFrameInterval;
  int queueDepth = 8;  // frames handed on and not yet released; more are dropped
  bool showsCursor = false;
  ContentFilter filter;
};

struct CapturedSample {
  // A BGRA image of the configured size for a complete frame; nullptr for other statuses. Its
  // presentation time is on the host clock (CLOCK_MONOTONIC).
  std::optional<platform::media::SampleBuffer> sampleBuffer;
  FrameStatus status = FrameStatus::complete;
  ScreenRect contentRect;   // where the content lies in the frame, points
  double contentScale = 1;  // how the content was scaled to fit the frame (1: not scaled)
  double scaleFactor = 1;   // pixels per point of the display
};

// Where a recorded window lies (root pixels) and the size its content takes in a frame of
// another size: its own size when it fits, else scaled down by `scale` keeping its aspect.
struct WindowPlacement {
  int x = 0, y = 0, width = 0, height = 0;
  int contentWidth = 0, contentHeight = 0;
  double scale = 1;
  friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};
// REQUIRES: all sizes >= 1.
WindowPlacement fitWindow(int x, int y, int width, int height, int frameWidth, int frameHeight);

// Threads: start() and stop() from any thread, not from the handlers. Samples arrive on the
// given queue, one at a time; the stop handler on the stream's capture thread.
//
//   auto stream = CaptureStream::make(config, queue);
//   stream->setSampleHandler([](const CapturedSample& s) { ... });
//   stream->start();
//   ...
//   stream->stop();
class CaptureStream {
 public:
  using SampleHandler = std::function<void(const CapturedSample&)>;
  // Called once when the stream stops by itself (the server went away), with the reason.
  using StopHandler = std::function<void(std::exception_ptr)>;

  virtual ~CaptureStream() = default;
  virtual void setSampleHandler(SampleHandler handler) = 0;
  virtual void setStopHandler(StopHandler handler) = 0;
  // Connects and starts capturing; throws CaptureError (nothing keeps running then).
  virtual void start() = 0;
  // Stops capturing and waits for the capture thread; throws CaptureError alreadyStopped when
  // the stream is not running.
  virtual void stop() = 0;
  // Frames not captured because `queueDepth` frames were still being handled.
  virtual std::int64_t droppedFrames() const = 0;

  // A stream on the X server of $DISPLAY. Throws CaptureError badConfiguration.
  static std::unique_ptr<CaptureStream> make(StreamConfiguration configuration,
                                             std::shared_ptr<concurrency::SerialQueue> queue);
};

}  // namespace platform::capture
