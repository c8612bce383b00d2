/*
 * Decodes video on the caller's thread and converts the pictures to surfaces on output threads.
 * decode feeds a packet under an id, receiveAvailable matches each decoded frame to its sample's
 * time by that id and queues it, and the output threads convert it and call the handler. The
 * queue, the busy count and the stopping flag are shared under one mutex and the surface pool
 * under another. The decoder and the held samples have no lock, so calls into the session must not
 * overlap. invalidate ends the threads, and the destructor calls it.
 */
#include "platform/media/DecompressionSession.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <platform/surface/SurfaceLock.h>

#include "FrameConverter.h"
#include "LibAv.h"
#include "platform/media/SurfacePool.h"

namespace platform::media {

namespace {

constexpr std::uint32_t kRowAlignment = 64;

namespace surface = platform::surface;
using platform::surface::SurfaceLayout;

}  // namespace

struct DecompressionSession::State {
  std::shared_ptr<const FormatDescription> format;
  OutputFormat outputFormat;
  OutputHandler handler;
  DecodedHandler onDecoded;
  detail::CodecContextPtr decoder;
  detail::FramePtr frame{av_frame_alloc()};
  // Samples fed and not yet given out, by the id that stands in their packet's pts.
  std::map<int64_t, MediaTime> held;
  // Not reset by finishStream, so an id is not used twice within a session.
  int64_t nextId = 0;
  bool invalidated = false;

  // The output threads' queue.
  std::mutex mutex;
  std::condition_variable queued;   // a picture to convert, or stopping
  std::condition_variable drained;  // the queue empty and no picture under way
  std::deque<std::pair<detail::FramePtr, MediaTime>> queue;  // guarded by mutex
  int busy = 0;                                              // guarded by mutex
  bool stopping = false;                                     // guarded by mutex
  std::vector<std::thread> threads;
  // The surfaces of the pictures' size; the output threads share them.
  std::mutex poolMutex;
  std::shared_ptr<SurfacePool> pool;  // guarded by poolMutex

