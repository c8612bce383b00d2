/*
 * Offers two conversions to JavaScript as one described group and hands the work to
 * EditingConversion and PlaylistFlattening. A call first passes through its `prepare`, which takes
 * the arguments out in order and returns a blocking method bound to one of the ExportPlaces. When
 * that method runs, it calls the matching function here, which builds a conversion object from the
 * paths and runs it on the calling thread. Errors are not caught on the way, so a throw from `run`
 * reaches whoever invoked the prepared call.
 */
#include "halvard/media_conversion/MediaConversion.h"

#include <halvard/media/ExportPlaces.h>
#include <native_bridge/AbortSignal.h>

#include "halvard/media_conversion/EditingConversion.h"
#include "halvard/media_conversion/PlaylistFlattening.h"

namespace halvard::media_conversion {

namespace {

using native_bridge::ArgumentsContainer;
using native_bridge::JSCallback;
using native_bridge::JSType;
using native_bridge::MethodDescriptor;
using native_bridge::MethodKind;
using native_bridge::PreparedCall;
using native_bridge::ResultEncoder;

// The returned function holds its own copy of the optional callback, so it does not depend on the
// caller's variable. It can be called whether or not a callback was given, which matters because
// the `run` methods call their progress function without testing it.
std::function<void(double)> progressTo(const std::optional<JSCallback<double>>& onProgress) {
  return [onProgress](double value) {
    if (onProgress) (*onProgress)(value);
  };
}

// Shared by both descriptors, and optional to agree with the `nextIfPresent` that reads the
// argument in each `prepare`.
JSType progressType() { return JSType::optional(native_bridge::jsTypeOf<JSCallback<double>>()); }

}  // namespace

ConvertedMedia MediaConversion::convertForEditing(
    const std::string& sourcePath, const std::string& videoOutputPath,
    const std::string& audioOutputPath, const std::optional<JSCallback<double>>& onProgress) {
  // The three strings are taken by position as source, video output and audio output. Swapped ones
  // would still compile, and would make the source a file to be replaced.
  EditingConversion conversion{sourcePath, videoOutputPath, audioOutputPath};
  return conversion.run(progressTo(onProgress));
}

void MediaConversion::flattenPlaylist(const std::string& playlistPath,
                                      const std::string& outputPath,
                                      const std::optional<JSCallback<double>>& onProgress) {
  PlaylistFlattening flattening{playlistPath, outputPath};
  flattening.run(progressTo(onProgress));
}

const native_bridge::GroupDescriptor& MediaConversion::exposedGroup() {
  // Built on the first call and kept until the process ends, so the returned reference stays
  // valid. C++ guards the initialization of a local static, so two threads may make the first call
  // together.
  static const native_bridge::GroupDescriptor group{
      "mediaConversion",
      "Media made into what a project reads: other people's videos into an H.264 movie and an "
      "AAC file, and a recording's\nplaylists into single files.\nEach call in a process of its "
      "own (a long encode).",
      native_bridge::GroupIsolation::kDedicatedProcess,
      {MethodDescriptor{
           .name = "convertForEditing",
           .kind = MethodKind::kMethod,
           .documentation =
               "Writes the source's video to `videoOutputPath` (an `.mp4`, video only) and its "
               "sound to\n`audioOutputPath` (an `.m4a`; not written when there is none). H.264 "
               "that needs no rotating\nis copied as it is; anything else is encoded once on the "
               "hardware encoder, upright. AAC\nsound is copied, other sound encoded.",
           .parameters = {{"sourcePath", JSType::string(), false},
                          {"videoOutputPath", JSType::string(), false},
                          {"audioOutputPath", JSType::string(), false},
                          {"onProgress", progressType(), true},
                          {"signal", JSType::optional(JSType::abortSignal()), true}},
           .result = ConvertedMedia::jsType(),
           .isThrowing = true,
           .prepare =
               [](ArgumentsContainer& args) {
                 // Arguments come out in the order of `.parameters`, with `next` for the required
                 // ones and `nextIfPresent` for those marked true. A parameter added or moved in
                 // that list needs the same change here, or the later ones are read from the wrong
                 // position.
                 auto source = args.next<std::string>();
                 auto video = args.next<std::string>();
                 auto audio = args.next<std::string>();
                 auto onProgress = args.nextIfPresent<JSCallback<double>>();
                 // Decoding the signal registers it with the call; an abort cancels the task, or
                 // takes the call out of line while it waits for its place.
                 auto signal = args.nextIfPresent<native_bridge::AbortSignal>();
                 // In the place of the process's one encode: its decoder and encoder take every
                 // core.
                 return PreparedCall::blockingMethod(
                     [=, signal = std::move(signal)](const ResultEncoder& out) {
                       // This body may run after `prepare` has returned, so the closure owns
                       // copies of the paths and the callback. It also owns `signal`, which the
                       // body never reads: holding it keeps the decoded signal for as long as the
                       // closure lives.
                       return out.encode(convertForEditing(source, video, audio, onProgress));
                     },
                     media::ExportPlaces::encodes());
               }},
       MethodDescriptor{
           .name = "flattenPlaylist",
           .kind = MethodKind::kMethod,
           .documentation =
               "A recording's HLS playlist as one file at `outputPath` (`.m4a` for audio, `.mp4` "
               "or `.mov` for video): every\nsample copied as it is, timed as AVFoundation plays "
               "the playlist. The AAC encoder's start-up samples stay declared\nas start-up "
               "(`ffmpeg -c copy` made them 44 ms of sound at the start of every microphone). "
               "Written beside the\noutput and moved there when complete.",
           .parameters = {{"playlistPath", JSType::string(), false},
                          {"outputPath", JSType::string(), false},
                          {"onProgress", progressType(), true},
                          {"signal", JSType::optional(JSType::abortSignal()), true}},
           .result = JSType::voidType(),
           .isThrowing = true,
           .prepare = [](ArgumentsContainer& args) {
             // Two paths here instead of three, then the same optional pair as above; the signal
             // must still be decoded although the body does not use it.
             auto playlist = args.next<std::string>();
             auto output = args.next<std::string>();
             auto onProgress = args.nextIfPresent<JSCallback<double>>();
             auto signal = args.nextIfPresent<native_bridge::AbortSignal>();
             // A copy of samples: one of the few places of an export's assembly.
             return PreparedCall::blockingMethod(
                 [=, signal = std::move(signal)](const ResultEncoder& out) {
                   // The conversion returns nothing, so the void result is encoded only after it
                   // has come back; a throw skips that line and no result is written.
                   flattenPlaylist(playlist, output, onProgress);
                   return out.encodeVoid();
                 },
                 media::ExportPlaces::assembly());
           }}}};
  return group;
}

}  // namespace halvard::media_conversion
