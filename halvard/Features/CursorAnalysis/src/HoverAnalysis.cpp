/*
 * Turns a session's mouse path into movement spans, decodes the screen video around each span and
 * passes the frames to the hover detector with a short history of earlier ones. Every span gets
 * its own reader and history, while frame buffers circulate through a pool shared by all spans.
 * Frames before a span's start only fill the history and are never tested.
 */
#include "halvard/cursor_analysis/HoverAnalysis.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>

#include <halvard/media/VideoFile.h>
#include <halvard/media/VideoFrameReader.h>
#include <platform/concurrency/CancellationError.h>

namespace halvard::cursor_analysis {

namespace {

using Frame = std::unique_ptr<media::YCbCrFrame>;

// Cancels the span's reader on every way out.
struct CancelOnExit {
  media::VideoFrameReader& reader;
  // Declared after the reader in the loop, so it is destroyed first and the reference is still
  // valid here.
  ~CancelOnExit() { reader.cancel(); }
};

}  // namespace

std::vector<HoverDetector::Change> HoverAnalysis::analyze(
    const recordings::RecordingSession& session, const std::function<void(double)>& onProgress,
    const std::function<bool()>& isCancelled) const {
  std::vector<HoverDetector::Change> changes;
  if (!session.screen()) return changes;
  const CursorPath path(session.mouseMoves(), session.mouseClicks());
  const auto& screen = *session.screen();
  const auto video = media::VideoFile::open(screen.url());
  const platform::media::Size videoSize = video->pixelSize();
  const double pointsPerPixel = screen.geometry().pointsPerPixel(0);
  const HoverDetector::Settings& settings = detector.settings();
  const auto spans = path.movementSpans(movementJoinGapMs, settings.movementWindowMs);
  double totalMs = 0;
  for (const auto& span : spans) totalMs += span.endMs - span.startMs;
  // Keeps the progress divisions finite when the spans have no length, as with a single move and a
  // movement window of 0.
  totalMs = std::max(totalMs, 1.0);
  if (spans.empty()) return changes;

  // Frames are decoded at one pixel per point at most and never enlarged: 0.5 points per pixel
  // gives scale 0.5 and 1 frame pixel per point, while 2 points per pixel gives scale 1 and 0.5.
  const double scale = std::min(pointsPerPixel, 1.0);
  const double framePixelsPerPoint = scale / pointsPerPixel;
  const double historyMs = settings.settledForMs + settings.referenceLagMs;
  std::vector<Frame> pool;
  double doneMs = 0;
  for (const auto& span : spans) {
    media::VideoFrameReader reader(video, span.startMs - historyMs - kLeadInMs, span.endMs,
                                   videoSize.width * scale, videoSize.height * scale);
    CancelOnExit cancelOnExit{reader};
    std::deque<Frame> history;
    double lastChangeMs = -std::numeric_limits<double>::infinity();
    if (isCancelled()) throw platform::concurrency::CancellationError();
    for (;;) {
      Frame frame;
      if (!pool.empty()) {
        frame = std::move(pool.back());
        pool.pop_back();
      } else {
        frame = std::make_unique<media::YCbCrFrame>(reader.frameWidth(), reader.frameHeight());
      }
      if (!reader.readNextFrame(*frame)) {
        pool.push_back(std::move(frame));
        break;
      }
      const double t = frame->timeMs();
      // After a change, testing pauses for the reference lag. With a lag of 120 and a change at
      // 1000, a frame at 1100 would be compared with one from 980 or earlier and report the same
      // highlight again.
      if (t >= span.startMs && t - lastChangeMs >= settings.referenceLagMs) {
        if (auto pointer = path.position(t)) {
          if (auto pixel =
                  screen.geometry().pixel(*pointer, t, {videoSize.width, videoSize.height})) {
            HoverDetector::History earlier;
            // Borrowed pointers: the history keeps ownership and is not altered until the detector
            // has returned.
            for (const auto& f : history) earlier.push_back(f.get());
            // The geometry answers in full video pixels, so the point is scaled to the decoded
            // frame.
            const geometry::Point cursorPx{pixel->x * scale, pixel->y * scale};
            if (auto change =
                    detector.change(*frame, earlier, cursorPx, framePixelsPerPoint, path)) {
              changes.push_back(*change);
              lastChangeMs = t;
            }
          }
        }
      }
      if (t >= span.startMs) {
        onProgress((doneMs + std::min(span.endMs, t) - span.startMs) / totalMs);
      }
      history.push_back(std::move(frame));
      // Keeps one frame at or before t - historyMs, which the detector needs as its settled frame.
      // At t = 1000 with 270 ms of history, frames at 690, 720 and 760 lose only 690, because 720
      // is the newest one not after 730.
      while (history.size() >= 2 && history[1]->timeMs() <= t - historyMs) {
        pool.push_back(std::move(history.front()));
        history.pop_front();
      }
      if (isCancelled()) throw platform::concurrency::CancellationError();
    }
    for (auto& f : history) pool.push_back(std::move(f));
    doneMs += span.endMs - span.startMs;
    // Counts the whole span as done even if the video ended before it.
    onProgress(doneMs / totalMs);
  }
  // Callers are promised ascending times; equal times keep the order in which they were found.
  std::stable_sort(changes.begin(), changes.end(),
                   [](const auto& a, const auto& b) { return a.timeMs < b.timeMs; });
  return changes;
}

}  // namespace halvard::cursor_analysis
