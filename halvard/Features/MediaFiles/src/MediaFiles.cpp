/*
 * Answers four requests about a media file and registers them with the script bridge. Each bridge
 * entry decodes its arguments first and returns a blocking call that later runs the matching
 * static method and encodes its result. The frame, WAV and waveform methods do their decoding
 * inside runBlockingWork; the two that read sound hand its cancellation probe to the sample reader
 * and check it again before they use what was read. The waveform's levels come from
 * Waveform::normalized, once all samples are collected.
 */
#include "halvard/media_files/MediaFiles.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <utility>
#include <vector>

#include <halvard/media/AudioSampleReader.h>
#include <halvard/media/InputFiles.h>
#include <halvard/media/MediaError.h>
#include <halvard/media/VideoFile.h>
#include <native_bridge/AbortSignal.h>
#include <native_bridge/BlockingWork.h>
#include <native_bridge/JSRepresentable.h>
#include <platform/audio/AudioFileWriter.h>
#include <platform/concurrency/BlockingWorkPlaces.h>
#include <platform/concurrency/Parallelism.h>
#include <platform/media/AssetImageGenerator.h>
#include <platform/media/ExportFile.h>
#include <platform/media/PlatformError.h>

#include "halvard/media_files/Waveform.h"

namespace halvard::media_files {

namespace {

using native_bridge::JSType;
using native_bridge::jsTypeOf;

// The threads a frame call's decoder runs when it has the machine to itself: as many as the
// decoder would choose on its own, one more than the cores (at most 16).
std::size_t decoderThreadsAlone() {
  // With 8 cores this gives 9, with 16 or more it stays at 16, and with one core it is 1. The
  // result is at least 1, so the subtraction in getVideoFrame cannot wrap around below zero.
  const std::size_t cores = platform::concurrency::availableParallelism();
  return cores > 1 ? std::min<std::size_t>(cores + 1, 16) : 1;
}

std::string kWaveformLimitText() {
  // The cast to an integer keeps the number plain: to_string of the double itself would print
  // 67108864.000000.
  return "a waveform of more than " +
         std::to_string(static_cast<std::int64_t>(MediaFiles::kMaxWaveformSamples)) + " samples";
}

}  // namespace

// Unlike the other three methods this one does not enter runBlockingWork itself, so the headers
// are read on the calling thread; the bridge entry declares it a blocking method for that reason.
MediaFileFacts MediaFiles::probe(const std::string& path) {
  return MediaFileFacts::from(media::MediaFacts::read(path));
}

surfaces::EncodedImage MediaFiles::getVideoFrame(const std::string& path, double timeMs,
                                                 std::int64_t heightPx) {
  // Refused before the file is opened or any decoder place is taken.
  if (heightPx < 1) {
    throw platform::media::PlatformError::media(
        platform::media::PlatformError::kCodeInvalidArgument,
        "heightPx " + std::to_string(heightPx) + " is not positive");
  }
  return native_bridge::runBlockingWork([&](const native_bridge::CancellationProbe&) {
    // Lives outside the inner block so that the picture outlasts the decoder. At the block's
    // closing brace the generator goes first, then the video, then the spare places; declaring
    // them in another order would change that.
    platform::image::Bitmap image;
    {
      // The places of the decoder's own threads, given back after it has closed.
      const platform::concurrency::SpareBlockingPlaces spare(decoderThreadsAlone() - 1);
      const auto video = media::VideoFile::open(path);
      platform::media::AssetImageGenerator generator(video->makeAsset());
      // The calling thread counts as one and needs no spare place; the others are as many as were
      // really obtained. On 8 cores 8 places are asked for, and if count() answers 3 the decoder
      // is set to 4 threads.
      generator.setDecoderThreadCount(static_cast<int>(1 + spare.count()));
      generator.setAppliesPreferredTrackTransform(true);
      // The width is left practically unbounded, so the height alone limits the size and a very
      // wide video is not shrunk further.
      generator.setMaximumSize({std::numeric_limits<double>::max(), static_cast<double>(heightPx)});
      image = generator.copyImage(platform::media::MediaTime::fromSeconds(timeMs / 1000.0, 600),
                                  platform::media::ImageTimeTolerance::kAtOrAfter);
    }
    // The decoder and its pictures are gone: the call holds one picture while it encodes.
    return surfaces::EncodedImage(image, surfaces::EncodedImage::Format::png());
  });
}

void MediaFiles::writeWav(const std::string& path, const std::string& outputPath,
                          double sampleRate) {
  // The copy would replace the recording it is made from (or one of its segments).
  if (auto refusal = media::outputNamingAnInput(outputPath, {path})) {
    throw media::MediaError::unwritable(*refusal);
  }
  // Found now, with the error of the move, rather than after the whole decode.
  platform::media::checkExportTarget(outputPath);
  native_bridge::runBlockingWork([&](const native_bridge::CancellationProbe& probe) {
    const std::string extension = std::filesystem::path(outputPath).extension().string();
    // Declared first, so that it goes last: the writer closes before its file goes.
    platform::media::ExportFile file =
        platform::media::ExportFile::createBeside(outputPath, ".partial", extension);
    // Samples go through the temporary file's descriptor, so nothing is written at outputPath
    // before the move below.
    platform::audio::AudioFileWriter writer(file.descriptor(), outputPath, sampleRate);
    const media::AudioSampleReader reader{path, sampleRate,
                                          media::AudioSampleReader::Channels::mixedToMono};
    // Each block goes straight to the writer, so this method never holds the whole sound in
    // memory, however long the recording is.
    reader.read([&] { return probe.isCancelled(); },
                [&](std::span<const float> samples) { writer.write(samples); });
    // The reader is told of a cancellation only through a flag and may return with part of the
    // sound. The check has to stand before finish() and the move, or a cut-off recording could
    // replace the file at outputPath.
    probe.check();
    // Finished before the move, so that the file which appears at outputPath is already complete.
    writer.finish();
    platform::media::moveAllIntoPlace({&file});
  });
}

native_bridge::Float32Array MediaFiles::getAudioWaveform(const std::string& path,
                                                         double samplesPerSecond) {
  return native_bridge::runBlockingWork([&](const native_bridge::CancellationProbe& probe) {
    const media::AudioSampleReader reader{path, samplesPerSecond,
                                          media::AudioSampleReader::Channels::mixedToMono};
    // A rate the reader refuses is its error to give; a length the header tells is checked
    // before anything is decoded, and the samples are counted against the limit as they come.
    if (samplesPerSecond >= media::AudioSampleReader::kMinSampleRate &&
        samplesPerSecond <= media::AudioSampleReader::kMaxSampleRate) {
      // The file is opened here only for its length. A NaN rate fails both comparisons above and
      // so goes to the reader as well. A length that is not finite passes this check and is caught
      // by the running count.
      const double durationMs = media::VideoFile::open(path)->durationMs();
      if (std::isfinite(durationMs) &&
          durationMs / 1000.0 * samplesPerSecond > kMaxWaveformSamples) {
        // At 1000 samples a second, for example, the limit is reached after about 67109 seconds,
        // some 18.6 hours. A take of exactly the limit is still accepted, here and in the count
        // below.
        throw media::MediaError::unreadable(path, kWaveformLimitText());
      }
    }
    std::vector<float> samples;
    reader.read([&] { return probe.isCancelled(); },
                [&](std::span<const float> block) {
                  // Tested before the insert, so the vector never holds more samples than the
                  // limit, even when the header gave no length or too short a one.
                  if (static_cast<double>(samples.size() + block.size()) > kMaxWaveformSamples) {
                    throw media::MediaError::unreadable(path, kWaveformLimitText());
                  }
                  samples.insert(samples.end(), block.begin(), block.end());
                });
    // Without this check a cancelled read could pass on part of the take, scaled by a peak that
    // belongs to that part alone.
    probe.check();
    // Moved through rather than copied: normalized() rewrites the same buffer in place, and at the
    // limit the samples take 256 MiB.
    return native_bridge::Float32Array(Waveform::normalized(std::move(samples), samplesPerSecond));
  });
}

const native_bridge::GroupDescriptor& MediaFiles::exposedGroup() {
  using native_bridge::ArgumentsContainer;
  using native_bridge::MethodDescriptor;
  using native_bridge::MethodKind;
  using native_bridge::PreparedCall;
  using native_bridge::ResultEncoder;
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid; the language makes this first construction thread-safe.
  static const native_bridge::GroupDescriptor group{
      "mediaFiles",
      "Media files as files: what they are, a frame of one, the shape of their sound.",
      native_bridge::GroupIsolation::kShared,
      {MethodDescriptor{.name = "probe",
                        .kind = MethodKind::kMethod,
                        .documentation =
                            "Duration, size, frame rate and whether there is sound, read from the "
                            "headers (no decode).\nMovies, audio files, HLS playlists and GIFs.",
                        .parameters = {{"path", JSType::string(), false}},
                        .result = MediaFileFacts::jsType(),
                        .isThrowing = true,
                        .prepare =
                            [](ArgumentsContainer& args) {
                              // Arguments are taken one after another, so the calls to next() must
                              // keep the order of the parameters list, here and in the entries
                              // below. The values are moved into the closure because it runs after
                              // this function has returned.
                              auto path = args.next<std::string>();
                              // Opening the file and reading its headers: blocking work.
                              return PreparedCall::blockingMethod(
                                  [path = std::move(path)](const ResultEncoder& out) {
                                    return out.encode(probe(path));
                                  });
                            }},
       MethodDescriptor{
           .name = "getVideoFrame",
           .kind = MethodKind::kMethod,
           .documentation =
               "The video's frame at `timeMs`, `heightPx` tall (its aspect kept), as a PNG.",
           .parameters = {{"path", JSType::string(), false},
                          {"timeMs", JSType::number(), true},
                          {"heightPx", JSType::number(), false}},
           .result = jsTypeOf<surfaces::EncodedImage>(),
           .isThrowing = true,
           .prepare =
               [](ArgumentsContainer& args) {
                 auto path = args.next<std::string>();
                 // An omitted time asks for the frame at 0; this default belongs with the true in
                 // the parameter's entry above.
                 double timeMs = args.next<double>([] { return 0.0; });
                 auto heightPx = args.next<std::int64_t>();
                 return PreparedCall::blockingMethod(
                     [path = std::move(path), timeMs, heightPx](const ResultEncoder& out) {
                       return out.encode(getVideoFrame(path, timeMs, heightPx));
                     });
               }},
       MethodDescriptor{
           .name = "writeWav",
           .kind = MethodKind::kMethod,
           .documentation = "The file's first audio track as a mono 16-bit WAV at `sampleRate` "
                            "(whisper.cpp reads 16 kHz\nWAV only).",
           .parameters = {{"path", JSType::string(), false},
                          {"outputPath", JSType::string(), false},
                          {"sampleRate", JSType::number(), true},
                          {"signal", JSType::optional(JSType::abortSignal()), true}},
           .result = JSType::voidType(),
           .isThrowing = true,
           .prepare =
               [](ArgumentsContainer& args) {
                 auto path = args.next<std::string>();
                 auto outputPath = args.next<std::string>();
                 // The default is the 16 kHz that the documentation text names; changing one means
                 // changing the other.
                 double sampleRate = args.next<double>([] { return 16000.0; });
                 // Decoding the signal registers it with the call; an abort cancels the task.
                 auto signal = args.nextIfPresent<native_bridge::AbortSignal>();
                 // The body does not name the signal, yet the closure captures it so that it lives
                 // as long as the prepared call. The abort itself reaches writeWav through the
                 // cancellation probe.
                 return PreparedCall::blockingMethod(
                     [path = std::move(path), outputPath = std::move(outputPath), sampleRate,
                      signal = std::move(signal)](const ResultEncoder& out) {
                       writeWav(path, outputPath, sampleRate);
                       return out.encodeVoid();
                     });
               }},
       MethodDescriptor{
           .name = "getAudioWaveform",
           .kind = MethodKind::kMethod,
           .documentation =
               "The sound of the file's first audio track for the timeline: mono, "
               "`samplesPerSecond` samples\na second (resampled), each the sample's level 0...1 "
               "against the take's loud parts (the 95th\npercentile of its per-second peaks, so "
               "one click does not flatten a quiet take).",
           .parameters = {{"path", JSType::string(), false},
                          {"samplesPerSecond", JSType::number(), false},
                          {"signal", JSType::optional(JSType::abortSignal()), true}},
           .result = JSType::float32Array(),
           .isThrowing = true,
           .prepare = [](ArgumentsContainer& args) {
             auto path = args.next<std::string>();
             // No default here: a caller has to choose the rate, which also sets how long the
             // returned array is.
             auto rate = args.next<double>();
             auto signal = args.nextIfPresent<native_bridge::AbortSignal>();
             return PreparedCall::blockingMethod(
                 [path = std::move(path), rate,
                  signal = std::move(signal)](const ResultEncoder& out) {
                   return out.encode(getAudioWaveform(path, rate));
                 });
           }}}};
  return group;
}

}  // namespace halvard::media_files
