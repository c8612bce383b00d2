// PartialFile: the file a GIF is written into before it is moved to its output path.
#pragma once

#include <string>

#include <platform/media/ExportFile.h>

namespace halvard::gif_encoding {

// The export files of the video and ProRes exports (platform::media::ExportFile): unnamed
// beside the output until it is moved into place where the folder allows it, so that a process
// killed part way (SIGKILL, SIGTERM) leaves nothing; elsewhere named
// ".<stem>.partial-<process id>-<12 letters and digits><extension>" and removed by the next
// export of that output once its process is gone. create() also removes a stale
// "<outputPath>.partial" left by earlier builds (never a folder). Two exports to one path never
// share, remove or move each other's file. Destroyed before moveIntoPlace() succeeded, the
// file goes. One thread at a time.
//
//   PartialFile file = PartialFile::create("/exports/clip.gif");
//   write(file.fd(), ...);
//   file.finish();                       // flushed to the storage device
//   file.moveIntoPlace("/exports/clip.gif");
class PartialFile {
 public:
  // Before any work: throws GifEncodingError::cannotWrite("<outputPath>.partial") for a folder
  // that could not take the file, as create() would, and cannotWrite(outputPath) for an output
  // path the GIF could not be put at, as moveIntoPlace() would
  // (platform::media::checkExportTarget). Looks only.
  static void checkOutput(const std::string& outputPath);

  // Throws GifEncodingError::cannotWrite("<outputPath>.partial") when the folder does not take
  // the file.
  static PartialFile create(const std::string& outputPath);

  PartialFile(PartialFile&& other) noexcept = default;
  PartialFile& operator=(PartialFile&&) = delete;

  int fd() const { return file_.descriptor(); }
  // The file's name while it has one; empty for an unnamed file.
  const std::string& path() const { return file_.temporaryPath(); }

  // Flushes the file to the storage device. Throws PlatformError ("posix").
  void finish();
  // REQUIRES: finish() succeeded. Puts the file at `outputPath` in one step, replacing a file
  // there that this user may write (platform::media::moveAllIntoPlace). Throws
  // GifEncodingError::cannotWrite(outputPath).
  void moveIntoPlace(const std::string& outputPath);

 private:
  explicit PartialFile(platform::media::ExportFile file) : file_(std::move(file)) {}

  platform::media::ExportFile file_;
};

}  // namespace halvard::gif_encoding
