/*
 * Turns a take into stereo blocks by queueing what the decoder delivers in two channel vectors and
 * cutting blocks off their front. Construction checks the track, converts the start into a count
 * of frames to drop and opens the reader that block reading uses up. Measuring the length decodes
 * through a second reader, so it does not move the reading position.
 */
#include "audio_render/AudioFile.h"

#include <algorithm>
#include <cmath>

#include <platform/media/Asset.h>
#include <platform/media/AssetReader.h>

#include "audio_render/AudioRenderError.h"

namespace audio_render {

namespace media = platform::media;
using audio_chain::PCMBuffer;
using audio_chain::SampleRate;

namespace {

// A load error is thrown before the tracks are looked at, so an unreadable file is not reported as
// one without audio.
std::optional<media::AssetTrack> audioTrack(const media::Asset& asset) {
  if (auto error = asset.loadError()) throw *error;
  auto tracks = asset.tracksWithMediaType(media::MediaType::audio);
  if (tracks.empty()) return std::nullopt;
  return tracks.front();
}

}  // namespace

AudioFile::AudioFile(std::string path, double fromSeconds) : path_(std::move(path)) {
  auto asset = media::Asset::openFile(path_);
  auto track = audioTrack(*asset);
  if (!track || !track->format) throw AudioRenderError::noAudio(path_);
  const int rate = track->format->sampleRate();
  auto sampleRate = rate >= 1 ? SampleRate::of(static_cast<uint32_t>(rate)) : std::nullopt;
  if (!sampleRate) throw AudioRenderError::noAudio(path_);
  rate_ = *sampleRate;
  channels_ = track->format->channelCount() == 1 ? 1 : 2;
  // Rounds to the nearest frame: 0.5 s at 48000 Hz is frame 24000. The upper bound is 2^63, the
  // first value beyond int64_t, so the cast below stays defined.
  const double position = std::round(static_cast<double>(rate_.value()) * fromSeconds);
  if (!std::isfinite(position) || position < 0 || position >= 9.2233720368547758e18) {
    throw AudioRenderError::notATime(fromSeconds);
  }
  skip_ = static_cast<int64_t>(position);
  const media::MediaTime end = track->timeRange.end();
  if (end.isNumeric() && end > media::MediaTime::zero()) {
    end_ = end.convertedTo(static_cast<int32_t>(rate)).value();
  }
  reader_ = open();
}

AudioFile::~AudioFile() = default;

std::unique_ptr<media::AssetReader> AudioFile::open() const {
  auto asset = media::Asset::openFile(path_);
  auto track = audioTrack(*asset);
  if (!track) throw AudioRenderError::noAudio(path_);
  auto reader = std::make_unique<media::AssetReader>(asset);
  reader->addOutput(*track, media::AudioDecodeOutput{0, channels_});
  if (!reader->startReading()) {
    throw reader->error().value_or(
        media::PlatformError::media(media::PlatformError::kCodeState, "cannot read " + path_));
  }
  return reader;
}

int64_t AudioFile::length() {
  if (!length_) {
    auto reader = open();
    int64_t frames = 0;
    while (auto sample = reader->copyNextSampleBuffer()) frames += sample->numSamples();
    // A missing buffer means the end or a failure; without this test a count cut short by an error
    // would be kept as the length.
    if (auto error = reader->error()) throw *error;
    length_ = end_ ? std::min(frames, *end_) : frames;
  }
  return *length_;
}

bool AudioFile::decodeMore() {
  if (ended_) return false;
  auto sample = reader_->copyNextSampleBuffer();
  if (!sample) {
    if (auto error = reader_->error()) throw *error;
    ended_ = true;
    return false;
  }
  const float* data = sample->audioData();
  int64_t frames = sample->numSamples();
  // With an end of 10000 and 8192 frames decoded, a buffer of 4096 keeps 1808; for later buffers
  // the difference is negative and becomes 0.
  if (end_) frames = std::clamp<int64_t>(*end_ - decoded_, 0, frames);
  decoded_ += sample->numSamples();
  // A start at frame 5000 drops a first buffer of 4096 whole, then 904 frames of the second.
  int64_t first = std::min(frames, skip_);
  skip_ -= first;
  if (at_ > 0) {
    left_.erase(left_.begin(), left_.begin() + static_cast<std::ptrdiff_t>(at_));
    right_.erase(right_.begin(), right_.begin() + static_cast<std::ptrdiff_t>(at_));
    at_ = 0;
  }
  const size_t c = static_cast<size_t>(channels_);
  for (int64_t i = first; i < frames; ++i) {
    // Samples are interleaved; for mono, c - 1 is 0 and both sides read the same sample.
    left_.push_back(data[static_cast<size_t>(i) * c]);
    right_.push_back(data[static_cast<size_t>(i) * c + c - 1]);
  }
  return true;
}

std::optional<PCMBuffer> AudioFile::next() {
  // decodeMore() can return true without queueing a frame, as when all were before the start, so
  // the queue is measured again each time. Only the last block can be short.
  while (left_.size() - at_ < static_cast<size_t>(kBlockFrames) && decodeMore()) {
  }
  const size_t n = std::min(left_.size() - at_, static_cast<size_t>(kBlockFrames));
  if (n == 0) return std::nullopt;
  const auto from = static_cast<std::ptrdiff_t>(at_);
  const auto to = static_cast<std::ptrdiff_t>(at_ + n);
  PCMBuffer block(std::vector<float>(left_.begin() + from, left_.begin() + to),
                  std::vector<float>(right_.begin() + from, right_.begin() + to), rate_);
  at_ += n;
  return block;
}

}  // namespace audio_render
