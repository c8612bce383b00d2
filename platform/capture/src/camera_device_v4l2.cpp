// Cameras of V4L2 capture nodes: their formats, the active one, the configuration lock, and
// memory-mapped streaming converted to NV12 (libswscale; MJPEG decoded by libavcodec first).
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <platform/capture/CameraDevice.h>
#include <platform/capture/RunningProcess.h>
#include <platform/concurrency/ThreadName.h>

#include "ChangeHandlers.h"

namespace platform::capture {

namespace {

// Describes and configures a camera through short-lived opens of its node, and streams from it
// through an input that keeps its own descriptor. Starting the input reads the node's current
// format, maps the driver's buffers and runs a thread that takes each filled buffer, converts it
// to NV12, hands it back to the driver and posts the sample to the handler queue. Handlers have to
// be set before the start, because the thread reads them without a lock. Stopping ends the thread
// first and then drains the queue.
constexpr int kBufferCount = 4;

std::string fourCCText(std::uint32_t code) {
  std::string text(4, ' ');
  // The first character is the lowest byte: 0x56595559 reads 59, 55, 59, 56 and gives YUYV.
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((code >> (8 * i)) & 0xff);
  return text;
}

std::uint32_t fourCCCode(const std::string& text) {
  // Text of another length gives code 0, which setActiveFormat then passes to the driver.
  if (text.size() != 4) return 0;
  return v4l2_fourcc(text[0], text[1], text[2], text[3]);
}

// The scaler's name for a packed or planar V4L2 pixel format we can convert; none for others.
std::optional<AVPixelFormat> scalerFormat(std::uint32_t code) {
  switch (code) {
    case V4L2_PIX_FMT_NV12:
      return AV_PIX_FMT_NV12;
    case V4L2_PIX_FMT_YUYV:
      return AV_PIX_FMT_YUYV422;
    case V4L2_PIX_FMT_UYVY:
      return AV_PIX_FMT_UYVY422;
    case V4L2_PIX_FMT_YUV420:
      return AV_PIX_FMT_YUV420P;
    case V4L2_PIX_FMT_BGR24:
      return AV_PIX_FMT_BGR24;
    case V4L2_PIX_FMT_RGB24:
      return AV_PIX_FMT_RGB24;
    default:
      return std::nullopt;
  }
}

// MJPEG has no entry in scalerFormat because its pixel layout is known only once a frame is
// decoded.
bool convertible(std::uint32_t code) { return scalerFormat(code) || code == V4L2_PIX_FMT_MJPEG; }

// Repeats a call that a signal interrupted; other errors return with errno intact for failure().
int xioctl(int fd, unsigned long request, void* argument) {
  int result;
  do {
    result = ioctl(fd, request, argument);
  } while (result < 0 && errno == EINTR);
  return result;
}

// Reads errno, so it has to be built before another call can overwrite it.
std::runtime_error failure(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// An open node, closed at the end of its scope.
class Node {
 public:
  // O_NONBLOCK makes VIDIOC_DQBUF return EAGAIN instead of blocking, which the streaming loop
  // relies on. When open fails the constructor throws, so the destructor never sees a negative
  // descriptor.
  explicit Node(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_ < 0) throw failure("cannot open the camera " + path);
  }
  ~Node() { ::close(fd_); }
  // A copy would close the same descriptor twice.
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Turns one captured frame into an NV12 picture of the same size.
class FrameConverter {
 public:
  // Sizes are rounded down to even numbers because NV12 has one chroma sample for each 2 x 2
  // pixels: 641 x 481 becomes 640 x 480.
  FrameConverter(std::uint32_t code, int width, int height)
      : code_(code), width_(width & ~1), height_(height & ~1) {
    if (code == V4L2_PIX_FMT_MJPEG) {
      const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
      decoder_ = codec ? avcodec_alloc_context3(codec) : nullptr;
      if (!decoder_ || avcodec_open2(decoder_, codec, nullptr) < 0) {
        throw std::runtime_error("the MJPEG decoder cannot be opened");
      }
      frame_ = av_frame_alloc();
      packet_ = av_packet_alloc();
    }
  }
  ~FrameConverter() {
    // These calls accept null, which the members still are when no decoder was needed or no frame
    // was converted.
    sws_freeContext(scaler_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&decoder_);
  }
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  // None for a frame that does not decode.
  std::shared_ptr<media::PixelBuffer> convert(const std::uint8_t* bytes, std::size_t size,
                                              int bytesPerLine) {
    const std::uint8_t* planes[4] = {};
    int strides[4] = {};
    AVPixelFormat format;
    int width = width_, height = height_;
    if (code_ == V4L2_PIX_FMT_MJPEG) {
      // The packet borrows the mapped bytes without owning a reference, so they must stay
      // unchanged until avcodec_send_packet returns.
      packet_->data = const_cast<std::uint8_t*>(bytes);
      packet_->size = static_cast<int>(size);
      if (avcodec_send_packet(decoder_, packet_) < 0) return nullptr;
      if (avcodec_receive_frame(decoder_, frame_) < 0) return nullptr;
      for (int i = 0; i < 4; ++i) {
        planes[i] = frame_->data[i];
        strides[i] = frame_->linesize[i];
      }
      // The decoded picture decides format and size here, not the values given to the constructor.
      format = static_cast<AVPixelFormat>(frame_->format);
      width = frame_->width & ~1;
      height = frame_->height & ~1;
    } else {
      // Dereferenced unchecked: startRunning builds a converter only for codes that convertible()
      // accepts.
      format = *scalerFormat(code_);
      // Gives tightly packed rows, kept when the driver reports no row length: 1280 bytes for YUYV
      // at width 640.
      if (av_image_fill_linesizes(strides, format, width_) < 0) return nullptr;
      if (bytesPerLine > 0) {
        // The driver's row length; the chroma rows follow it.
        strides[0] = bytesPerLine;
        if (format == AV_PIX_FMT_NV12) strides[1] = bytesPerLine;
        // Planar chroma is half as wide as luma: 640 bytes per luma row mean 320 for each chroma
        // row.
        if (format == AV_PIX_FMT_YUV420P) strides[1] = strides[2] = bytesPerLine / 2;
      }
      std::uint8_t* base = const_cast<std::uint8_t*>(bytes);
      std::uint8_t* filled[4] = {};
      // Sets the plane starts from the strides and returns the bytes they span. NV12 at 640 x 480
      // with a stride of 640 needs 307200 + 153600 = 460800; a shorter frame is refused so that
      // the scaler does not read past its end.
      const int need = av_image_fill_pointers(filled, format, height_, base, strides);
      if (need < 0 || static_cast<std::size_t>(need) > size) return nullptr;
      for (int i = 0; i < 4; ++i) planes[i] = filled[i];
    }
    // A width or height of 1 was rounded to 0 and leaves nothing to scale.
    if (width < 2 || height < 2) return nullptr;
    // Reuses the context while the parameters match and otherwise frees it and makes another, so
    // the result must replace scaler_. Input and output sizes are equal; only the pixel layout
    // changes.
    scaler_ = sws_getCachedContext(scaler_, width, height, format, width, height, AV_PIX_FMT_NV12,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler_) return nullptr;
    auto image = std::make_shared<media::PixelBuffer>(media::PixelFormat::yuv420BiPlanarVideoRange,
                                                      width, height);
    // NV12 has two planes: luma, then interleaved chroma.
    std::uint8_t* out[4] = {image->baseAddress(0), image->baseAddress(1), nullptr, nullptr};
    int outStrides[4] = {image->bytesPerRow(0), image->bytesPerRow(1), 0, 0};
    sws_scale(scaler_, planes, strides, 0, height, out, outStrides);
    return image;
  }

 private:
  const std::uint32_t code_;
  const int width_, height_;
  AVCodecContext* decoder_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* scaler_ = nullptr;
};

// Microseconds become nanoseconds so that the stamp shares uptimeNow's scale: 3 s and 250000 us
// give 3250000000.
media::MediaTime uptimeOf(const timeval& stamp) {
  return media::MediaTime(static_cast<std::int64_t>(stamp.tv_sec) * kUptimeTimescale +
                              static_cast<std::int64_t>(stamp.tv_usec) * 1000,
                          kUptimeTimescale);
}

// Streams the node at the format it has when started.
class V4L2CaptureInput : public CaptureInput {
 public:
  // Of this format only the frame duration is used, as it was when the input was made; the pixel
  // layout is read again at each start.
  V4L2CaptureInput(std::string node, CameraFormat format)
      : node_(std::move(node)),
        format_(std::move(format)),
        clock_(makeUptimeClock("V4L2Clock(uptime)")) {}
  // The thread and the queued blocks hold a bare this, so the thread has to be joined before the
  // members go.
  ~V4L2CaptureInput() override { stopRunning(); }

  media::MediaType mediaType() const override { return media::MediaType::video; }
  void setHandlers(std::shared_ptr<concurrency::SerialQueue> queue, SampleHandler onSample,
                   SampleHandler) override {
    queue_ = std::move(queue);
    onSample_ = std::move(onSample);
  }
  void startRunning(CancellationProbe) override {
    // Starting a running input does nothing.
    if (running_->load()) return;
    auto node = std::make_shared<Node>(node_);
    v4l2_format current{};
    current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Asks the node itself, so that the converter matches what the driver is about to send.
    if (xioctl(node->fd(), VIDIOC_G_FMT, &current) < 0) throw failure("VIDIOC_G_FMT");
    const auto& pix = current.fmt.pix;
    if (!convertible(pix.pixelformat)) {
      throw std::runtime_error("the camera sends " + fourCCText(pix.pixelformat) +
                               ", which cannot be converted");
    }
    v4l2_requestbuffers request{};
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    // The driver writes the number it granted into count, which may differ from the four asked
    // for. With a single buffer it would have nowhere to write while a frame is being converted.
    if (xioctl(node->fd(), VIDIOC_REQBUFS, &request) < 0 || request.count < 2) {
      throw failure("VIDIOC_REQBUFS");
    }
    // If a later step throws, this unmaps the buffers added so far and the Node closes the
    // descriptor.
    auto mapping = std::make_shared<Mapping>();
    for (unsigned i = 0; i < request.count; ++i) {
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      buffer.index = i;
      // Fills in the length and offset that mmap needs.
      if (xioctl(node->fd(), VIDIOC_QUERYBUF, &buffer) < 0) throw failure("VIDIOC_QUERYBUF");
      void* start = mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, node->fd(),
                         buffer.m.offset);
      if (start == MAP_FAILED) throw failure("mmap");
      // Pushed in index order, so a buffer's position here equals the index that VIDIOC_DQBUF
      // reports.
      mapping->buffers.push_back({static_cast<std::uint8_t*>(start), buffer.length});
      // Every buffer is queued before streaming starts, so the driver has room for the first
      // frames.
      if (xioctl(node->fd(), VIDIOC_QBUF, &buffer) < 0) throw failure("VIDIOC_QBUF");
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(node->fd(), VIDIOC_STREAMON, &type) < 0) throw failure("VIDIOC_STREAMON");
    auto converter =
        std::make_shared<FrameConverter>(pix.pixelformat, int(pix.width), int(pix.height));
    // Set before the thread starts, or the first samples could find it false and be dropped.
    running_->store(true);
    const int bytesPerLine = int(pix.bytesperline);
    const media::MediaTime duration = format_.frameDuration;
    // The thread owns shares of the node, mapping and converter, so they last as long as it runs.
    thread_ = std::jthread([this, node, mapping, converter, bytesPerLine, duration,
                            running = running_](std::stop_token stop) {
      concurrency::setCurrentThreadName("V4L2Capture");
      while (!stop.stop_requested()) {
        pollfd p{node->fd(), POLLIN, 0};
        // The 10 ms timeout bounds how long a stop request goes unnoticed while no frames arrive.
        if (poll(&p, 1, 10) <= 0) continue;
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (xioctl(node->fd(), VIDIOC_DQBUF, &buffer) < 0) {
          // The wake-up brought no filled buffer; wait again.
          if (errno == EAGAIN) continue;
          break;  // the camera went away
        }
        const auto& mapped = mapping->buffers.at(buffer.index);
        // A buffer flagged as damaged gives no image but still goes back to the driver below.
        auto image = (buffer.flags & V4L2_BUF_FLAG_ERROR)
                         ? nullptr
                         : converter->convert(
                               mapped.start, std::min<std::size_t>(buffer.bytesused, mapped.length),
                               bytesPerLine);
        const bool monotonic =
            (buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
        // The driver's stamp counts only if it is on the monotonic clock; otherwise the time of
        // dequeuing stands in, which is later than the capture.
        const media::MediaTime at = monotonic ? uptimeOf(buffer.timestamp) : uptimeNow();
        // Comes after the conversion, since the driver may overwrite the buffer from here on, and
        // before the check for a missing image, since each dropped frame would otherwise cost the
        // driver a buffer.
        xioctl(node->fd(), VIDIOC_QBUF, &buffer);
        if (!image || !queue_ || !onSample_) continue;
        auto sample = media::SampleBuffer::image(std::move(image), at, duration);
        // The flag is shared separately from this and tested first, so a block that runs after a
        // stop does not touch the input.
        queue_->async([this, sample, running] {
          if (running->load()) onSample_(sample);
        });
      }
      v4l2_buf_type off = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      xioctl(node->fd(), VIDIOC_STREAMOFF, &off);
    });
  }
  void stopRunning() override {
    // Cleared first, so that samples already queued are skipped while the thread is being joined.
    running_->store(false);
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    // Waits for blocks posted before the join, so no handler is still running on return. On the
    // queue itself this wait would deadlock, so it is skipped there.
    if (queue_ && !queue_->isCurrent()) queue_->sync([] {});
  }
  bool isRunning() const override { return running_->load(); }
  std::shared_ptr<SynchronizationClock> synchronizationClock() override { return clock_; }

 private:
  struct Mapping {
    struct Buffer {
      std::uint8_t* start;
      std::size_t length;
    };
    std::vector<Buffer> buffers;
    ~Mapping() {
      for (const auto& b : buffers) munmap(b.start, b.length);
    }
  };

  const std::string node_;
  const CameraFormat format_;
  const std::shared_ptr<SynchronizationClock> clock_;
  std::shared_ptr<concurrency::SerialQueue> queue_;
  SampleHandler onSample_;
  const std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread_;
};

class V4L2Camera : public CameraDevice {
 public:
  explicit V4L2Camera(std::string node) : node_(std::move(node)) {
    // Opened only for the checks; the camera keeps the path and each later operation opens the
    // node again.
    Node open(node_);
    v4l2_capability caps{};
    if (xioctl(open.fd(), VIDIOC_QUERYCAP, &caps) < 0) throw failure("VIDIOC_QUERYCAP");
    // device_caps describes this node, capabilities the whole device. A camera's metadata node can
    // show video capture in the second but not in the first.
    const std::uint32_t capabilities =
        (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    if (!(capabilities & V4L2_CAP_VIDEO_CAPTURE) || !(capabilities & V4L2_CAP_STREAMING)) {
      throw std::runtime_error(node_ + " is no streaming video capture device");
    }
  }

  // Walks pixel formats, their sizes and the intervals of each size; each level ends at the first
  // index the driver refuses. Two formats with three sizes of two intervals each give 12 entries.
  std::vector<CameraFormat> formats() override {
    std::vector<CameraFormat> list;
    Node open(node_);
    for (std::uint32_t i = 0;; ++i) {
      v4l2_fmtdesc description{};
      description.index = i;
      description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      if (xioctl(open.fd(), VIDIOC_ENUM_FMT, &description) < 0) break;
      // Left out because startRunning would refuse them.
      if (!convertible(description.pixelformat)) continue;
      for (std::uint32_t s = 0;; ++s) {
        v4l2_frmsizeenum size{};
        size.index = s;
        size.pixel_format = description.pixelformat;
        if (xioctl(open.fd(), VIDIOC_ENUM_FRAMESIZES, &size) < 0) break;
        // Stepwise sizes stand as their largest.
        const int width = int(size.type == V4L2_FRMSIZE_TYPE_DISCRETE ? size.discrete.width
                                                                      : size.stepwise.max_width);
        const int height = int(size.type == V4L2_FRMSIZE_TYPE_DISCRETE ? size.discrete.height
                                                                       : size.stepwise.max_height);
        for (std::uint32_t n = 0;; ++n) {
          v4l2_frmivalenum interval{};
          interval.index = n;
          interval.pixel_format = description.pixelformat;
          interval.width = std::uint32_t(width);
          interval.height = std::uint32_t(height);
          if (xioctl(open.fd(), VIDIOC_ENUM_FRAMEINTERVALS, &interval) < 0) break;
          // The smallest interval of a range is its highest frame rate.
          const v4l2_fract f = interval.type == V4L2_FRMIVAL_TYPE_DISCRETE ? interval.discrete
                                                                           : interval.stepwise.min;
          // A MediaTime timescale is a signed 32-bit number, so larger denominators are dropped,
          // as are zeros. An interval of 1/30 becomes value 1 at timescale 30.
          if (f.numerator > 0 && f.denominator > 0 && f.denominator <= 0x7fffffff) {
            list.push_back({width, height,
                            media::MediaTime(f.numerator, std::int32_t(f.denominator)),
                            fourCCText(description.pixelformat)});
          }
          // A range is described whole by one answer, so there is no next index to ask for.
          if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
        }
        if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
      }
    }
    return list;
  }

  // The two queries are independent: if one fails, its fields keep their defaults and the other
  // still counts.
  CameraFormat activeFormat() override {
    Node open(node_);
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    CameraFormat active;
    if (xioctl(open.fd(), VIDIOC_G_FMT, &format) == 0) {
      active.width = int(format.fmt.pix.width);
      active.height = int(format.fmt.pix.height);
      active.pixelFormat = fourCCText(format.fmt.pix.pixelformat);
    }
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(open.fd(), VIDIOC_G_PARM, &parm) == 0) {
      const auto& f = parm.parm.capture.timeperframe;
      if (f.numerator > 0 && f.denominator > 0 && f.denominator <= 0x7fffffff) {
        active.frameDuration = media::MediaTime(f.numerator, std::int32_t(f.denominator));
      }
    }
    return active;
  }

  // The lock is a count in this object and nests: two calls need two unlocks. The node is not held
  // open in between.
  void lockForConfiguration() override {
    if (auto holder = processHoldingNode(node_)) {
      throw CameraLockError(
          "the camera " + node_ + " is in use by process " + std::to_string(*holder), holder);
    }
    std::lock_guard lock(mutex_);
    ++locks_;
  }
  void unlockForConfiguration() override {
    std::lock_guard lock(mutex_);
    // A surplus unlock is ignored, so the count never goes below zero.
    if (locks_ > 0) --locks_;
  }
  bool isLockedForConfiguration() const override {
    std::lock_guard lock(mutex_);
    return locks_ > 0;
  }

  void setActiveFormat(const CameraFormat& chosen) override {
    {
      // Released before the ioctls and the notification, so a change handler can call the lock
      // methods without deadlocking on mutex_.
      std::lock_guard lock(mutex_);
      if (locks_ == 0) throw CameraLockError("the camera is not locked for configuration", {});
    }
    Node open(node_);
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = std::uint32_t(chosen.width);
    format.fmt.pix.height = std::uint32_t(chosen.height);
    format.fmt.pix.pixelformat = fourCCCode(chosen.pixelFormat);
    format.fmt.pix.field = V4L2_FIELD_ANY;
    // The driver may succeed with the nearest format it supports, so activeFormat() can differ
    // from what was chosen.
    if (xioctl(open.fd(), VIDIOC_S_FMT, &format) < 0) throw failure("VIDIOC_S_FMT");
    // Without a positive duration the driver's interval is left alone. It is set after the format
    // because the intervals on offer depend on format and size.
    if (chosen.frameDuration.isNumeric() && chosen.frameDuration.value() > 0) {
      v4l2_streamparm parm{};
      parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      parm.parm.capture.timeperframe.numerator = std::uint32_t(chosen.frameDuration.value());
      parm.parm.capture.timeperframe.denominator = std::uint32_t(chosen.frameDuration.timescale());
      if (xioctl(open.fd(), VIDIOC_S_PARM, &parm) < 0) throw failure("VIDIOC_S_PARM");
    }
    // Reached only when each request above succeeded.
    handlers_.notify();
  }

  concurrency::Observation observeActiveFormat(std::function<void()> onChange) override {
    return handlers_.add(std::move(onChange));
  }

  std::shared_ptr<CaptureInput> makeInput() override {
    return std::make_shared<V4L2CaptureInput>(node_, activeFormat());
  }

 private:
  const std::string node_;
  mutable std::mutex mutex_;
  int locks_ = 0;  // guarded by mutex_
  ChangeHandlers handlers_;
};

}  // namespace

std::shared_ptr<CameraDevice> openV4L2Camera(const std::string& node) {
  return std::make_shared<V4L2Camera>(node);
}

}  // namespace platform::capture
