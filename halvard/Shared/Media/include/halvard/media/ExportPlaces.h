// ExportPlaces: how many export calls of the process run at once; the rest wait in line without
// a thread.
#pragma once

#include <cstddef>

#include <platform/concurrency/BlockingWorkPlaces.h>

namespace halvard::media {

// The places of the calls that make an export's files. They are not the process's blocking
// places (BlockingWorkPlaces::shared()): an export runs threads of its own that no place counts
// (its encoders', its readers' and writers'), and one that asks the application for frames waits
// for them in its place, so that a frame the application makes with the service's other calls
// must not wait in line behind exports.
//
// encodes(): the calls that encode video (videoEncoding, proResEncoding and gifEncoding's
// encode, mediaConversion's convertForEditing), one at a time: each one's encoders already take
// every core, and a 1080p encode holds most of a gigabyte.
//
// assembly(): the calls that copy samples or mix sound into an export's files (flattenPlaylist,
// muxVideoWithAudio, composeAudioMix), kAssemblyPlaces at once: a few threads and megabytes
// each.
//
// Threads: any.
class ExportPlaces {
 public:
  static constexpr std::size_t kEncodePlaces = 1;
  static constexpr std::size_t kAssemblyPlaces = 4;

  static platform::concurrency::BlockingWorkPlaces& encodes();
  static platform::concurrency::BlockingWorkPlaces& assembly();
};

}  // namespace halvard::media
