#include "platform/media/AssetWriterInput.h"

#include <pthread.h>

#include <chrono>
#include <cmath>

#include "Encoder.h"
#include "platform/media/AssetWriter.h"

namespace platform::media {

namespace {

// How long after a fragment's end on the host clock the held picture waits for a picture of
// its own before it is repeated there: pictures reach the writer a little after their capture.
constexpr double kFragmentEndGraceSeconds = 0.1;

}  // namespace

AssetWriterInput::AssetWriterInput(MediaType mediaType,
                                   std::shared_ptr<const FormatDescription> sourceFormatHint)
    : mediaType_(mediaType), format_(std::move(sourceFormatHint)) {}

AssetWriterInput::AssetWriterInput(MediaType mediaType, WriterOutputSettings outputSettings)
    : mediaType_(mediaType), outputSettings_(std::move(outputSettings)) {}

AssetWriterInput::~AssetWriterInput() {
  markAsFinished();
  if (pullThread_.joinable()) {
    if (pullThread_.get_id() == std::this_thread::get_id()) {
      pullThread_.detach();
    } else {
      pullThread_.join();
    }
  }
  joinEncoder();
}

void AssetWriterInput::attach(AssetWriter* writer, int streamIndex) {
  writer_ = writer;
  streamIndex_ = streamIndex;
}

void AssetWriterInput::openEncoder(bool globalHeader) {
  encoder_ = std::make_unique<detail::Encoder>(*outputSettings_, globalHeader);
}

void AssetWriterInput::setExpectsMediaDataInRealTime(bool realTime) {
  std::lock_guard lock(mutex_);
  realTime_ = realTime;
}

bool AssetWriterInput::expectsMediaDataInRealTime() const {
  std::lock_guard lock(mutex_);
  return realTime_;
}

void AssetWriterInput::setMediaTimeScale(int32_t timescale) {
  std::lock_guard lock(mutex_);
  mediaTimeScale_ = timescale > 0 ? timescale : 0;
}

int32_t AssetWriterInput::mediaTimeScale() const {
  std::lock_guard lock(mutex_);
  return mediaTimeScale_;
}

void AssetWriterInput::setTransform(const AffineTransform& transform) {
  std::lock_guard lock(mutex_);
  transform_ = transform;
}

AffineTransform AssetWriterInput::transform() const {
  std::lock_guard lock(mutex_);
  return transform_;
}

void AssetWriterInput::setEncoderHookForTesting(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  encoderHook_ = std::move(hook);
}

bool AssetWriterInput::isFinished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

bool AssetWriterInput::isReadyForMoreMediaData() const {
  if (isEncoding()) {
    if (!writer_ || !writer_->isWriting()) return false;
    std::lock_guard lock(mutex_);
    const size_t capacity =
        mediaType_ == MediaType::audio ? kAudioQueueCapacity : kVideoQueueCapacity;
    return !finished_ && queue_.size() < capacity;
  }
  if (isFinished() || !writer_ || !writer_->isWriting()) return false;
  MediaTime mine;
  {
    std::lock_guard lock(writer_->mutex_);
    mine = writer_->lastTimes_[streamIndex_];
  }
  MediaTime slowest = writer_->slowestOtherInput(streamIndex_);
  if (!mine.isNumeric() || !slowest.isNumeric()) return true;
  return mine <= slowest + MediaTime(1, 1);
}

void AssetWriterInput::wake() {
  {
    std::lock_guard lock(mutex_);
    ++wakeups_;
  }
  cv_.notify_all();
}

void AssetWriterInput::requestMediaDataWhenReady(std::string queueLabel,
                                                 std::function<void()> block) {
  std::lock_guard lock(mutex_);
  if (pullThread_.joinable()) return;
  pullThread_ = std::thread([this, label = std::move(queueLabel), block = std::move(block)] {
    pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
    for (;;) {
      uint64_t seen;
      {
        std::lock_guard lock(mutex_);
        if (finished_) break;
        seen = wakeups_;
      }
      if (!writer_ || !writer_->isWriting()) break;
      if (isReadyForMoreMediaData()) {
        block();
        continue;
      }
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return finished_ || wakeups_ != seen; });
    }
    // The input will never be ready again (finished, or its writer stopped): one last call lets
    // the client see that and end, instead of waiting for a readiness that never comes.
    block();
  });
}

