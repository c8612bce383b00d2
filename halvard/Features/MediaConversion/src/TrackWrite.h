// TrackWrite: the reader and pump pairs of one output file: made, started, run to their end with
// the call's cancellation reaching the readers, and finished.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <platform/media/Asset.h>
#include <platform/media/AssetReader.h>
#include <platform/media/AssetTrack.h>
#include <platform/media/AssetWriter.h>
#include <platform/media/AssetWriterInput.h>

namespace halvard::media_conversion {

// One reader with its one output and the writer input its samples go to.
struct ReaderPump {
  std::shared_ptr<platform::media::AssetReader> reader;
  std::shared_ptr<platform::media::AssetWriterInput> input;
};

// Samples as stored, undecoded, with their timing, the track's edit list and an AAC track's
// start-up samples as the source declares them; video keeps its display matrix when asked.
// Throws PlatformError when the reader cannot be made.
ReaderPump copiedTrack(const std::shared_ptr<platform::media::Asset>& asset,
                       const platform::media::AssetTrack& track, bool keepsTransform);

// What the failures of writeTracks say when the platform gives no error of its own.
struct WriteFallbacks {
  std::string readerWouldNotStart;
  std::string writerWouldNotStart;
};

// Adds the inputs to `writer`, starts the readers and the writer, runs every pair's pump at
// once and finishes the file. `onProgressSample` gets the presentation time in seconds of each
// sample of the first pair. The first pump error passes on after every pump has ended; a
// cancelled call cancels the writer and throws CancellationError; a failed reader cancels the
// writer and throws MediaConversionError. The writer is not cancelled for a refused sample.
// Returns how many samples each pair handed to the writer, in the order of `pairs`.
std::vector<int64_t> writeTracks(platform::media::AssetWriter& writer,
                                 const std::vector<ReaderPump>& pairs,
                                 const WriteFallbacks& fallbacks,
                                 const std::function<void(double)>& onProgressSample);

}  // namespace halvard::media_conversion
