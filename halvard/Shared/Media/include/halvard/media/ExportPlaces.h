// ExportPlaces: how many export calls of the process run at once; the rest wait in line without
// a thread.
#pragma once

#include <cstddef>

#include <platform/concurrency/BlockingWorkPlaces.h>

namespace halvard::media {

// The places of the calls that make an export's files. They are not the process's blocking
// places (BlockingWorkPlaces::shared()): an export runs threads of its own that no place counts
// (its encoders', readers' and writers'), and an encode waits in its place for the application's
// frames, which the application may render with the service's other calls: those must never
// wait in line behind it.
//
// encodes(): the calls that encode video (videoEncoding, proResEncoding and gifEncoding's
// encode, mediaConversion's convertForEditing), one at a time: each one's encoders already take
// every core, and a 1080p encode holds about 0.6 GB (1.6 GB at 4K through the linked library).
//
// assembly(): the calls that copy samples or mix sound into an export's files (flattenPlaylist,
// muxVideoWithAudio, composeAudioMix), assemblyCapacity() at once: each keeps about one core
// busy, with two or three threads and a few megabytes.
//
// Threads: any.
class ExportPlaces {
 public:
  static constexpr std::size_t kEncodePlaces = 1;
  // max(4, half the cores this process may run on).
  static std::size_t assemblyCapacity();

  static platform::concurrency::BlockingWorkPlaces& encodes();
  static platform::concurrency::BlockingWorkPlaces& assembly();
};

}  // namespace halvard::media