bool AssetWriterInput::append(const SampleBuffer& sample) {
  if (!isEncoding()) {
    if (isFinished() || !writer_) return false;
    return writer_->write(streamIndex_, sample);
  }
  const bool fits = mediaType_ == MediaType::audio ? sample.audioData() != nullptr
                                                   : sample.imageBuffer() != nullptr;
  if (!writer_ || !fits || !sample.presentationTimeStamp().isNumeric() || !writer_->isWriting()) {
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    const size_t capacity =
        mediaType_ == MediaType::audio ? kAudioQueueCapacity : kVideoQueueCapacity;
    if (finished_ || queue_.size() >= capacity) return false;
    queue_.push_back(sample);
  }
  cv_.notify_all();
  return true;
}

void AssetWriterInput::markAsFinished() {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
  }
  cv_.notify_all();
  if (writer_) writer_->inputStateChanged();
}

void AssetWriterInput::startEncoderThread() {
  encoderThread_ = std::thread([this] {
    pthread_setname_np(pthread_self(),
                       mediaType_ == MediaType::audio ? "AudioEncoder" : "VideoEncoder");
    encoderLoop();
  });
}

void AssetWriterInput::joinEncoder() {
  if (!encoderThread_.joinable()) return;
  if (encoderThread_.get_id() == std::this_thread::get_id()) {
    encoderThread_.detach();
    return;
  }
  encoderThread_.join();
  // Nothing is encoded any more: the codec's context with its buffers and worker threads, and
  // a picture still held back, go now rather than with the input.
  encoder_.reset();
  pending_.reset();
}

void AssetWriterInput::encoderLoop() {
  std::function<void()> hook;
  try {
    for (;;) {
      std::optional<SampleBuffer> sample;
      MediaTime fragmentEnd;
      const std::optional<std::chrono::steady_clock::time_point> deadline =
          fragmentEndRepeatDeadline(&fragmentEnd);
      {
        std::unique_lock lock(mutex_);
        auto ready = [&] { return finished_ || !queue_.empty(); };
        if (deadline && !cv_.wait_until(lock, *deadline, ready)) {
          lock.unlock();
          // The fragment's time is up and no picture came: the held one goes on at its end.
          if (pending_ && writer_->status() == WriterStatus::writing) {
            encodeOne(pending_->withTiming(fragmentEnd, MediaTime::invalid(), pending_->duration()),
                      false, true);
          }
          continue;
        }
        cv_.wait(lock, ready);
        if (queue_.empty()) break;  // finished and drained
        sample = queue_.front();
        hook = encoderHook_;
      }
      if (hook) hook();
      // Stays queued (and counted against the capacity) until encoded.
      {
        std::lock_guard lock(mutex_);
        queue_.pop_front();
        // Room in the queue makes the input ready again: a pull client waiting for that wakes.
        ++wakeups_;
      }
      cv_.notify_all();
      if (writer_->status() != WriterStatus::writing) continue;
      encodeOne(*sample, false, false);
    }
    if (writer_->status() == WriterStatus::writing) {
      if (pending_) {
        SampleBuffer last = *pending_;
        encodeOne(last, true, false);
      }
      encoder_->flush([this](AVPacket* p) { writer_->writeEncoded(streamIndex_, p); });
    }
  } catch (const PlatformError& error) {
    writer_->fail(error);
    std::lock_guard lock(mutex_);
    queue_.clear();
  }
  writer_->inputStateChanged();
}