  void runOutput();
  // Needs the mutex held. An empty queue is not enough, as a picture taken from it may still be in
  // conversion or in the handler, which busy counts.
  bool isDrained() const { return queue.empty() && busy == 0; }
  std::shared_ptr<SurfacePool> poolFor(std::uint32_t width, std::uint32_t height);
  std::shared_ptr<const platform::surface::Surface> convert(detail::FrameConverter& converter,
                                                            const AVFrame* f);
};

// The caller gets a share in the pool, so a thread still taking a surface of the old size keeps
// that pool alive when another thread replaces it.
std::shared_ptr<SurfacePool> DecompressionSession::State::poolFor(std::uint32_t width,
                                                                  std::uint32_t height) {
  std::lock_guard lock(poolMutex);
  if (!pool || pool->layout().widthPx != width || pool->layout().heightPx != height) {
    const bool bgra = outputFormat == OutputFormat::kBgra;
    pool = SurfacePool::make(SurfaceLayout::standard(
        bgra ? surface::PixelFormat::kBGRA : surface::PixelFormat::kBiPlanar420VideoRange, width,
        height, kRowAlignment));
  }
  return pool;
}

std::shared_ptr<const platform::surface::Surface> DecompressionSession::State::convert(
    detail::FrameConverter& converter, const AVFrame* f) {
  if (f->width <= 0 || f->height <= 0 || f->width > 16384 || f->height > 16384) return nullptr;
  const bool bgra = outputFormat == OutputFormat::kBgra;
  SwsContext* sws = converter.contextFor(*f, bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_NV12);
  if (!sws) return nullptr;
  // A new surface is made here, outside every lock, so that the output threads make theirs side
  // by side.
  auto surface =
      poolFor(static_cast<std::uint32_t>(f->width), static_cast<std::uint32_t>(f->height))->take();
  const SurfaceLayout& layout = surface->layout();
  uint8_t* dst[4] = {nullptr, nullptr, nullptr, nullptr};
  int dstStride[4] = {0, 0, 0, 0};
  if (bgra) {
    dst[0] = surface->baseAddress();
    dstStride[0] = static_cast<int>(layout.bytesPerRow);
  } else {
    for (int p = 0; p < 2; ++p) {
      dst[p] = surface->planeBaseAddress(p);
      dstStride[p] = static_cast<int>(layout.planes[p].bytesPerRow);
    }
  }
  // Held while the pixels are written, and released when the function returns.
  platform::surface::SurfaceWriteLock lock(*surface);
  if (sws_scale(sws, f->data, f->linesize, 0, f->height, dst, dstStride) != f->height) {
    return nullptr;
  }
  return surface;
}

void DecompressionSession::State::runOutput() {
  pthread_setname_np(pthread_self(), "decompression");
  detail::FrameConverter converter;  // this thread's own
  std::unique_lock lock(mutex);
  for (;;) {
    queued.wait(lock, [&] { return stopping || !queue.empty(); });
    // Reached with an empty queue only when stopping, so pictures queued before the stop are still
    // converted and handed out.
    if (queue.empty()) return;
    auto [frame, time] = std::move(queue.front());
    queue.pop_front();
    // Counted under the same lock as the removal; otherwise a waiter could find the queue empty
    // and busy at zero with this picture still to come.
    ++busy;
    lock.unlock();
    std::shared_ptr<const platform::surface::Surface> picture;
    try {
      picture = convert(converter, frame.get());
    } catch (const std::exception&) {
      picture = nullptr;  // a surface that cannot be made: the picture does not come out
    }
    // Gives the decoder's buffers back before the handler runs, however long that takes.
    frame.reset();
    // Called without the mutex, so other threads go on meanwhile. With several output threads the
    // calls may overlap and come out of order, and a null picture means that the conversion
    // failed.
    handler(std::move(picture), time);
    lock.lock();
    --busy;
    if (isDrained()) drained.notify_all();
  }
}

DecompressionSession::DecompressionSession(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

DecompressionSession::~DecompressionSession() { invalidate(); }

std::unique_ptr<DecompressionSession> DecompressionSession::make(
    std::shared_ptr<const FormatDescription> format, OutputFormat outputFormat, int threadCount,
    OutputHandler handler, DecodedHandler onDecoded, int outputThreadCount) {
  if (!format || format->mediaType() != MediaType::video) {
    throw PlatformError::media(PlatformError::kCodeInvalidArgument, "not a video coding");
  }
  const AVCodec* codec = avcodec_find_decoder(format->parameters().codec_id);
  if (!codec) {
    throw PlatformError::media(PlatformError::kCodeUnsupported,
                               "no decoder for " + format->codecName());
  }
  auto state = std::make_unique<State>();
  state->format = std::move(format);
  state->outputFormat = outputFormat;
  state->handler = std::move(handler);
  state->onDecoded = std::move(onDecoded);
  state->decoder.reset(avcodec_alloc_context3(codec));
  if (!state->decoder || !state->frame) throw std::bad_alloc();
  AVCodecContext* c = state->decoder.get();
  int err = avcodec_parameters_to_context(c, &state->format->parameters());
  if (err < 0) throw PlatformError::ffmpeg(err, "cannot set up the decoder");
  c->thread_count = threadCount;
  c->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  // The packets carry ids in place of times, so one tick is simply one id.
  c->pkt_timebase = AVRational{1, 1};
  err = avcodec_open2(c, codec, nullptr);
  if (err < 0) throw PlatformError::ffmpeg(err, "cannot open the decoder");
  std::unique_ptr<DecompressionSession> session(new DecompressionSession(std::move(state)));
  // The threads hold this bare pointer; it stays good because the session owns the state and joins
  // them before letting it go.
  State* s = session->state_.get();
  try {
    // At least one thread, even when none is asked for: with none, the queue would never empty and
    // the waits for it would not end.
    for (int i = 0; i < std::max(1, outputThreadCount); ++i) {
      s->threads.emplace_back([s] { s->runOutput(); });
    }
  } catch (...) {
    session->invalidate();  // the threads that started end before the session goes
    throw;
  }
  return session;
}

// Takes every frame the decoder has ready, on the calling thread, and does not wait for the
// conversions.
void DecompressionSession::receiveAvailable() {
  State& s = *state_;
  for (;;) {
    AVFrame* f = s.frame.get();
    const int err = avcodec_receive_frame(s.decoder.get(), f);
    if (err < 0) return;  // EAGAIN: needs more input; EOF: drained; others: nothing more now
    const int64_t id = f->pts != AV_NOPTS_VALUE ? f->pts : f->best_effort_timestamp;
    const auto it = s.held.find(id);
    // No sample waits under this id, for instance when a second frame comes out for a packet whose
    // first was already given out.
    if (it == s.held.end()) {
      av_frame_unref(f);
      continue;
    }
    const MediaTime time = it->second;
    s.held.erase(it);
    detail::FramePtr out(av_frame_alloc());
    if (!out) throw std::bad_alloc();
    av_frame_move_ref(out.get(), f);
    // Runs on the calling thread before the picture is queued, so it comes ahead of the output
    // handler's call for the same picture.
    if (s.onDecoded) s.onDecoded(time);
    std::lock_guard lock(s.mutex);
    s.queue.emplace_back(std::move(out), time);
    s.queued.notify_one();
  }
}

void DecompressionSession::decode(const SampleBuffer& sample) {
  State& s = *state_;
  if (s.invalidated || !sample.packet()) return;
  detail::PacketPtr copy(av_packet_clone(sample.packet()));
  if (!copy) throw std::bad_alloc();
  // Ids keep samples apart even when their times are equal, and give times back unrounded: samples
  // fed with times 0, 120 and 40 get ids 0, 1 and 2, and a frame marked 2 is the one for 40.
  const int64_t id = s.nextId++;
  copy->pts = id;
  copy->dts = id;
  copy->duration = 0;
  // Recorded before sending, as a frame is matched through this map and dropped if its id is not
  // there.
  s.held.emplace(id, sample.presentationTimeStamp());
  for (;;) {
    const int err = avcodec_send_packet(s.decoder.get(), copy.get());
    // The decoder takes no more input until its frames are collected; the same packet is then
    // offered again.
    if (err == AVERROR(EAGAIN)) {
      receiveAvailable();
      continue;
    }
    // A refused sample gives no picture, and nothing of it stays held.
    if (err < 0) s.held.erase(id);
    break;
  }
  receiveAvailable();
}

// Waits for the pictures the decoder has released so far, not for those it keeps until more input
// comes. Called from the output handler it would not return, since that picture still counts as
// busy.
void DecompressionSession::waitForAsynchronousFrames() {
  State& s = *state_;
  if (s.invalidated) return;
  receiveAvailable();
  std::unique_lock lock(s.mutex);
  s.drained.wait(lock, [&] { return s.isDrained(); });
}

void DecompressionSession::takeAvailableFrames() {
  if (!state_->invalidated) receiveAvailable();
}

void DecompressionSession::finishStream() {
  State& s = *state_;
  if (s.invalidated) return;
  // The null packet tells the decoder that the input is over, so it releases the pictures it was
  // delaying for reordering or frame threads.
  avcodec_send_packet(s.decoder.get(), nullptr);
  receiveAvailable();
  // A decoder that has been drained refuses packets until it is flushed; after this, decode can
  // start on a new stream.
  avcodec_flush_buffers(s.decoder.get());
  s.held.clear();
  std::unique_lock lock(s.mutex);
  s.drained.wait(lock, [&] { return s.isDrained(); });
}

// The times come in the order the samples were fed, which need not be the order of presentation.
std::vector<MediaTime> DecompressionSession::heldPresentationTimes() const {
  std::vector<MediaTime> times;
  times.reserve(state_->held.size());
  for (const auto& [id, time] : state_->held) times.push_back(time);
  return times;
}

void DecompressionSession::invalidate() {
  State& s = *state_;
  if (s.invalidated) return;
  // Pictures already given out finish; those the decoder still holds are dropped.
  waitForAsynchronousFrames();
  avcodec_flush_buffers(s.decoder.get());
  s.held.clear();
  // Set after the wait above, which returns at once on an invalidated session.
  s.invalidated = true;
  {
    std::lock_guard lock(s.mutex);
    // Changed under the mutex, so a thread that has just tested the flag and is about to sleep
    // does not miss the wake-up.
    s.stopping = true;
    s.queued.notify_all();
  }
  for (auto& thread : s.threads) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace platform::media
