/*
 * Presents a playlist's initialization segment and media segments as one continuous movie file,
 * without joining them on disk. The factory opens, measures and orders the files, then gives each
 * a byte range in the virtual file; after that the ranges stay fixed. An asset made here sends its
 * loading requests back to this object, which answers them in chunks on its delegate queue, while
 * direct reads run on the caller's thread. Both paths find the part by binary search and read it
 * through one mutex-guarded cache of open descriptors.
 */
#include "halvard/media/PlaylistVirtualFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>

#include "FileAccess.h"
#include "SegmentTimes.h"
#include "halvard/media/MediaError.h"
#include "platform/files/FileError.h"
#include "platform/files/OpenFile.h"
#include "platform/media/PlatformError.h"

namespace halvard::media {

namespace files = platform::files;

using platform::media::LoadingRequest;
using platform::media::PlatformError;

namespace {

// The folder that the playlist's names are relative to.
std::filesystem::path folderOf(const std::filesystem::path& playlistURL) {
  // A bare name such as "list.m3u8" has an empty parent path, which could not be opened as a
  // folder, so it becomes ".".
  std::filesystem::path folder = playlistURL.parent_path();
  return folder.empty() ? "." : folder;
}

}  // namespace

std::shared_ptr<PlaylistVirtualFile> PlaylistVirtualFile::make(const HLSPlaylist& playlist,
                                                               size_t maxOpenFiles) {
  // The initialization segment must be first: the measuring loop takes the track timescales from
  // entry 0, and the sort below leaves that entry in place.
  std::vector<std::filesystem::path> urls;
  urls.reserve(playlist.segments.size() + 1);
  urls.push_back(playlist.initializationSegmentURL);
  for (const auto& s : playlist.segments) urls.push_back(s.url);

  // This descriptor is kept for the object's whole life, since segments are opened again beneath
  // it whenever the cache has dropped them.
  const std::filesystem::path folderPath = folderOf(playlist.url);
  files::FileDescriptor folder;
  try {
    folder = files::openFolder(folderPath);
  } catch (const files::FileError& error) {
    throw platformFileError(error, folderPath.string());
  }
  auto outside = [&](const std::filesystem::path& name) {
    return MediaError::unreadable(playlist.url.string(),
                                  "it names a file outside its folder: " + name.string());
  };
  // Every file measured, and when each media segment starts by its own boxes.
  struct Measured {
    std::filesystem::path url;
    std::filesystem::path name;
    int64_t length = 0;
    std::optional<platform::media::MediaTime> start;
  };
  std::vector<Measured> measuredFiles;
  measuredFiles.reserve(urls.size());
  // Filled from the first file, so it is ready before any media segment needs it to turn its box
  // times into real times.
  std::map<std::uint32_t, std::int32_t> timescales;
  for (auto& url : urls) {
    std::filesystem::path name = url.lexically_relative(folderPath);
    // With the playlist in /rec, "/rec/a/1.m4s" becomes "a/1.m4s" and passes, while "/other/1.m4s"
    // becomes "../other/1.m4s" and is refused. This compares text only; the open below can still
    // report a file outside the folder, which ends in the same error.
    if (name.empty() || name.is_absolute() || *name.begin() == "..") throw outside(url);
    struct stat st;
    Measured measured;
    try {
      // The descriptor lives only for this turn of the loop, so measuring thousands of segments
      // does not hold thousands of files open.
      files::FileDescriptor file = files::openRegularFileBeneath(folder.get(), name);
      // The size is taken from the open descriptor, not from the path, so it belongs to the same
      // file whose boxes are read next.
      if (::fstat(file.get(), &st) != 0) throw files::FileError::system(errno);
      if (measuredFiles.empty()) {
        timescales = detail::trackTimescales(file.get());
      } else {
        measured.start = detail::segmentStartTime(file.get(), timescales);
      }
    } catch (const files::FileError& error) {
      if (error.kind() == files::FileError::Kind::outsideFolder) throw outside(name);
      throw platformFileError(error, url.string());
    }
    // The url is moved only here because the error paths above still need it.
    measured.url = std::move(url);
    measured.name = std::move(name);
    measured.length = static_cast<int64_t>(st.st_size);
    measuredFiles.push_back(std::move(measured));
  }
  // A playlist may list its segments out of order: they are read in the order of their own
  // times, which the demuxer needs rising. Without a time for each, the playlist's order stands
  // only where the times that are there agree with it.
  const auto segmentsBegin = measuredFiles.begin() + (measuredFiles.empty() ? 0 : 1);
  // With no media segments this is true for the empty range, the sort does nothing, and the count
  // check further down reports the empty playlist.
  const bool everyTimed = std::all_of(segmentsBegin, measuredFiles.end(),
                                      [](const Measured& m) { return m.start.has_value(); });
  if (everyTimed) {
    // Stable, so segments that start at the same time keep the playlist's order.
    std::stable_sort(segmentsBegin, measuredFiles.end(),
                     [](const Measured& a, const Measured& b) { return *a.start < *b.start; });
  } else {
    // Segments without a time are skipped and each timed one is compared with the timed one before
    // it. Starts of 0, none, 4 pass; 0, none, 4, 2 throw at the last.
    std::optional<platform::media::MediaTime> last;
    for (auto it = segmentsBegin; it != measuredFiles.end(); ++it) {
      if (!it->start) continue;
      if (last && *it->start < *last) {
        throw MediaError::unreadable(playlist.url.string(),
                                     "its segments are listed out of the order of their times, "
                                     "and some carry no time to order them by (" +
                                         it->url.string() +
                                         " starts before the one listed "
                                         "before it)");
      }
      last = it->start;
    }
  }
  // Names and parts are filled side by side and share one index: the name opens the file and the
  // part tells where its bytes lie.
  std::vector<std::filesystem::path> names;
  std::vector<Part> parts;
  names.reserve(measuredFiles.size());
  parts.reserve(measuredFiles.size());
  // Each part begins where the previous one ends. Files of 1000, 5000 and 3000 bytes get offsets
  // 0, 1000 and 6000, for a total of 9000.
  int64_t offset = 0;
  for (Measured& measured : measuredFiles) {
    parts.push_back({std::move(measured.url), offset, measured.length});
    names.push_back(std::move(measured.name));
    offset += measured.length;
  }
  // One part means there is only the initialization segment and nothing to play.
  if (parts.size() < 2) throw MediaError::emptyPlaylist(playlist.url.string());
  return std::shared_ptr<PlaylistVirtualFile>(
      new PlaylistVirtualFile(playlist.url, std::move(folder), std::move(names), std::move(parts),
                              std::max<size_t>(maxOpenFiles, 1)));
}

// Needs at least one part, which the factory guarantees, because the total length is read from the
// last one. That length comes from the member just initialized, not from the moved-out parameter,
// so the parts must stay declared before it in the class.
PlaylistVirtualFile::PlaylistVirtualFile(std::filesystem::path playlistURL,
                                         files::FileDescriptor folder,
                                         std::vector<std::filesystem::path> names,
                                         std::vector<Part> parts, size_t maxOpenFiles)
    : playlistURL_(std::move(playlistURL)),
      folder_(std::move(folder)),
      names_(std::move(names)),
      parts_(std::move(parts)),
      totalLength_(parts_.back().offset + parts_.back().length),
      maxOpenFiles_(maxOpenFiles),
      delegateQueue_(std::make_shared<platform::media::DelegateQueue>("playlist-virtual-file")) {}

PlaylistVirtualFile::~PlaylistVirtualFile() = default;

// The object hands itself over as the resource loader, so it must be owned by a shared pointer.
// Assets from repeated calls share this object's queue and descriptor cache.
std::shared_ptr<platform::media::Asset> PlaylistVirtualFile::makeAsset() {
  return platform::media::Asset::openWithResourceLoader(kVirtualURL, shared_from_this(),
                                                        delegateQueue_);
}

// Binary search over ranges that rise without gaps. With offsets 0, 1000 and 6000, position 6000
// is past the middle part's last byte, 5999, so the search moves right and finds index 2. A part
// of length zero never matches, and a position before the start or past the end gives no index.
std::optional<size_t> PlaylistVirtualFile::partIndex(int64_t position) const {
  if (parts_.empty()) return std::nullopt;
  // Signed, because a negative position drives the upper bound to -1, which ends the loop.
  int64_t low = 0, high = static_cast<int64_t>(parts_.size()) - 1;
  while (low <= high) {
    int64_t mid = low + (high - low) / 2;
    const Part& p = parts_[static_cast<size_t>(mid)];
    if (position < p.offset) {
      high = mid - 1;
    } else if (position < p.offset + p.length) {
      return static_cast<size_t>(mid);
    } else {
      low = mid + 1;
    }
  }
  return std::nullopt;
}

bool PlaylistVirtualFile::shouldWaitForLoadingOfRequestedResource(
    std::shared_ptr<LoadingRequest> request) {
  if (auto* info = request->contentInformationRequest()) {
    info->setContentType("public.mpeg-4");
    info->setContentLength(totalLength_);
    info->setByteRangeAccessSupported(true);
  }
  auto* data = request->dataRequest();
  // A request for the content information alone is complete once that is filled in.
  if (!data) {
    request->finishLoading();
    return true;
  }
  int64_t end = totalLength_;
  if (!data->requestsAllDataToEndOfResource()) {
    int64_t offset = data->requestedOffset(), length = data->requestedLength();
    // Compared by subtraction so that a huge length cannot overflow the sum. With a total of 9000,
    // offset 8000 and length 5000, 5000 exceeds the remaining 1000 and the end becomes 9000.
    end = length > totalLength_ - offset ? totalLength_ : offset + length;
  }
  // The captured shared pointer keeps this object alive until the queued work has run.
  delegateQueue_->async(
      [self = shared_from_this(), request, end] { self->serveSlice(request, end); });
  return true;
}

// A least recently used cache: the map finds the descriptor, and the list holds the indexes with
// the latest used in front. Both change together under the mutex, since direct reads may come from
// other threads than the queue.
std::shared_ptr<const files::FileDescriptor> PlaylistVirtualFile::handle(size_t index) {
  std::lock_guard lock(handlesMutex_);
  if (auto it = handles_.find(index); it != handles_.end()) {
    // Splicing moves the list node without invalidating iterators, so the position stored in the
    // map entry stays correct.
    recent_.splice(recent_.begin(), recent_, it->second.position);
    return it->second.file;
  }
  // Keep the number of open segment files bounded: a long recording has thousands. A file that
  // a read still uses closes when that read is done.
  while (handles_.size() >= maxOpenFiles_ && !recent_.empty()) {
    size_t victim = recent_.back();
    recent_.pop_back();
    handles_.erase(victim);
  }
  // Opened before either container gets its entry, so a failed open leaves no half-made entry
  // behind.
  auto file = std::make_shared<const files::FileDescriptor>(
      files::openRegularFileBeneath(folder_.get(), names_[index]));
  recent_.push_front(index);
  handles_[index] = Handle{file, recent_.begin()};
  return file;
}

// Fills all of the requested bytes or throws; it never returns a partial read. The position is
// relative to the part, and callers keep the range inside it.
void PlaylistVirtualFile::readPart(size_t index, int64_t at, int64_t count, uint8_t* into) {
  const Part& part = parts_[index];
  std::shared_ptr<const files::FileDescriptor> file;
  try {
    file = handle(index);
  } catch (const files::FileError& error) {
    throw platformFileError(error, part.url.string());
  }
  int64_t got = 0;
  while (got < count) {
    // Reading at an explicit offset leaves the descriptor's own position alone, so several threads
    // can share one cached descriptor.
    ssize_t n = ::pread(file->get(), into + got, static_cast<size_t>(count - got), at + got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw PlatformError::posix(errno, part.url.string());
    if (n == 0) break;
    got += n;
  }
  if (got < count) {
    // The file is shorter than when it was measured: the movie would come out cut or shifted.
    throw PlatformError("posix", EIO,
                        part.url.string() + ": the file is shorter than its measured " +
                            std::to_string(part.length) + " bytes");
  }
}

// Reads across part borders on the calling thread. With parts at 1000 and 6000, 200 bytes from
// 5900 are 100 from the end of the first and 100 from the start of the next. The result is smaller
// than the buffer only when the virtual file ends, or zero for a negative offset.
size_t PlaylistVirtualFile::readDirectly(int64_t offset, std::span<uint8_t> into) {
  if (offset < 0) return 0;
  size_t done = 0;
  while (done < into.size()) {
    const int64_t position = offset + static_cast<int64_t>(done);
    const auto index = partIndex(position);
    if (!index) break;
    const Part& part = parts_[*index];
    const int64_t count =
        std::min(part.offset + part.length - position, static_cast<int64_t>(into.size() - done));
    readPart(*index, position - part.offset, count, into.data() + done);
    done += static_cast<size_t>(count);
  }
  return done;
}

// Sends one chunk per turn and queues itself again, so other requests and a cancellation get their
// chance between chunks. Progress is kept by the request: each turn starts from its current
// offset.
void PlaylistVirtualFile::serveSlice(std::shared_ptr<LoadingRequest> request, int64_t end) {
  if (request->isCancelled()) return;
  auto* data = request->dataRequest();
  if (!data) return;
  const int64_t position = data->currentOffset();
  if (position >= end) {
    request->finishLoading();
    return;
  }
  auto index = partIndex(position);
  if (!index) {
    request->finishLoading();
    return;
  }
  const Part& part = parts_[*index];
  // A chunk stops at the end of the part, the end of the requested range or the chunk limit,
  // whichever comes first. Crossing into the next part is left to the next turn.
  const int64_t count =
      std::min({part.offset + part.length - position, end - position, kChunkBytes});
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  try {
    readPart(*index, position - part.offset, count, bytes.data());
  } catch (const PlatformError& error) {
    // Chunks sent earlier stay delivered; the error ends the request and no further turn is
    // queued.
    request->finishLoadingWithError(error);
    return;
  }
  data->respondWithData(bytes);
  delegateQueue_->async(
      [self = shared_from_this(), request, end] { self->serveSlice(request, end); });
}

// Counts cached descriptors only: one that was evicted while a read still holds it is open but not
// included.
size_t PlaylistVirtualFile::openFileCount() {
  std::lock_guard lock(handlesMutex_);
  return handles_.size();
}

}  // namespace halvard::media
