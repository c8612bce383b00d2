/*
 * Supplies audio for a muxer in two ways: a lone AAC track is handed over with only its sample
 * times shifted, while other inputs are decoded to one rate and channel count and added together.
 * passthroughAudioTrack answers nullopt when the first way does not apply. Both sample classes are
 * pulled through next() until it returns nullopt, and the summing one keeps a decoded backlog per
 * source so that blocks of all files line up by frame.
 */
#include "halvard/audio_composition/MuxerAudioTrack.h"

#include <algorithm>

#include <halvard/audio_mixing/MixFormat.h>

#include "halvard/audio_composition/AudioCompositionError.h"

namespace halvard::audio_composition {

namespace pm = platform::media;

namespace {

// MixFormat::frames must count at this same rate, because next() stamps its blocks with written_
// over kRate.
constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int64_t kAacBitRate = 192000;

// The first audio track of `path`. Throws unreadable when it has none.
std::pair<std::shared_ptr<pm::Asset>, pm::AssetTrack> firstAudioTrack(const std::string& path) {
  auto asset = pm::Asset::openFile(path);
  auto tracks = asset->tracksWithMediaType(pm::MediaType::audio);
  if (tracks.empty()) throw AudioCompositionError::unreadable(path);
  return {asset, tracks.front()};
}

}  // namespace

std::optional<PassthroughAudioTrack> passthroughAudioTrack(const std::vector<std::string>& paths,
                                                           MuxAudioCodec codec) {
  // Two or more files have to be summed, so only a single path can pass through. A file without
  // audio still throws here instead of giving nullopt.
  if (codec != MuxAudioCodec::aac || paths.size() != 1) return std::nullopt;
  auto [asset, track] = firstAudioTrack(paths.front());
  if (!track.format || track.format->codecName() != "aac") return std::nullopt;
  // Copied before the return moves track away, which would leave its format empty.
  auto format = track.format;
  return PassthroughAudioTrack{asset, std::move(track), std::move(format)};
}

pm::WriterOutputSettings summedAudioSettings(MuxAudioCodec codec) {
  pm::WriterOutputSettings settings;
  settings.mediaType = pm::MediaType::audio;
  settings.codec = codec == MuxAudioCodec::pcm ? "pcm_s24le" : "aac";
  settings.sampleRate = kRate;
  settings.channelCount = kChannels;
  if (codec == MuxAudioCodec::aac) settings.audioBitRate = kAacBitRate;
  return settings;
}

// Example: an edit with source start 1024/48000 and target start 0 gives a shift of 1024/48000, so
// a packet stamped 1024/48000 comes out at 0 and one stamped 0 comes out negative.
PassthroughAudioSamples::PassthroughAudioSamples(std::shared_ptr<pm::AssetReader> reader,
                                                 const pm::AssetTrack& track)
    : reader_(std::move(reader)) {
  // Packets come on the media timeline; the edit list says where the track's time 0 lies on it.
  for (const pm::EditSegment& edit : track.segments) {
    if (edit.isEmpty) continue;
    if (edit.source.start.isNumeric() && edit.target.start.isNumeric()) {
      shift_ = edit.source.start - edit.target.start;
    }
    // One shift serves the whole track, so the first non-empty edit decides it.
    break;
  }
}

std::optional<pm::SampleBuffer> PassthroughAudioSamples::next() {
  auto sample = reader_->copyNextSampleBuffer();
  if (!sample || shift_ == pm::MediaTime::zero()) return sample;
  const pm::MediaTime dts = sample->decodeTimeStamp();
  // A decode time that is not numeric passes through unchanged, since subtracting from it has no
  // meaning.
  return sample->withTiming(sample->presentationTimeStamp() - shift_,
                            dts.isNumeric() ? dts - shift_ : dts, sample->duration());
}

SummedAudioSamples::SummedAudioSamples(const std::vector<std::string>& paths,
                                       pm::MediaTime videoLength) {
  // A negative length becomes zero frames, so next() ends at once.
  totalFrames_ = std::max<int64_t>(0, audio_mixing::MixFormat::frames(videoLength.seconds()));
  for (const std::string& path : paths) {
    auto [asset, track] = firstAudioTrack(path);
    auto reader = std::make_shared<pm::AssetReader>(asset);
    reader->setTimeRange({pm::MediaTime::zero(), videoLength});
    // Every source is decoded to the same rate and interleaving, which lets next() add samples
    // index by index.
    reader->addOutput(track, pm::AudioDecodeOutput{kRate, kChannels});
    readers_.push_back(reader);
    sources_.push_back(Source{reader, {}, 0, false});
  }
}

// Tops up pending to at least `frames` frames unless the source ends first. source.position is the
// output frame of pending's first sample. Returns false when the reader failed or was cancelled.
bool SummedAudioSamples::fill(Source& source, int64_t frames) {
  while (!source.ended && static_cast<int64_t>(source.pending.size()) < frames * kChannels) {
    auto sample = source.reader->copyNextSampleBuffer();
    if (!sample) {
      source.ended = true;
      break;
    }
    const float* data = sample->audioData();
    const size_t count = sample->audioSampleCount();
    if (!data || count == 0) continue;
    // Where the buffer belongs: a gap before it is silence, an overlap is dropped.
    const int64_t at = audio_mixing::MixFormat::frames(sample->presentationTimeStamp().seconds());
    const int64_t expected =
        source.position + static_cast<int64_t>(source.pending.size()) / kChannels;
    size_t skip = 0;
    // With 1000 frames expected, a buffer at 1500 first adds 500 silent frames (1000 floats); one
    // at 990 loses its first 10 frames (20 floats), or all of itself if shorter.
    if (at > expected) {
      source.pending.insert(source.pending.end(), static_cast<size_t>(at - expected) * kChannels,
                            0.0f);
    } else if (at < expected) {
      skip = std::min(count, static_cast<size_t>(expected - at) * kChannels);
    }
    source.pending.insert(source.pending.end(), data + skip, data + count);
  }
  // A missing sample marks both a normal end and a failure; only the status tells them apart.
  const auto status = source.reader->status();
  return status != pm::ReaderStatus::cancelled && status != pm::ReaderStatus::failed;
}

std::optional<pm::SampleBuffer> SummedAudioSamples::next() {
  if (written_ >= totalFrames_) return std::nullopt;
  // The last block is shortened so the total matches totalFrames_ exactly.
  const int64_t n = std::min(kBlockFrames, totalFrames_ - written_);
  std::vector<float> sum(static_cast<size_t>(n) * kChannels, 0.0f);
  for (Source& source : sources_) {
    if (!fill(source, n)) return std::nullopt;
    // A source that has ended may hold less than a block; the rest of its share stays silent.
    const size_t take = std::min(sum.size(), source.pending.size());
    for (size_t i = 0; i < take; ++i) sum[i] += source.pending[i];
    source.pending.erase(source.pending.begin(), source.pending.begin() + take);
    source.position += n;
  }
  auto block =
      pm::SampleBuffer::audio(std::move(sum), kChannels, kRate, pm::MediaTime(written_, kRate));
  written_ += n;
  return block;
}

}  // namespace halvard::audio_composition