std::optional<std::chrono::steady_clock::time_point> AssetWriterInput::fragmentEndRepeatDeadline(
    MediaTime* fragmentEnd) {
  if (mediaType_ != MediaType::video || !pending_ || !encoder_) return std::nullopt;
  {
    std::lock_guard lock(mutex_);
    if (!realTime_ || finished_) return std::nullopt;
  }
  const std::optional<MediaTime> interval = writer_->fragmentInterval();
  if (!interval || writer_->status() != WriterStatus::writing) return std::nullopt;
  const AVRational tb = encoder_->timeBase();
  int64_t held = detail::toStreamTime(writer_->writtenTime(pending_->presentationTimeStamp()), tb);
  if (havePts_ && held <= lastPts_) held = lastPts_ + 1;
  const int64_t start = haveFragmentStart_ ? fragmentStartPts_ : held;
  const int64_t end = start + detail::toStreamTime(*interval, tb);
  if (held >= end) return std::nullopt;  // the held picture opens the next fragment itself
  if (const std::optional<MediaTime> sessionEnd = writer_->sessionEnd()) {
    if (detail::toStreamTime(writer_->writtenTime(*sessionEnd), tb) <= end) return std::nullopt;
  }
  // Captured pictures come about as fast as they are captured: the fragment's end is due on
  // the host clock as long after the held picture came as it lies after that picture.
  const MediaTime untilEnd = detail::toMediaTime(end - held, tb);
  *fragmentEnd = pending_->presentationTimeStamp() + untilEnd;
  return pendingArrival_ + std::chrono::nanoseconds(
                               std::llround((untilEnd.seconds() + kFragmentEndGraceSeconds) * 1e9));
}

