// PlaylistVirtualFile: an HLS recording's init segment and media segments served to the media
// reader as one virtual MP4 file, read in place from the segment files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "halvard/media/HLSPlaylist.h"
#include "platform/files/FileDescriptor.h"
#include "platform/media/Asset.h"
#include "platform/media/DelegateQueue.h"
#include "platform/media/LoadingRequest.h"

namespace halvard::media {

// Made by VideoFile for each recording it opens. The media segments follow the init segment in
// the order of their own times (the earliest decode time, tfdt, of each one's first movie
// fragment), which is the order the demuxer needs, whatever order the playlist lists them in.
// Every request is answered on the one serial
// queue "playlist-virtual-file", in chunks of at most 1 MiB that never cross a part, so requests
// of several assets may interleave; the media reader instead reads directly, on its own thread
// (readDirectly, a pread of each part it spans). Segment files are opened on first use and kept
// open, at most maxOpenFiles at a time (the least recently used is closed first, once no read
// uses it). Every segment file is opened beneath the playlist's folder, held open from
// construction: symbolic links are followed only while they stay inside it, and only regular
// files are read (a FIFO never blocks a reader).
class PlaylistVirtualFile : public platform::media::ResourceLoaderDelegate,
                            public std::enable_shared_from_this<PlaylistVirtualFile> {
 public:
  static constexpr const char* kVirtualURL = "tesserine-playlist://recording.mp4";
  static constexpr int64_t kChunkBytes = 1 << 20;
  static constexpr size_t kDefaultMaxOpenFiles = 64;

  struct Part {
    std::filesystem::path url;
    int64_t offset = 0;
    int64_t length = 0;
  };

  // Measures every file and reads when each segment starts. Throws
  // platform::media::PlatformError for a file whose size cannot be read or that is no regular
  // file, MediaError::unreadable with the playlist's path for a file outside the playlist's
  // folder (through a symbolic link on the way, say) and for segments listed out of the order of
  // their times when some segment carries no time, and MediaError::emptyPlaylist when the
  // playlist names no segment.
  static std::shared_ptr<PlaylistVirtualFile> make(const HLSPlaylist& playlist,
                                                   size_t maxOpenFiles = kDefaultMaxOpenFiles);
  ~PlaylistVirtualFile() override;

  // The init segment, then the media segments in the order they are read.
  const std::vector<Part>& parts() const { return parts_; }
  int64_t totalLength() const { return totalLength_; }
  const std::filesystem::path& playlistURL() const { return playlistURL_; }

  // A new asset on the virtual URL, served by this object.
  std::shared_ptr<platform::media::Asset> makeAsset();

  bool shouldWaitForLoadingOfRequestedResource(
      std::shared_ptr<platform::media::LoadingRequest> request) override;
  bool readsDirectly() const override { return true; }
  // Throws platform::media::PlatformError for a part that cannot be opened or read, or that is
  // shorter than it was measured.
  size_t readDirectly(int64_t offset, std::span<uint8_t> into) override;

  // The part that holds byte `position`, if any (binary search; empty parts hold nothing).
  std::optional<size_t> partIndex(int64_t position) const;
  // How many segment files are open now. For tests.
  size_t openFileCount();

 private:
  PlaylistVirtualFile(std::filesystem::path playlistURL, platform::files::FileDescriptor folder,
                      std::vector<std::filesystem::path> names, std::vector<Part> parts,
                      size_t maxOpenFiles);
  void serveSlice(std::shared_ptr<platform::media::LoadingRequest> request, int64_t end);
  // The descriptor of part `index`, opened if need be; it stays open while the caller holds it.
  // Throws platform::files::FileError.
  std::shared_ptr<const platform::files::FileDescriptor> handle(size_t index);
  // Up to `count` bytes of part `index` from `at` inside it into `into`: all of them, or a
  // PlatformError (also when the file has become shorter than measured).
  void readPart(size_t index, int64_t at, int64_t count, uint8_t* into);

  const std::filesystem::path playlistURL_;
  // The playlist's folder, and each part's file name inside it.
  const platform::files::FileDescriptor folder_;
  const std::vector<std::filesystem::path> names_;
  const std::vector<Part> parts_;
  const int64_t totalLength_;
  const size_t maxOpenFiles_;
  const std::shared_ptr<platform::media::DelegateQueue> delegateQueue_;
  // Open descriptors by part index, most recently used at the front of `recent_`. Guarded by
  // handlesMutex_.
  struct Handle {
    std::shared_ptr<const platform::files::FileDescriptor> file;
    std::list<size_t>::iterator position;
  };
  std::mutex handlesMutex_;
  std::unordered_map<size_t, Handle> handles_;
  std::list<size_t> recent_;
};

}  // namespace halvard::media
