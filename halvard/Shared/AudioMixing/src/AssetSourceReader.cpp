/*
 * Decodes a source one buffer at a time and deals its interleaved samples out into two channel
 * buffers. The constructor does the whole setup and is the place where errors are thrown as
 * MixError; once it has succeeded, a decoding error ends the stream in zeros and shows up in
 * failure(). read() drains pending_ and calls fillPending() whenever it runs dry, and the first
 * buffer with samples is aligned to the start time there.
 */
#include "halvard/audio_mixing/AssetSourceReader.h"

#include <algorithm>
#include <cmath>

#include "halvard/audio_mixing/MixError.h"
#include "halvard/audio_mixing/MixFormat.h"

namespace halvard::audio_mixing {

namespace pm = platform::media;

// A start that is negative or not a number becomes 0, because the comparison is false for both.
AssetSourceReader::AssetSourceReader(std::shared_ptr<pm::Asset> asset, std::string path,
                                     double startSeconds)
    : path_(std::move(path)), startSeconds_(startSeconds > 0 ? startSeconds : 0) {
  auto tracks =
      asset ? asset->tracksWithMediaType(pm::MediaType::audio) : std::vector<pm::AssetTrack>{};
  if (tracks.empty()) throw MixError::unreadable(path_, "no audio track");
  try {
    reader_ = std::make_unique<pm::AssetReader>(asset);
    reader_->addOutput(tracks.front(),
                       pm::AudioDecodeOutput{MixFormat::sampleRate, MixFormat::channelCount});
    // Also from 0: the pass then stamps every buffer with its own time, so that audio that
    // starts later than the file gets its leading silence.
    reader_->setTimeRange({pm::MediaTime(MixFormat::frames(startSeconds_),
                                         static_cast<int32_t>(MixFormat::sampleRate)),
                           pm::MediaTime::positiveInfinity()});
  } catch (const pm::PlatformError& error) {
    throw MixError::unreadable(path_, error.localizedDescription());
  }
  // A refused start is reported by the return value, so the catch above does not cover it; the
  // reader may have no error to give, hence the fallback text.
  if (!reader_->startReading()) {
    auto error = reader_->error();
    throw MixError::unreadable(
        path_, error ? error->localizedDescription() : "the decoder would not start");
  }
}

AssetSourceReader::~AssetSourceReader() {
  if (reader_) reader_->cancelReading();
}

void AssetSourceReader::read(float* left, float* right, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    // Two floats make a frame: with 2048 floats pending and 1000 frames delivered, 24 frames are
    // left.
    const int64_t available = static_cast<int64_t>(pending_.size() / 2) - pendingOffset_;
    if (available > 0) {
      const int64_t n = std::min(available, count - done);
      const float* from = pending_.data() + pendingOffset_ * 2;
      for (int64_t i = 0; i < n; ++i) {
        left[done + i] = from[2 * i];
        right[done + i] = from[2 * i + 1];
      }
      pendingOffset_ += n;
      done += n;
    } else if (!fillPending()) {
      std::fill(left + done, left + count, 0.0f);
      std::fill(right + done, right + count, 0.0f);
      return;
    }
  }
}

bool AssetSourceReader::fillPending() {
  if (isFinished_) return false;
  auto buffer = reader_->copyNextSampleBuffer();
  if (!buffer) {
    isFinished_ = true;
    // A null buffer means the end or a failure, and only the status tells them apart.
    if (reader_->status() == pm::ReaderStatus::failed) {
      auto error = reader_->error();
      failure_ = error && !error->localizedDescription().empty() ? error->localizedDescription()
                                                                 : "decoding failed";
    }
    reader_->cancelReading();
    return false;
  }
  if (buffer->numSamples() > 0 && buffer->audioData()) {
    // Rounds down to whole left/right pairs (7 floats give 6), so the channels cannot swap.
    const size_t floats = buffer->audioSampleCount() / 2 * 2;
    pending_.assign(buffer->audioData(), buffer->audioData() + floats);
    pendingOffset_ = 0;
    if (!hasPlacedStart_) {
      hasPlacedStart_ = true;
      // For a start at 2.0 s, a buffer stamped 1.99 s gives 480 and its first 480 frames are
      // skipped; one stamped 2.01 s gives -480 and 960 zero floats go in front.
      const int64_t offset =
          MixFormat::frames(startSeconds_ - buffer->presentationTimeStamp().seconds());
      const int64_t frames = static_cast<int64_t>(floats / 2);
      if (offset > 0) {
        pendingOffset_ = std::min(offset, frames);
      } else if (offset < 0) {
        // Audio that begins after the start: silence goes first. A gap too large for memory
        // is not a real file's; it is cut to an hour.
        const int64_t silence = std::min<int64_t>(-offset, 3600 * 48000);
        pending_.insert(pending_.begin(), static_cast<size_t>(silence) * 2, 0.0f);
      }
    }
  }
  // Also true when the buffer held no samples: read() finds nothing available and asks for the
  // next one.
  return true;
}

}  // namespace halvard::audio_mixing