// Encodes the held-back sample once the next one (or the end) says how long it lasts. `final`:
// `sample` is the held-back one and no other follows. `repeat`: `sample` repeats the held one
// at its fragment's end.
void AssetWriterInput::encodeOne(const SampleBuffer& sample, bool final, bool repeat) {
  detail::Encoder& enc = *encoder_;
  const AVRational tb = enc.timeBase();
  auto sink = [this](AVPacket* p) { writer_->writeEncoded(streamIndex_, p); };
  const std::optional<MediaTime> end = writer_->sessionEnd();
  const bool hasEnd = end.has_value();
  const int64_t endAt = hasEnd ? detail::toStreamTime(writer_->writtenTime(*end), tb) : 0;

  if (mediaType_ == MediaType::video) {
    const std::optional<MediaTime> fragmentInterval = writer_->fragmentInterval();
    const double fragmentSeconds = fragmentInterval ? fragmentInterval->seconds() : 0;
    const double keyInterval = [&] {
      double a = enc.keyFrameIntervalSeconds();
      double b = fragmentSeconds;
      if (a > 0 && b > 0) return std::min(a, b);
      return a > 0 ? a : b;
    }();
    auto secondsBetween = [&](int64_t from, int64_t to) {
      return static_cast<double>(to - from) * tb.num / tb.den;
    };
    // A key picture that opens a fragment (the muxer cuts there alike).
    auto noteKey = [&](int64_t pts) {
      haveKey_ = true;
      lastKeyPts_ = pts;
      if (!haveFragmentStart_ || (fragmentSeconds > 0 && secondsBetween(fragmentStartPts_, pts) >=
                                                             fragmentSeconds - 1e-6)) {
        haveFragmentStart_ = true;
        fragmentStartPts_ = pts;
      }
    };
    if (!final) {
      // A picture that arrives late, older than the repeat made at its fragment's end, is what
      // the screen showed then: it takes the repeat's picture, at the repeat's time.
      if (!repeat && pending_ && pendingIsRepeat_ &&
          sample.presentationTimeStamp() <= pending_->presentationTimeStamp()) {
        pending_ = sample.withTiming(pending_->presentationTimeStamp(), MediaTime::invalid(),
                                     sample.duration());
        pendingIsOwn_ = false;
        return;
      }
      std::optional<SampleBuffer> previous = std::move(pending_);
      const bool previousIsRepeat = pendingIsRepeat_;
      const bool previousIsOwn = pendingIsOwn_;
      pending_ = sample;
      pendingIsRepeat_ = repeat;
      pendingIsOwn_ = repeat;
      pendingArrival_ = std::chrono::steady_clock::now();
      if (!previous) return;
      int64_t pts =
          detail::toStreamTime(writer_->writtenTime(previous->presentationTimeStamp()), tb);
      int64_t next = detail::toStreamTime(writer_->writtenTime(sample.presentationTimeStamp()), tb);
      if (havePts_ && pts <= lastPts_) pts = lastPts_ + 1;
      if (hasEnd && pts >= endAt) return;
      int64_t duration = std::max<int64_t>(next - pts, 1);
      if (hasEnd) duration = std::min(duration, endAt - pts);
      bool key = !haveKey_ || previousIsRepeat ||
                 (keyInterval > 0 && secondsBetween(lastKeyPts_, pts) >= keyInterval - 1e-6);
      if (key) noteKey(pts);
      lastPts_ = pts;
      havePts_ = true;
      if (previousIsOwn) repeatedAtFragmentEnds_.fetch_add(1);
      enc.encodeImage(previous->imageBuffer(), pts, duration, key, sink);
      // When the held picture will open the next fragment and nothing of this one is still
      // inside the codec, this fragment is complete: it leaves now, not with the next picture.
      if (fragmentSeconds > 0 && !enc.holdsPictures() && next > pts) {
        const bool nextKey =
            repeat || (keyInterval > 0 && secondsBetween(lastKeyPts_, next) >= keyInterval - 1e-6);
        if (nextKey && secondsBetween(fragmentStartPts_, next) >= fragmentSeconds - 1e-6) {
          writer_->cutFragmentBefore(detail::toMediaTime(next, tb));
        }
      }
      return;
    }
    // The last picture: until the session's end, or for its own duration.
    const bool lastIsOwn = pendingIsOwn_;
    pending_.reset();
    pendingIsRepeat_ = false;
    pendingIsOwn_ = false;
    int64_t pts = detail::toStreamTime(writer_->writtenTime(sample.presentationTimeStamp()), tb);
    if (havePts_ && pts <= lastPts_) pts = lastPts_ + 1;
    int64_t duration = sample.duration().isNumeric() ? detail::toStreamTime(sample.duration(), tb)
                                                     : tb.den / (30 * tb.num);
    if (hasEnd) {
      if (pts >= endAt) return;
      duration = endAt - pts;
    }
    bool key = !haveKey_;
    if (key) noteKey(pts);
    lastPts_ = pts;
    havePts_ = true;
    if (lastIsOwn) repeatedAtFragmentEnds_.fetch_add(1);
    enc.encodeImage(sample.imageBuffer(), pts, std::max<int64_t>(duration, 1), key, sink);
    return;
  }

  // Sound: one continuous timeline from the first buffer on. A buffer that starts after the
  // timeline's end is preceded by silence; one that overlaps it loses the overlap; nothing is
  // written from the session's end on.
  // Held back one buffer, like pictures: the end may still come between two buffers.
  std::optional<SampleBuffer> held;
  if (!final) {
    held = std::move(pending_);
    pending_ = sample;
    if (!held) return;
  } else {
    pending_.reset();
    held = sample;
  }
  const SampleBuffer& buffer = *held;
  const int channels = buffer.audioChannelCount();
  const int rate = buffer.audioSampleRate();
  const int outRate = tb.den;
  const float* data = buffer.audioData();
  int64_t frames = static_cast<int64_t>(buffer.audioSampleCount()) / std::max(channels, 1);
  if (rate <= 0 || frames <= 0) return;
  int64_t start = detail::toStreamTime(writer_->writtenTime(buffer.presentationTimeStamp()), tb);
  if (!audioStarted_) {
    audioStarted_ = true;
    audioNext_ = start;
    enc.setAudioStart(start);
  }
  // Positions in output-rate samples; source offsets scaled by rate / outRate.
  auto toSource = [&](int64_t outSamples) { return outSamples * rate / outRate; };
  int64_t skip = 0;
  if (start < audioNext_) skip = toSource(audioNext_ - start);
  if (skip >= frames) return;
  int64_t gap = start - audioNext_;
  if (gap > outRate / 1000) {
    // At most a minute of silence at once keeps a wild time from exhausting memory.
    gap = std::min<int64_t>(gap, int64_t{60} * outRate);
    std::vector<float> silence(static_cast<size_t>(toSource(gap) * channels), 0.0f);
    enc.addAudio(silence.data(), static_cast<int>(silence.size() / channels), channels, rate, sink);
    audioNext_ += gap;
  }
  int64_t usable = frames - skip;
  if (hasEnd) {
    int64_t room = endAt - audioNext_;
    if (room <= 0) return;
    usable = std::min(usable, toSource(room));
  }
  if (usable <= 0) return;
  enc.addAudio(data + skip * channels, static_cast<int>(usable), channels, rate, sink);
  audioNext_ += usable * outRate / rate;
}

}  // namespace platform::media
