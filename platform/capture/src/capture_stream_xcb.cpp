// Capture streams on an X server: the screen is read through MIT-SHM (GetImage when the server
// lacks it); XDamage tells whether anything changed since the last frame; window filters are
// composed from the windows' own contents, which the Composite extension keeps off-screen.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include <platform/capture/CaptureError.h>
#include <platform/capture/CaptureStream.h>
#include <platform/concurrency/ThreadName.h>
#include <platform/media/PixelBuffer.h>

#include "ShmFramePool.h"
#include "XcbConnection.h"

namespace platform::capture {
namespace {

using media::MediaTime;
using media::PixelBuffer;
using media::PixelFormat;

// Frames lent out at once before captures go into fresh buffers instead: the frames in
// flight, the one a repeater holds and those in the encoder's queue.
constexpr std::size_t kLentFrames = 12;

std::int64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// A shared memory segment attached to the server; removed with the object.
class ShmSegment {
 public:
  ShmSegment(xcb_connection_t* c, std::size_t size) : connection_(c) {
    id_ = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id_ < 0) return;
    void* address = shmat(id_, nullptr, 0);
    shmctl(id_, IPC_RMID, nullptr);  // goes away once both sides detach
    if (address == reinterpret_cast<void*>(-1)) return;
    data_ = static_cast<std::uint8_t*>(address);
    segment_ = xcb_generate_id(c);
    Reply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_shm_attach_checked(c, segment_, std::uint32_t(id_), 0)));
    if (error) {
      shmdt(data_);
      data_ = nullptr;
    }
  }
  ~ShmSegment() {
    if (!data_) return;
    xcb_shm_detach(connection_, segment_);
    xcb_flush(connection_);
    shmdt(data_);
  }
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;

  bool ok() const { return data_ != nullptr; }
  xcb_shm_seg_t segment() const { return segment_; }
  const std::uint8_t* data() const { return data_; }

 private:
  xcb_connection_t* connection_;
  int id_ = -1;
  std::uint8_t* data_ = nullptr;
  xcb_shm_seg_t segment_ = 0;
};

// What the capture thread and the queued deliveries share; outlives the stream object while a
// delivery is queued.
struct Shared {
  std::mutex mutex;
  CaptureStream::SampleHandler sampleHandler;  // guarded by mutex
  CaptureStream::StopHandler stopHandler;      // guarded by mutex
  std::atomic<int> inFlight = 0;
  std::atomic<std::int64_t> dropped = 0;
};

struct Area {
  int x = 0, y = 0, width = 0, height = 0;  // root window pixels
};

class XcbCaptureStream : public CaptureStream {
 public:
  XcbCaptureStream(StreamConfiguration configuration,
                   std::shared_ptr<concurrency::SerialQueue> queue)
      : configuration_(std::move(configuration)), queue_(std::move(queue)) {
    const auto& c = configuration_;
    windowMode_ = c.filter.kind == ContentFilter::Kind::singleWindow;
    if (windowMode_ && c.filter.windowIds.size() != 1) {
      throw CaptureError(CaptureError::Code::badConfiguration,
                         "a single-window stream names exactly one window");
    }
    ScreenRect local = windowMode_ ? ScreenRect{0, 0, double(c.width), double(c.height)}
                                   : c.sourceRect.value_or(ScreenRect{0, 0, c.display.bounds.width,
                                                                      c.display.bounds.height});
    area_.x = int(c.display.bounds.x + local.x);
    area_.y = int(c.display.bounds.y + local.y);
    area_.width = int(local.width);
    area_.height = int(local.height);
    if (area_.width < 1 || area_.height < 1 || c.width < 1 || c.height < 1 || c.width > 16384 ||
        c.height > 16384 || area_.width > 16384 || area_.height > 16384 ||
        !c.minimumFrameInterval.isNumeric() || c.minimumFrameInterval.seconds() <= 0 ||
        c.queueDepth < 1) {
      throw CaptureError(CaptureError::Code::badConfiguration,
                         "stream configuration of " + local.description() + " to " +
                             std::to_string(c.width) + "x" + std::to_string(c.height) +
                             " cannot be captured");
    }
  }

