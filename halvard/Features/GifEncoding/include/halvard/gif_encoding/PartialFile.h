// PartialFile: the file a GIF is written into before it is moved to its output path.
#pragma once

#include <string>

namespace halvard::gif_encoding {

// create() removes a stale "<outputPath>.partial" left by earlier builds (never a folder) and
// makes a new empty file "<outputPath>.partial-<12 random letters and digits>" with
// O_CREAT|O_EXCL|O_NOFOLLOW, so that two exports to one path never share, remove or move each
// other's file. The descriptor is opened once and closed once. Destroyed before
// moveIntoPlace() succeeded, it closes the file and removes it. One thread at a time.
//
//   PartialFile file = PartialFile::create("/exports/clip.gif");
//   write(file.fd(), ...);
//   file.finish();                       // flushed to the storage device and closed
//   file.moveIntoPlace("/exports/clip.gif");
class PartialFile {
 public:
  // Throws GifEncodingError::cannotWrite("<outputPath>.partial") when the folder does not take
  // the file.
  static PartialFile create(const std::string& outputPath);

  PartialFile(PartialFile&& other) noexcept;
  PartialFile& operator=(PartialFile&&) = delete;
  ~PartialFile();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Flushes the file to the storage device and closes it. Throws PlatformError ("posix").
  void finish();
  // REQUIRES: finish() succeeded. Renames the file to `outputPath` in one step, replacing a file
  // there. Throws GifEncodingError::cannotWrite(outputPath).
  void moveIntoPlace(const std::string& outputPath);

 private:
  PartialFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  void close() noexcept;

  std::string path_;
  int fd_ = -1;
  bool moved_ = false;
};

}  // namespace halvard::gif_encoding
