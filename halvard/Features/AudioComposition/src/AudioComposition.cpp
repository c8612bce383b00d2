/*
 * Exposes two steps of an export's sound to JavaScript: mixing audio segments into one file, and
 * putting rendered video and audio files together as the final movie. exposedGroup describes both
 * calls; their prepare steps decode the arguments in a fixed order and return a closure that runs
 * later, in one of the export assembly places. The mix checks its length and its output path
 * before it opens a source, then hands cancellation and progress to the mix writer. The mux leaves
 * its work and its checks to ExportMuxer.
 */
#include "halvard/audio_composition/AudioComposition.h"

#include <memory>

#include <native_bridge/AbortSignal.h>
#include <native_bridge/BlockingWork.h>

#include <halvard/audio_mixing/MixError.h>
#include <halvard/audio_mixing/MixFileWriter.h>
#include <halvard/audio_mixing/MixFormat.h>
#include <halvard/audio_mixing/MixLayout.h>
#include <halvard/audio_mixing/MixSourceCatalog.h>
#include <halvard/media/ExportPlaces.h>
#include <halvard/media/InputFiles.h>

#include "halvard/audio_composition/AudioCompositionError.h"
#include "halvard/audio_composition/ExportMuxer.h"

namespace halvard::audio_composition {

namespace {

using native_bridge::JSType;
using native_bridge::jsTypeOf;
using Progress = native_bridge::JSCallback<double>;

// The longest mix asked for: a day. A mix is written block by block, the whole length, before it
// answers; a length far beyond any export only fills the disk until it is aborted.
constexpr double kMaxDurationMs = 86'400'000;

// Turns the optional JS callback into a plain function that is empty when no callback was given,
// so whoever receives it must test it before calling. The lambda holds its own copy of the
// callback.
std::function<void(double)> forward(const std::optional<Progress>& onProgress) {
  if (!onProgress) return {};
  return [onProgress](double value) { (*onProgress)(value); };
}

}  // namespace

// Throws AudioCompositionError for a length out of range, for an output that is also a source, and
// for a MixError raised while the mix is laid out or written. Without `durationMs` the writer gets
// no frame count.
void AudioComposition::composeAudioMix(const std::vector<audio_mixing::AudioMixSegment>& segments,
                                       const std::string& outputPath, MixedAudioFormat format,
                                       std::optional<double> durationMs,
                                       const std::optional<Progress>& onProgress) {
  // Written as a negated range so that NaN is refused too, since both comparisons with NaN are
  // false. The two ends are allowed: 0 passes, 86400000 (24 x 3600 x 1000) passes and 86400001
  // throws.
  if (durationMs && !(*durationMs >= 0 && *durationMs <= kMaxDurationMs)) {
    throw AudioCompositionError::mix("durationMs must lie within 0 to 86400000 ms (a day)");
  }
  const auto progress = forward(onProgress);
  native_bridge::runBlockingWork([&](const platform::concurrency::CancellationProbe& probe) {
    // Before any source is opened: the mix must not replace one of the files it is made from.
    std::vector<std::string> sources;
    for (const audio_mixing::AudioMixSegment& segment : segments) sources.push_back(segment.path);
    // A value here is the text of the refusal; no value lets the mix go on.
    if (auto refusal = media::outputNamingAnInput(outputPath, sources)) {
      throw AudioCompositionError::mix(*refusal);
    }
    try {
      auto catalog = std::make_shared<audio_mixing::MixSourceCatalog>();
      // The layout is built against this catalog and the writer then gets the same one, so the two
      // must keep sharing a single object.
      audio_mixing::MixLayout layout(segments, *catalog);
      std::optional<int64_t> frames;
      // The frame count is taken from seconds, so 1500 ms goes in as 1.5. A `durationMs` of 0
      // still sets a count, which differs from leaving it out.
      if (durationMs) frames = audio_mixing::MixFormat::frames(*durationMs / 1000.0);
      audio_mixing::MixFileWriter::write(
          layout, catalog, outputPath, mixFileFormat(format), frames,
          [&probe] { return probe.isCancelled(); },
          [&progress](double value) {
            // Calling an empty std::function throws std::bad_function_call, hence the test when
            // the caller gave no callback.
            if (progress) progress(value);
          });
    } catch (const audio_mixing::MixError& error) {
      // Only MixError is translated; an exception of another type leaves unchanged.
      throw AudioCompositionError::mix(error.description());
    }
  });
}

// Adds no check of its own: ExportMuxer::run refuses an empty `videoPaths`, PCM sound for an
// output other than `.mov`, and an output that names an input. It also watches the current task
// for cancellation. A progress of 1 comes only after the movie has been moved into place; samples
// report values below that.
void AudioComposition::muxVideoWithAudio(const std::vector<std::string>& videoPaths,
                                         const std::vector<std::string>& audioPaths,
                                         const std::string& outputPath, MuxAudioCodec audioCodec,
                                         const std::optional<Progress>& onProgress) {
  ExportMuxer muxer(videoPaths, audioPaths, outputPath, audioCodec);
  muxer.run(forward(onProgress));
}

const native_bridge::GroupDescriptor& AudioComposition::exposedGroup() {
  // Built on the first call and kept until the process ends, so the returned reference stays
  // valid.
  static const native_bridge::GroupDescriptor group{
      "audioComposition",
      "An export's sound: the project's audio segments mixed into one file, and that file put "
      "beside the rendered video.\nEach call in a process of its own: an export's long "
      "AVFoundation work must not take the editor's video down with\nit.",
      native_bridge::GroupIsolation::kDedicatedProcess,
      {native_bridge::MethodDescriptor{
           .name = "composeAudioMix",
           .kind = native_bridge::MethodKind::kMethod,
           .documentation =
               "Mixes `segments` into `outputPath` (an `.m4a` in `format`) with the renderer the "
               "editor plays them with\n(`AudioPlayback`): each cut from its source file, sped up "
               "or slowed (pitch kept), at its volume, placed at its\n`insertAtMs`. As long as the "
               "last segment, or exactly `durationMs` (silence after the mix, or the mix "
               "cut).\nReads any format AVFoundation does, HLS recordings included.",
           .parameters = {{"segments", JSType::array(audio_mixing::AudioMixSegment::jsType()),
                           false},
                          {"outputPath", JSType::string(), false},
                          {"format", jsTypeOf<MixedAudioFormat>(), true},
                          {"durationMs", JSType::optional(JSType::number()), true},
                          {"onProgress", JSType::optional(jsTypeOf<Progress>()), true},
                          {"signal", JSType::optional(JSType::abortSignal()), true}},
           .result = JSType::voidType(),
           .isThrowing = true,
           .prepare =
               [](native_bridge::ArgumentsContainer& args) {
                 // Arguments are taken one after another in the order `parameters` lists them; a
                 // change of order in one place needs the same change in the other.
                 auto segments = args.next<std::vector<audio_mixing::AudioMixSegment>>();
                 auto outputPath = args.next<std::string>();
                 // Left out, the format is Apple Lossless, which muxVideoWithAudio does not copy:
                 // it decodes such a file and encodes the sound again. A mix that is to be copied
                 // into the movie as it is has to be asked for as `aac`.
                 auto format =
                     args.next<MixedAudioFormat>([] { return MixedAudioFormat::appleLossless; });
                 auto durationMs = args.nextIfPresent<double>();
                 auto onProgress = args.nextIfPresent<Progress>();
                 // Decoding the signal binds it to the call: an abort cancels the call's task,
                 // or takes the call out of line while it waits for its place.
                 auto signal = args.nextIfPresent<native_bridge::AbortSignal>();
                 // In one of the few places of an export's assembly; the mix's blocking work
                 // runs there.
                 return native_bridge::PreparedCall::blockingMethod(
                     [segments = std::move(segments), outputPath = std::move(outputPath), format,
                      durationMs, onProgress = std::move(onProgress),
                      signal = std::move(signal)](const native_bridge::ResultEncoder& out) {
                       // Runs after prepare has returned, which is why the closure owns the
                       // decoded arguments instead of referring to them.
                       composeAudioMix(segments, outputPath, format, durationMs, onProgress);
                       return out.encodeVoid();
                     },
                     media::ExportPlaces::assembly());
               }},
       native_bridge::MethodDescriptor{
           .name = "muxVideoWithAudio",
           .kind = native_bridge::MethodKind::kMethod,
           .documentation =
               "The final movie: the video of `videoPaths` as it is (never re-encoded) — one "
               "file, or segments of one export\nencoded side by side, joined in order (each "
               "starts on a keyframe; they must share one format) — with every file of\n"
               "`audioPaths` summed into one track (none: a silent movie), the length of the "
               "video: AAC, or\nuncompressed PCM for an editing format (`audioCodec`). A `.mov` "
               "output is a QuickTime movie,\nanything else an MP4. Its index goes first, so it "
               "plays while it downloads. Written beside\n`outputPath` and moved there when "
               "complete.",
           .parameters = {{"videoPaths", JSType::array(JSType::string()), false},
                          {"audioPaths", JSType::array(JSType::string()), false},
                          {"outputPath", JSType::string(), false},
                          {"audioCodec", jsTypeOf<MuxAudioCodec>(), true},
                          {"onProgress", JSType::optional(jsTypeOf<Progress>()), true},
                          {"signal", JSType::optional(JSType::abortSignal()), true}},
           .result = JSType::voidType(),
           .isThrowing = true,
           .prepare = [](native_bridge::ArgumentsContainer& args) {
             auto videoPaths = args.next<std::vector<std::string>>();
             auto audioPaths = args.next<std::vector<std::string>>();
             auto outputPath = args.next<std::string>();
             // With the default `aac`, a single audio file whose first audio track is AAC is
             // copied; several files, or another codec, are summed and encoded.
             auto audioCodec = args.next<MuxAudioCodec>([] { return MuxAudioCodec::aac; });
             auto onProgress = args.nextIfPresent<Progress>();
             // Not read again here: it moves into the closure so that it lives as long as the
             // prepared call.
             auto signal = args.nextIfPresent<native_bridge::AbortSignal>();
             // A copy of the video beside the sound: one of the few places of an export's
             // assembly.
             return native_bridge::PreparedCall::blockingMethod(
                 [videoPaths = std::move(videoPaths), audioPaths = std::move(audioPaths),
                  outputPath = std::move(outputPath), audioCodec,
                  onProgress = std::move(onProgress),
                  signal = std::move(signal)](const native_bridge::ResultEncoder& out) {
                   muxVideoWithAudio(videoPaths, audioPaths, outputPath, audioCodec, onProgress);
                   return out.encodeVoid();
                 },
                 media::ExportPlaces::assembly());
           }}}};
  return group;
}

}  // namespace halvard::audio_composition