  ~XcbCaptureStream() override {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }

  void setSampleHandler(SampleHandler handler) override {
    std::lock_guard lock(shared_->mutex);
    shared_->sampleHandler = std::move(handler);
  }
  void setStopHandler(StopHandler handler) override {
    std::lock_guard lock(shared_->mutex);
    shared_->stopHandler = std::move(handler);
  }
  std::int64_t droppedFrames() const override { return shared_->dropped.load(); }

  void start() override {
    std::lock_guard lock(controlMutex_);
    if (thread_.joinable()) return;
    // Everything is prepared here, so that a failure leaves nothing running.
    auto x = std::make_unique<XcbConnection>();
    xcb_connection_t* c = x->get();
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
    if (!damage || !damage->present) {
      throw CaptureError(CaptureError::Code::missingExtension, "the X server lacks DAMAGE");
    }
    Reply<xcb_damage_query_version_reply_t> version(
        xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    if (!version) throw CaptureError(CaptureError::Code::missingExtension, "DAMAGE 1.1");
    const bool filtered = configuration_.filter.kind != ContentFilter::Kind::wholeDisplay;
    if (filtered) {
      const xcb_query_extension_reply_t* composite = xcb_get_extension_data(c, &xcb_composite_id);
      if (!composite || !composite->present) {
        throw CaptureError(CaptureError::Code::missingExtension,
                           "the X server lacks Composite, which window filters need");
      }
      Reply<xcb_composite_query_version_reply_t> cv(
          xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
      xcb_composite_redirect_subwindows(c, x->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    }
    xcb_damage_damage_t damageId = xcb_generate_id(c);
    // A window's own damage (reported whether or not it is covered); a window that is gone
    // now gives an error event that the capture loop skips.
    xcb_damage_create(c, damageId, windowMode_ ? configuration_.filter.windowIds[0] : x->root(),
                      XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    std::unique_ptr<ShmSegment> shm;
    const xcb_query_extension_reply_t* shmExt = xcb_get_extension_data(c, &xcb_shm_id);
    hasShm_ = shmExt && shmExt->present;
    if (hasShm_ && !windowMode_) {
      shm = std::make_unique<ShmSegment>(c, std::size_t(area_.width) * area_.height * 4);
      if (!shm->ok()) shm.reset();
    }
    xcb_flush(c);
    if (x->hasError()) throw CaptureError(CaptureError::Code::connectionLost, "during set-up");
    const std::uint8_t damageEvent = damage->first_event + XCB_DAMAGE_NOTIFY;
    thread_ = std::jthread([this, x = std::move(x), shm = std::move(shm), damageId, damageEvent,
                            shared = shared_](std::stop_token stop) mutable {
      run(stop, *x, shm.get(), damageId, damageEvent, shared);
    });
  }

  void stop() override {
    std::lock_guard lock(controlMutex_);
    if (!thread_.joinable()) {
      throw CaptureError(CaptureError::Code::alreadyStopped, "the stream is not running");
    }
    thread_.request_stop();
    thread_.join();
    thread_ = std::jthread();
  }

 private:
  void run(std::stop_token stop, XcbConnection& x, ShmSegment* shm, xcb_damage_damage_t damage,
           std::uint8_t damageEvent, std::shared_ptr<Shared> shared) {
    concurrency::setCurrentThreadName("CaptureStream");
    // The window's segment is attached through this run's connection: it goes before it does.
    struct ReleaseWindowShm {
      XcbCaptureStream* stream;
      ~ReleaseWindowShm() { stream->windowShm_.reset(); }
    } releaseWindowShm{this};
    xcb_connection_t* c = x.get();
    // The whole display at its own size, or a window, in frames whose rows need no padding to
    // the buffers' usual 64 bytes: the server writes each frame straight into the buffer that
    // goes out (a window that fills the frame exactly; one of another size is copied into it).
    std::optional<detail::ShmFramePool> frames;
    const bool rowsFit = (std::size_t(configuration_.width) * 4) % 64 == 0;
    if (shm && configuration_.filter.kind == ContentFilter::Kind::wholeDisplay &&
        configuration_.width == area_.width && configuration_.height == area_.height && rowsFit) {
      frames.emplace(c, area_.width, area_.height, kLentFrames);
    } else if (windowMode_ && hasShm_ && rowsFit) {
      frames.emplace(c, configuration_.width, configuration_.height, kLentFrames);
    }
    const std::int64_t intervalNs = std::max<std::int64_t>(
        1, std::llround(configuration_.minimumFrameInterval.seconds() * 1e9));
    std::int64_t next = monotonicNs();
    bool damaged = true;  // the first frame is always complete
    std::mutex sleepMutex;
    std::condition_variable_any sleeper;
    while (!stop.stop_requested()) {
      {
        std::unique_lock lock(sleepMutex);
        std::int64_t wait = next - monotonicNs();
        if (wait > 0) {
          sleeper.wait_for(lock, stop, std::chrono::nanoseconds(wait), [] { return false; });
        }
      }
      if (stop.stop_requested()) break;
      const std::int64_t now = monotonicNs();
      next = std::max(next + intervalNs, now);
      auto takeEvents = [&] {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
          if ((event->response_type & 0x7f) == damageEvent) damaged = true;
          std::free(event);
        }
      };
      takeEvents();
      if (x.hasError()) {
        reportStop(shared, CaptureError(CaptureError::Code::connectionLost,
                                        "the X server connection was lost"));
        return;
      }
      if (shared->inFlight.load() >= configuration_.queueDepth) {
        ++shared->dropped;
        continue;
      }
      CapturedSample sample;
      sample.contentRect = {0, 0, double(area_.width), double(area_.height)};
      sample.contentScale = double(configuration_.width) / double(area_.width);
      sample.scaleFactor = 1;
      std::optional<WindowPlacement> placement;
      std::shared_ptr<PixelBuffer> early;  // the window read with its placement, when kept
      if (windowMode_) {
        const PlacementCookies asked = askPlacement(x);
        // A changed window is read in the same round trip as its placement, at the place and
        // size it had, and the picture kept when they are still the same.
        std::optional<EarlyRead> read;
        if (damaged && lastPlacement_) read = askWindowImage(x, *lastPlacement_, frames, damage);
        placement = receivePlacement(x, asked);
        // What the server had drawn by the time it answered has been reported before the answer:
        // a busy server that was slow to report a change does not make it wait for the next tick.
        // (Not after an early read: what it reports may have come after the damage was cleared.)
        if (!read) takeEvents();
        if (read) {
          early = receiveWindowImage(x, *read);
          if (!placement || !(*placement == read->placement)) {
            early.reset();
          } else if (!early) {
            // Refused where it still is (reaching past the screen's edge, say): as readWindowShm.
            shmRefusedAt_ = placement;
          }
        }
        if (!placement) {  // unmapped or gone: nothing to show, and the last picture stays
          damaged = true;  // a window that comes back is shown at once
          sample.status = FrameStatus::idle;
          deliver(shared, std::move(sample));
          continue;
        }
        if (!lastPlacement_ || !(*lastPlacement_ == *placement)) damaged = true;
        lastPlacement_ = placement;
        sample.contentRect = {0, 0, double(placement->contentWidth),
                              double(placement->contentHeight)};
        sample.contentScale = placement->scale;
      }
      if (damaged) {
        damaged = false;
        std::shared_ptr<PixelBuffer> image = std::move(early);
        if (!image) {
          xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE);
          image = placement ? grabWindow(x, *placement, frames) : grab(x, shm, frames);
        }
        if (!image) {
          if (x.hasError()) continue;  // reported on the next turn
          damaged = true;              // try again next time
          continue;
        }
        sample.status = FrameStatus::complete;
        sample.sampleBuffer = media::SampleBuffer::image(
            std::move(image), MediaTime(now, 1'000'000'000), MediaTime(intervalNs, 1'000'000'000));
      } else {
        xcb_flush(c);
        sample.status = FrameStatus::idle;
      }
      deliver(shared, std::move(sample));
    }
  }

  void deliver(const std::shared_ptr<Shared>& shared, CapturedSample sample) {
    ++shared->inFlight;
    queue_->async([shared, sample = std::move(sample)] {
      SampleHandler handler;
      {
        std::lock_guard lock(shared->mutex);
        handler = shared->sampleHandler;
      }
      if (handler) handler(sample);
      --shared->inFlight;
    });
  }

  // The requests for the recorded window's placement, sent and not yet answered.
  struct PlacementCookies {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
  };
  PlacementCookies askPlacement(XcbConnection& x) {
    xcb_connection_t* c = x.get();
    const xcb_window_t window = configuration_.filter.windowIds[0];
    return {xcb_get_window_attributes(c, window), xcb_get_geometry(c, window),
            xcb_translate_coordinates(c, window, x.root(), 0, 0)};
  }

  // A read of the whole window into a lent frame, asked for at `placement`.
  struct EarlyRead {
    WindowPlacement placement;
    detail::ShmFramePool::Frame frame;
    xcb_shm_get_image_cookie_t cookie;
  };
  // Asks for the window at `placement` when it fills the frame and a frame is free to be written
  // by the server, after clearing the damage seen so far.
  std::optional<EarlyRead> askWindowImage(XcbConnection& x, const WindowPlacement& placement,
                                          std::optional<detail::ShmFramePool>& frames,
                                          xcb_damage_damage_t damage) {
    if (!frames || !hasShm_ || (shmRefusedAt_ && *shmRefusedAt_ == placement) ||
        placement.width != configuration_.width || placement.height != configuration_.height) {
      return std::nullopt;
    }
    std::optional<detail::ShmFramePool::Frame> lent = frames->lend();
    if (!lent) return std::nullopt;
    xcb_connection_t* c = x.get();
    xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE);
    const auto cookie = xcb_shm_get_image(
        c, configuration_.filter.windowIds[0], 0, 0, std::uint16_t(placement.width),
        std::uint16_t(placement.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, lent->segment, 0);
    return EarlyRead{placement, std::move(*lent), cookie};
  }
  // The frame the early read filled; nullptr when the server refused it.
  std::shared_ptr<PixelBuffer> receiveWindowImage(XcbConnection& x, EarlyRead& read) {
    Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(x.get(), read.cookie, nullptr));
    if (!reply) return nullptr;
    return std::move(read.frame.buffer);
  }

  // Where the recorded window is and how its content fits into the frame; none while it is not
  // viewable or no longer exists.
  std::optional<WindowPlacement> receivePlacement(XcbConnection& x, const PlacementCookies& asked) {
    xcb_connection_t* c = x.get();
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, asked.attributes, nullptr));
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, asked.geometry, nullptr));
    Reply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(c, asked.origin, nullptr));
    if (!attributes || !geometry || !origin) return std::nullopt;
    if (attributes->map_state != XCB_MAP_STATE_VIEWABLE) return std::nullopt;
    if (geometry->width < 1 || geometry->height < 1) return std::nullopt;
    return fitWindow(origin->dst_x, origin->dst_y, geometry->width, geometry->height,
                     configuration_.width, configuration_.height);
  }

  // The window's own content (Composite keeps it whatever lies above), placed at the frame's
  // top-left corner on black; in a lent frame while one is free.
  std::shared_ptr<PixelBuffer> grabWindow(XcbConnection& x, const WindowPlacement& placement,
                                          std::optional<detail::ShmFramePool>& frames) {
    std::optional<detail::ShmFramePool::Frame> lent;
    if (frames) lent = frames->lend();
    // A window of the frame's own size goes out as the server wrote it.
    if (lent && placement.width == configuration_.width &&
        placement.height == configuration_.height && readWindowShm(x, placement, lent->segment)) {
      return std::move(lent->buffer);
    }
    const std::size_t sourceStride = std::size_t(placement.width) * 4;
    const std::uint8_t* source = readWindow(x, placement);
    if (!source) return nullptr;
    std::shared_ptr<PixelBuffer> image =
        lent ? std::move(lent->buffer)
             : std::make_shared<PixelBuffer>(PixelFormat::bgra32, configuration_.width,
                                             configuration_.height);
    const int stride = image->bytesPerRow(0);
    std::uint8_t* out = image->baseAddress(0);
    // Black where the content does not reach.
    for (int y = 0; y < configuration_.height; ++y) {
      const std::size_t from = y < placement.contentHeight ? placement.contentWidth * 4u : 0;
      std::memset(out + std::size_t(y) * stride + from, 0, std::size_t(stride) - from);
    }
    if (placement.contentWidth == placement.width && placement.contentHeight == placement.height) {
      for (int y = 0; y < placement.height; ++y) {
        std::memcpy(out + std::size_t(y) * stride, source + y * sourceStride, sourceStride);
      }
    } else {  // nearest neighbour
      for (int y = 0; y < placement.contentHeight; ++y) {
        const auto sy = std::int64_t(y) * placement.height / placement.contentHeight;
        auto* row = reinterpret_cast<std::uint32_t*>(out + std::size_t(y) * stride);
        auto* sourceRow = reinterpret_cast<const std::uint32_t*>(source + sy * sourceStride);
        for (int xo = 0; xo < placement.contentWidth; ++xo) {
          row[xo] = sourceRow[std::int64_t(xo) * placement.width / placement.contentWidth];
        }
      }
    }
    return image;
  }

  void reportStop(const std::shared_ptr<Shared>& shared, const CaptureError& error) {
    StopHandler handler;
    {
      std::lock_guard lock(shared->mutex);
      handler = shared->stopHandler;
    }
    if (handler) handler(std::make_exception_ptr(error));
  }

  // The captured area as a BGRA image of the configured size; nullptr when it cannot be read.
  std::shared_ptr<PixelBuffer> grab(XcbConnection& x, ShmSegment* shm,
                                    std::optional<detail::ShmFramePool>& frames) {
    const bool filtered = configuration_.filter.kind != ContentFilter::Kind::wholeDisplay;
    const std::uint8_t* source = nullptr;
    Reply<xcb_get_image_reply_t> plain;
    if (filtered) {
      if (canvas_.size() != std::size_t(area_.width) * area_.height * 4) {
        canvas_.assign(std::size_t(area_.width) * area_.height * 4, 0);
      }
      compose(x);
      source = canvas_.data();
    } else if (shm) {
      std::optional<detail::ShmFramePool::Frame> lent;
      if (frames) lent = frames->lend();
      Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
          x.get(),
          xcb_shm_get_image(x.get(), x.root(), std::int16_t(area_.x), std::int16_t(area_.y),
                            std::uint16_t(area_.width), std::uint16_t(area_.height), ~0u,
                            XCB_IMAGE_FORMAT_Z_PIXMAP, lent ? lent->segment : shm->segment(), 0),
          nullptr));
      if (!reply) return nullptr;
      if (lent) return std::move(lent->buffer);
      source = shm->data();
    } else {
      plain.reset(xcb_get_image_reply(
          x.get(),
          xcb_get_image(x.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, x.root(), std::int16_t(area_.x),
                        std::int16_t(area_.y), std::uint16_t(area_.width),
                        std::uint16_t(area_.height), ~0u),
          nullptr));
      if (!plain || xcb_get_image_data_length(plain.get()) < area_.width * area_.height * 4) {
        return nullptr;
      }
      source = xcb_get_image_data(plain.get());
    }
    auto image = std::make_shared<PixelBuffer>(PixelFormat::bgra32, configuration_.width,
                                               configuration_.height);
    std::uint8_t* out = image->baseAddress(0);
    const int stride = image->bytesPerRow(0);
    const std::size_t sourceStride = std::size_t(area_.width) * 4;
    if (configuration_.width == area_.width && configuration_.height == area_.height) {
      for (int y = 0; y < area_.height; ++y) {
        std::memcpy(out + std::size_t(y) * stride, source + y * sourceStride, sourceStride);
      }
    } else {  // nearest neighbour
      for (int y = 0; y < configuration_.height; ++y) {
        const int sy = int(std::int64_t(y) * area_.height / configuration_.height);
        auto* row = reinterpret_cast<std::uint32_t*>(out + std::size_t(y) * stride);
        auto* sourceRow = reinterpret_cast<const std::uint32_t*>(source + sy * sourceStride);
        for (int xo = 0; xo < configuration_.width; ++xo) {
          row[xo] = sourceRow[std::int64_t(xo) * area_.width / configuration_.width];
        }
      }
    }
    return image;
  }

  // Paints the windows that the filter lets through, bottom to top, on a black desktop.
  void compose(XcbConnection& x) {
    std::fill(canvas_.begin(), canvas_.end(), 0);
    xcb_connection_t* c = x.get();
    std::vector<xcb_window_t> stacking = stackingBottomToTop(x);
    const auto& ids = configuration_.filter.windowIds;
    const bool including = configuration_.filter.kind == ContentFilter::Kind::includingWindows;
    for (xcb_window_t window : stacking) {
      const bool named = std::find(ids.begin(), ids.end(), window) != ids.end();
      if (named != including) continue;
      Reply<xcb_get_window_attributes_reply_t> attributes(
          xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
      if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
      Reply<xcb_get_geometry_reply_t> geometry(
          xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
      Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
          c, xcb_translate_coordinates(c, window, x.root(), 0, 0), nullptr));
      if (!geometry || !origin) continue;
      // The part of the window inside the captured area, in window coordinates.
      const int left = std::max(0, area_.x - origin->dst_x);
      const int top = std::max(0, area_.y - origin->dst_y);
      const int right = std::min<int>(geometry->width, area_.x + area_.width - origin->dst_x);
      const int bottom = std::min<int>(geometry->height, area_.y + area_.height - origin->dst_y);
      if (right <= left || bottom <= top) continue;
      Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
          c,
          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, std::int16_t(left), std::int16_t(top),
                        std::uint16_t(right - left), std::uint16_t(bottom - top), ~0u),
          nullptr));
      const int w = right - left, h = bottom - top;
      if (!image || xcb_get_image_data_length(image.get()) < w * h * 4) continue;
      const std::uint8_t* data = xcb_get_image_data(image.get());
      for (int row = 0; row < h; ++row) {
        const int cy = origin->dst_y + top + row - area_.y;
        const int cx = origin->dst_x + left - area_.x;
        std::memcpy(canvas_.data() + (std::size_t(cy) * area_.width + cx) * 4,
                    data + std::size_t(row) * w * 4, std::size_t(w) * 4);
      }
    }
  }

  // Reads the window whole into `segment` at offset 0, rows of `placement.width` BGRA pixels;
  // false when MIT-SHM is not to be used for it.
  bool readWindowShm(XcbConnection& x, const WindowPlacement& placement, xcb_shm_seg_t segment) {
    if (!hasShm_ || (shmRefusedAt_ && *shmRefusedAt_ == placement)) return false;
    xcb_connection_t* c = x.get();
    Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, configuration_.filter.windowIds[0], 0, 0,
                          std::uint16_t(placement.width), std::uint16_t(placement.height), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
        nullptr));
    if (reply) return true;
    // The server refuses some windows over MIT-SHM (one reaching past the screen's edge):
    // GetImage reads them from what Composite keeps, until the window moves or resizes.
    shmRefusedAt_ = placement;
    return false;
  }

  // The window's pixels, rows of `placement.width` BGRA pixels, valid until the next read;
  // through MIT-SHM when the server offers it, else GetImage. Nullptr when it cannot be read.
  const std::uint8_t* readWindow(XcbConnection& x, const WindowPlacement& placement) {
    xcb_connection_t* c = x.get();
    const xcb_window_t window = configuration_.filter.windowIds[0];
    const std::size_t bytes = std::size_t(placement.width) * placement.height * 4;
    if (hasShm_ && !(shmRefusedAt_ && *shmRefusedAt_ == placement)) {
      if (!windowShm_ || windowShmBytes_ < bytes) {
        windowShm_ = std::make_unique<ShmSegment>(c, bytes);
        windowShmBytes_ = bytes;
        if (!windowShm_->ok()) {
          windowShm_.reset();
          hasShm_ = false;
        }
      }
      if (windowShm_ && readWindowShm(x, placement, windowShm_->segment())) {
        return windowShm_->data();
      }
    }
    windowImage_.reset(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, std::uint16_t(placement.width),
                      std::uint16_t(placement.height), ~0u),
        nullptr));
    if (!windowImage_ || std::size_t(xcb_get_image_data_length(windowImage_.get())) < bytes) {
      return nullptr;
    }
    return xcb_get_image_data(windowImage_.get());
  }

  // The window manager's client list, else the root window's children.
  std::vector<xcb_window_t> stackingBottomToTop(XcbConnection& x) {
    if (stackingAtom_ == 0) stackingAtom_ = x.atom("_NET_CLIENT_LIST_STACKING");
    xcb_connection_t* c = x.get();
    Reply<xcb_get_property_reply_t> list(xcb_get_property_reply(
        c, xcb_get_property(c, 0, x.root(), stackingAtom_, XCB_ATOM_WINDOW, 0, 1 << 16), nullptr));
    if (list && list->format == 32 && xcb_get_property_value_length(list.get()) > 0) {
      auto* data = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
      return {data, data + xcb_get_property_value_length(list.get()) / 4};
    }
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, x.root()), nullptr));
    if (!tree) return {};
    auto* children = xcb_query_tree_children(tree.get());
    return {children, children + xcb_query_tree_children_length(tree.get())};
  }

  const StreamConfiguration configuration_;
  const std::shared_ptr<concurrency::SerialQueue> queue_;
  const std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  Area area_;
  std::vector<std::uint8_t> canvas_;  // capture thread only; filtered captures
  xcb_atom_t stackingAtom_ = 0;       // capture thread only
  bool windowMode_ = false;
  std::optional<WindowPlacement> lastPlacement_;  // capture thread only
  bool hasShm_ = false;                           // the server offers MIT-SHM
  std::unique_ptr<ShmSegment> windowShm_;         // capture thread only
  std::size_t windowShmBytes_ = 0;                // capture thread only
  Reply<xcb_get_image_reply_t> windowImage_;      // capture thread only
  std::optional<WindowPlacement> shmRefusedAt_;   // capture thread only
  std::mutex controlMutex_;
  std::jthread thread_;  // guarded by controlMutex_
};

}  // namespace

WindowPlacement fitWindow(int x, int y, int width, int height, int frameWidth, int frameHeight) {
  WindowPlacement p;
  p.x = x;
  p.y = y;
  p.width = width;
  p.height = height;
  if (width <= frameWidth && height <= frameHeight) {
    p.contentWidth = width;
    p.contentHeight = height;
    p.scale = 1;
    return p;
  }
  p.scale = std::min(double(frameWidth) / width, double(frameHeight) / height);
  p.contentWidth = std::clamp(int(std::floor(width * p.scale)), 1, frameWidth);
  p.contentHeight = std::clamp(int(std::floor(height * p.scale)), 1, frameHeight);
  return p;
}

std::unique_ptr<CaptureStream> CaptureStream::make(
    StreamConfiguration configuration, std::shared_ptr<concurrency::SerialQueue> queue) {
  return std::make_unique<XcbCaptureStream>(std::move(configuration), std::move(queue));
}

}  // namespace platform::capture
