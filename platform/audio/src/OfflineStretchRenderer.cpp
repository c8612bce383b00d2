/*
 * Runs an audio file through a time-pitch unit on request, with no audio device involved, and
 * hands the stretched frames back block by block. The constructor opens the asset and settles the
 * format, and start() attaches the decoder and the unit. From then on renderOffline() drives
 * everything by pulling: the unit asks Source for input, and Source decodes another buffer when
 * its own runs dry. An instance runs once, because stop() drops the reader but keeps the unit, and
 * start() refuses while a unit exists.
 */
#include "platform/audio/OfflineStretchRenderer.h"

#include <libavcodec/codec_par.h>

#include <algorithm>
#include <cmath>

#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"
#include "platform/media/PlatformError.h"

namespace platform::audio {

namespace media = platform::media;

namespace {

media::PlatformError unreadable(const std::string& path, const std::string& why) {
  return media::PlatformError::media(media::PlatformError::kCodeUnsupported, path + ": " + why);
}

}  // namespace

// The file decoded as stereo (a mono file on both sides), handed out as the unit asks.
struct OfflineStretchRenderer::Source {
  std::shared_ptr<media::Asset> asset;
  media::AssetTrack track;
  std::unique_ptr<media::AssetReader> reader;
  std::vector<float> pending;  // interleaved stereo
  size_t offset = 0;           // frames of `pending` handed out
  bool ended = false;
  bool failed = false;

  // Always fills `count` frames, spanning decoded buffers as needed. With 24 frames left and 100
  // asked for, it copies 24, refills, and takes the other 76 from the next buffer. Once nothing
  // more can be decoded the rest is silence, so the end of the file and a decoding failure look
  // alike here; `failed` tells them apart.
  void pull(float* left, float* right, int64_t count) {
    int64_t done = 0;
    while (done < count) {
      const int64_t available = static_cast<int64_t>(pending.size() / 2 - offset);
      if (available > 0) {
        const int64_t n = std::min(available, count - done);
        const float* from = pending.data() + offset * 2;
        for (int64_t i = 0; i < n; ++i) {
          left[done + i] = from[2 * i];
          right[done + i] = from[2 * i + 1];
        }
        offset += static_cast<size_t>(n);
        done += n;
        continue;
      }
      if (!refill()) {
        std::fill(left + done, left + count, 0.0f);
        std::fill(right + done, right + count, 0.0f);
        return;
      }
    }
  }

