/*
 * Decodes the first audio track of a file into float samples and hands them to a callback block by
 * block, at the track's own rate or at a requested one. Requested rates from kDirectRate up go
 * straight to the platform's decoder; lower ones are decoded at a whole multiple of the wanted
 * rate and brought down by a Decimator. Both ways run through decode(), which calls back on the
 * caller's thread until the samples end or isCancelled says stop. A PlatformError thrown while the
 * reader is set up becomes MediaError::unreadable.
 */
#include "halvard/media/AudioSampleReader.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "Decimator.h"
#include "UnreadableAsset.h"
#include "halvard/media/MediaError.h"
#include "halvard/media/VideoFile.h"
#include "platform/media/AssetReader.h"

namespace halvard::media {

using platform::media::AssetReader;
using platform::media::MediaType;
using platform::media::PlatformError;
using platform::media::ReaderStatus;

namespace {

constexpr double kDirectRate = 8000;

// The shortest decimal that reads back as `rate`, whole numbers with a trailing ".0".
std::string rateText(double rate) {
  // to_chars may write a NaN with a sign or a payload, so it gets one fixed text here.
  if (std::isnan(rate)) return "nan";
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, rate);
  std::string s = ec == std::errc() ? std::string(text, end) : "?";
  // 44100 becomes "44100.0", while "inf" and text that has a point or an exponent stay as they
  // are.
  if (std::isfinite(rate) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

platform::media::AssetTrack firstAudioTrack(const platform::media::Asset& asset,
                                            const std::string& path) {
  throwIfUnreadable(asset, path);
  auto tracks = asset.tracksWithMediaType(MediaType::audio);
  if (tracks.empty()) {
    // A file that cannot be read has no tracks either: say why it cannot.
    if (auto error = asset.loadError()) {
      throw MediaError::unreadableFile(path, error->localizedDescription());
    }
    throw MediaError::noAudioTrack(path);
  }
  return tracks.front();
}

}  // namespace

// A requested rate is returned as it is, without opening the file; read() is where its range is
// checked.
double AudioSampleReader::deliveredSampleRate() const {
  if (sampleRate) return *sampleRate;
  auto video = VideoFile::open(url);
  auto asset = video->makeAsset();
  auto track = firstAudioTrack(*asset, url.string());
  if (!track.format || track.format->sampleRate() <= 0) {
    throw MediaError::unreadable(url.string(), "the audio track has no format");
  }
  return track.format->sampleRate();
}

void AudioSampleReader::read(const std::function<bool()>& isCancelled,
                             const std::function<void(std::span<const float>)>& onSamples) const {
  if (!sampleRate) {
    decode(std::nullopt, isCancelled, onSamples);
    return;
  }
  const double rate = *sampleRate;
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  if (!(rate >= kMinSampleRate && rate <= kMaxSampleRate)) {
    throw MediaError::unreadable(url.string(), "no audio at " + rateText(rate) + " Hz");
  }
  if (rate >= kDirectRate) {
    decode(rate, isCancelled, onSamples);
    return;
  }
  // Rounding up keeps the decoding rate from falling below kDirectRate: 3000 Hz gives ceil(2.67) =
  // 3, so decoding runs at 9000 Hz and every third filtered sample is kept. As rate is below
  // kDirectRate here, the factor is at least 2, which Decimator requires.
  const int factor = static_cast<int>(std::ceil(kDirectRate / rate));
  Decimator decimator(factor);
  decode(rate * factor, isCancelled,
         [&](std::span<const float> samples) { decimator.push(samples, onSamples); });
  // The last inputs still wait for a full filter window, and this releases them. A cancelled run
  // gets here too, because decode() then returns normally.
  decimator.finish(onSamples);
}

void AudioSampleReader::decode(std::optional<double> rate, const std::function<bool()>& isCancelled,
                               const std::function<void(std::span<const float>)>& onSamples) const {
  const std::string path = url.string();
  auto video = VideoFile::open(url);
  auto asset = video->makeAsset();
  auto track = firstAudioTrack(*asset, path);
  std::optional<AssetReader> reader;
  try {
    reader.emplace(asset);
  } catch (const PlatformError& error) {
    throw MediaError::unreadable(path, error.localizedDescription());
  }
  if (!track.format || track.format->sampleRate() <= 0) {
    throw MediaError::unreadable(path, "the audio track has no format");
  }
  const int nativeChannels = track.format->channelCount();
  // A format that reports no channels is decoded as one channel, which also keeps the division
  // below from dividing by zero.
  const int outChannels = this->channels == Channels::mixedToMono ? 1 : std::max(nativeChannels, 1);
  try {
    // A sample that is no number would spread through the resampler's and the decimator's
    // filters and spoil every level around it: it is read as silence.
    reader->addOutput(track, platform::media::AudioDecodeOutput{.sampleRate = rate.value_or(0),
                                                                .channelCount = outChannels,
                                                                .nonFiniteAsSilence = true});
  } catch (const PlatformError& error) {
    throw MediaError::unreadable(path, error.localizedDescription());
  }
  if (!reader->startReading()) {
    auto error = reader->error();
    throw MediaError::unreadable(path, error ? error->localizedDescription() : "");
  }
  std::vector<float> firstChannel;
  if (!isCancelled()) {
    while (auto sample = reader->copyNextSampleBuffer()) {
      const float* data = sample->audioData();
      const size_t count = sample->audioSampleCount();
      if (data) {
        try {
          if (outChannels == 1) {
            onSamples(std::span<const float>(data, count));
          } else {
            // Samples are interleaved: with 2 channels, 6 values make 3 frames and indexes 0, 2
            // and 4 are taken. The vector is reused for each buffer, so a callback must copy what
            // it wants to keep.
            firstChannel.resize(count / static_cast<size_t>(outChannels));
            for (size_t i = 0; i < firstChannel.size(); ++i) {
              firstChannel[i] = data[i * static_cast<size_t>(outChannels)];
            }
            onSamples(firstChannel);
          }
        } catch (...) {
          // An exception from the callback stops the reader before it travels on to the caller.
          reader->cancelReading();
          throw;
        }
      }
      if (isCancelled()) break;
    }
  }
  // The loop also ends when decoding breaks off, so only the status tells a failure from the end
  // of the track.
  if (reader->status() == ReaderStatus::failed) {
    auto error = reader->error();
    throw MediaError::unreadable(path, error ? error->localizedDescription() : "");
  }
  reader->cancelReading();
}

}  // namespace halvard::media
