// ProResWriter: writes BGRA frames into a ProRes QuickTime movie through the platform's asset
// writer (prores_ks on Linux).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <halvard/video_encoding/ExportMovieWriter.h>

#include <halvard/surfaces/SurfaceHandle.h>

#include "halvard/pro_res_encoding/ProResEncodingJob.h"

namespace halvard::pro_res_encoding {

// Frames are 'BGRA' surfaces of the job's size, copied under their read lock into a buffer of
// the writer's pool; the movie is tagged BT.709 (primaries, transfer function, matrix) in video
// range. Constructed, the writer is writing from time zero into `file` (which must outlive it).
// Destroying an unfinished writer abandons the file. One thread at a time.
class ProResWriter {
 public:
  // REQUIRES: a job that checkProResEncodingJob accepts. Throws ProResEncodingError, or the
  // platform's PlatformError when the file cannot be made.
  ProResWriter(const ProResEncodingJob& job, const platform::media::ExportFile& file);
  ~ProResWriter();

  // Throws ProResEncodingError, or CancellationError when the task is cancelled while it waits
  // for room in the encoder.
  void append(const surfaces::SurfaceHandle& frame, std::int64_t position);
  void finish(std::int64_t frameCount);
  // Abandons the movie unless it has finished.
  void cancel() noexcept;

 private:
  const ProResEncodingJob job_;
  std::optional<video_encoding::ExportMovieWriter> movie_;
};

// Throws ProResEncodingError::invalidJob for a job whose numbers have no meaning or that the
// encoder cannot take: an empty path, a size that is not even or outside 16×16 to 8192×8192, a
// frame rate outside 1 to 240 and a negative frame count; ProResEncodingError::writer
// (platform::media::kNoPictureRefusal) for no frame at all.
void checkProResEncodingJob(const ProResEncodingJob& job);

}  // namespace halvard::pro_res_encoding