  // True means a buffer was read, not that it held audio: one without audio data leaves `pending`
  // empty, and pull() simply asks again.
  bool refill() {
    if (ended || !reader) return false;
    auto buffer = reader->copyNextSampleBuffer();
    if (!buffer) {
      ended = true;
      failed = reader->status() == media::ReaderStatus::failed;
      return false;
    }
    pending.clear();
    offset = 0;
    if (buffer->audioData()) {
      // Rounds down to whole left/right pairs, since pull() counts in frames of two floats.
      const size_t floats = buffer->audioSampleCount() / 2 * 2;
      pending.assign(buffer->audioData(), buffer->audioData() + floats);
    }
    return true;
  }
};

OfflineStretchRenderer::OfflineStretchRenderer(const std::string& path)
    : path_(path), source_(std::make_shared<Source>()) {
  source_->asset = media::Asset::openFile(path);
  if (auto error = source_->asset->loadError()) throw *error;
  auto tracks = source_->asset->tracksWithMediaType(media::MediaType::audio);
  if (tracks.empty() || !tracks.front().format) throw unreadable(path, "no audio track");
  source_->track = tracks.front();
  const auto& format = *source_->track.format;
  sampleRate_ = format.sampleRate();
  channelCount_ = format.channelCount();
  if (!(sampleRate_ >= 8000 && sampleRate_ <= 192000)) {
    throw unreadable(path, "no usable sample rate");
  }
  if (channelCount_ < 1 || channelCount_ > 2) {
    throw unreadable(path, "only mono and stereo files are stretched");
  }
  const media::MediaTime duration = source_->asset->duration();
  if (!duration.isNumeric() || duration.seconds() < 0) throw unreadable(path, "no duration");
  // Length of the source in frames, before any stretching: 10.5 s at 44100 Hz gives 463050.
  // Rounding keeps a product that lands just under a whole number from losing a frame.
  length_ = static_cast<int64_t>(std::llround(duration.seconds() * sampleRate_));

  fileSettings_.mediaType = media::MediaType::audio;
  // Any source codec other than ALAC maps to AAC, and only then is the source's bit rate carried
  // over.
  fileSettings_.codec = format.codecName() == "alac" ? "alac" : "aac";
  fileSettings_.sampleRate = static_cast<int>(sampleRate_);
  fileSettings_.channelCount = channelCount_;
  if (fileSettings_.codec == "aac") fileSettings_.audioBitRate = format.parameters().bit_rate;
}

OfflineStretchRenderer::~OfflineStretchRenderer() { stop(); }

void OfflineStretchRenderer::start(double rate) {
  if (unit_ || !source_->asset) {
    throw media::PlatformError::media(media::PlatformError::kCodeState, "already started");
  }
  // Written as a negated range test so that a NaN rate is refused too.
  if (!(rate >= TimePitchUnit::kSlowestRate && rate <= TimePitchUnit::kFastestRate)) {
    throw media::PlatformError::media(media::PlatformError::kCodeInvalidArgument,
                                      "the stretch rate is out of range");
  }
  // The reader has to be running before the unit renders, because the unit's input comes from it
  // through pull().
  source_->reader = std::make_unique<media::AssetReader>(source_->asset);
  source_->reader->addOutput(source_->track, media::AudioDecodeOutput{sampleRate_, 2});
  if (!source_->reader->startReading()) {
    auto error = source_->reader->error();
    throw error ? *error : unreadable(path_, "the decoder would not start");
  }
  // The unit's callback holds only a weak reference, so it does not keep the source alive; if the
  // source is gone it supplies silence.
  std::weak_ptr<Source> weak = source_;
  unit_ = TimePitchUnit::open(TimePitchUnit::Engine::faster, rate, sampleRate_,
                              [weak](float* left, float* right, int64_t count) {
                                if (auto source = weak.lock()) {
                                  source->pull(left, right, count);
                                } else {
                                  std::fill(left, left + count, 0.0f);
                                  std::fill(right, right + count, 0.0f);
                                }
                              });
  if (!unit_) {
    throw media::PlatformError::media(media::PlatformError::kCodeUnsupported, "no time-pitch unit");
  }
  left_.resize(kMaximumFrameCount);
  right_.resize(kMaximumFrameCount);
  // Renders and discards the unit's latency, in blocks no larger than the scratch buffers, so that
  // the first block the caller gets starts with the file's audio. `sampleTime_` does not count
  // these frames.
  for (int64_t delay = unit_->latencyFrames(); delay > 0;) {
    const int64_t n = std::min(delay, kMaximumFrameCount);
    if (!unit_->render(left_.data(), right_.data(), n)) {
      throw media::PlatformError::media(media::PlatformError::kCodeState,
                                        "the time-pitch unit failed");
    }
    delay -= n;
  }
}

OfflineStretchRenderer::RenderStatus OfflineStretchRenderer::renderOffline(
    int64_t count, std::vector<float>& buffer) {
  if (!unit_ || !source_->reader || count < 1 || count > kMaximumFrameCount) {
    return RenderStatus::error;
  }
  // Decoding happens inside render(), so `failed` is tested after it. The flag stays set, which
  // also makes a failure during start()'s discarded frames surface here.
  if (!unit_->render(left_.data(), right_.data(), count) || source_->failed) {
    return RenderStatus::error;
  }
  // `buffer` and `sampleTime_` change only on success. Past the end of the file this still
  // succeeds with silence, so the caller has to decide when to stop.
  buffer.resize(static_cast<size_t>(count * channelCount_));
  if (channelCount_ == 1) {
    std::copy(left_.begin(), left_.begin() + count, buffer.begin());
  } else {
    for (int64_t i = 0; i < count; ++i) {
      buffer[2 * i] = left_[i];
      buffer[2 * i + 1] = right_[i];
    }
  }
  sampleTime_ += count;
  return RenderStatus::success;
}

void OfflineStretchRenderer::stop() {
  if (source_->reader) {
    source_->reader->cancelReading();
    source_->reader.reset();
  }
}

}  // namespace platform::audio
