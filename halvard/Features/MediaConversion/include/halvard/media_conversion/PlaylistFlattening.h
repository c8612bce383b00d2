// PlaylistFlattening: one HLS recording (or plain movie) copied sample for sample into one
// .m4a, .mp4 or .mov file, written beside the target and moved there when complete.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace halvard::media_conversion {

struct PlaylistFlattening {
  std::filesystem::path playlistURL;
  std::filesystem::path outputURL;

  // ".<name>.flattening.<ext>" in the target's folder.
  static std::filesystem::path temporaryURL(const std::filesystem::path& outputURL);
  // "ipod" (M4A), "mp4" or "mov" by the extension in any case. Throws MediaConversionError
  // "cannot write a .<ext> file" for another.
  static std::string fileType(const std::filesystem::path& outputURL);

  // Progress follows the first kept track's sample times, then 1.0. The target is untouched by
  // any failure or cancellation, else replaced whole. Throws MediaConversionError (also when the
  // target names the playlist, and when a video track or every track gives no sample), the
  // platform's errors and CancellationError.
  void run(const std::function<void(double)>& onProgress) const;

 private:
  void write(int fd, const std::filesystem::path& temporary,
             const std::function<void(double)>& onProgress) const;
};

}  // namespace halvard::media_conversion
