// ExportMuxer: an export's final movie: its video copied without re-encoding (one file, or
// segments joined in order) beside at most one audio track, in an MP4 or QuickTime movie whose
// index comes first, written beside the target and moved into place when complete.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "halvard/audio_composition/AudioCompositionTypes.h"

namespace halvard::audio_composition {

class ExportMuxer {
 public:
  ExportMuxer(std::vector<std::string> videoPaths, std::vector<std::string> audioPaths,
              std::string outputPath, MuxAudioCodec audioCodec);

  // Runs in the calling task and polls its cancellation. `onProgress` gets the video's progress
  // from 0 (below 1, on a pump's thread) and exactly 1 once the movie is in place. Throws
  // AudioCompositionError (unreadable, muxFailed), platform::concurrency::CancellationError,
  // the media layer's MediaError for a refused sample, or the platform's errors (before anything
  // is read, platform::media::checkExportTarget's for an output the movie could not be put at).
  // On any failure the output stays as it was and nothing is left beside it.
  void run(const std::function<void(double)>& onProgress) const;

 private:
  const std::vector<std::string> videoPaths_;
  const std::vector<std::string> audioPaths_;
  const std::string outputPath_;
  const MuxAudioCodec audioCodec_;
};

}  // namespace halvard::audio_composition
