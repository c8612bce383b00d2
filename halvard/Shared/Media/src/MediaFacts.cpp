#include "halvard/media/MediaFacts.h"

#include <gif_lib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <memory>

#include "UnreadableAsset.h"
#include "halvard/media/MediaError.h"
#include "halvard/media/VideoFile.h"
#include "platform/files/FileError.h"
#include "platform/files/OpenFile.h"

namespace halvard::media {

using platform::media::MediaType;

MediaFacts MediaFacts::read(const std::filesystem::path& url) {
  std::string ext = url.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".gif") return readGif(url);

  struct stat st;
  if (::stat(url.c_str(), &st) != 0) {
    const int error = errno;
    throw MediaError::unreadable(
        url.string(), error == ENOENT ? std::string("no such file")
                                      : platform::files::FileError::system(error).what());
  }

  auto video = VideoFile::open(url);
  auto asset = video->makeAsset();
  // A file that is no movie (empty, cut before its index, random bytes) or no regular file at
  // all has no facts to give: it is not a movie without sound.
  throwIfUnreadable(*asset, url.string());
  if (asset->tracks().empty()) {
    throw MediaError::unreadable(url.string(), "it holds no audio or video");
  }
  MediaFacts facts;
  auto duration = asset->duration();
  if (duration.isNumeric()) facts.durationMs = duration.seconds() * 1000;
  auto videoTracks = asset->tracksWithMediaType(MediaType::video);
  if (!videoTracks.empty()) {
    const auto& track = videoTracks.front();
    auto size = platform::media::applyTransform(track.naturalSize, track.preferredTransform);
    facts.widthPx = static_cast<int64_t>(std::round(std::fabs(size.width)));
    facts.heightPx = static_cast<int64_t>(std::round(std::fabs(size.height)));
    if (track.nominalFrameRate > 0) facts.framesPerSecond = double(track.nominalFrameRate);
  }
  facts.hasAudio = !asset->tracksWithMediaType(MediaType::audio).empty();
  return facts;
}

MediaFacts MediaFacts::readGif(const std::filesystem::path& url) {
  // Opened here, not by giflib, so a FIFO or a device named ".gif" is refused, never waited on.
  platform::files::FileDescriptor file;
  try {
    file = platform::files::openRegularFile(url);
  } catch (const platform::files::FileError&) {
    throw MediaError::unreadable(url.string(), "not an image");
  }
  int error = 0;
  // giflib takes the descriptor over, closing it also when the open fails.
  GifFileType* gif = DGifOpenFileHandle(file.release(), &error);
  if (!gif) throw MediaError::unreadable(url.string(), "not an image");
  std::unique_ptr<GifFileType, void (*)(GifFileType*)> closer(gif, [](GifFileType* g) {
    int e = 0;
    DGifCloseFile(g, &e);
  });
  // A damaged tail still leaves the images read before it.
  if (DGifSlurp(gif) != GIF_OK && gif->ImageCount <= 0) {
    throw MediaError::unreadable(url.string(), "not an image");
  }
  MediaFacts facts;
  // Delays are whole hundredths of a second: summed as integers, ten images of 0.1 s make
  // exactly one second.
  int64_t totalHundredths = 0;
  const int images = std::max(gif->ImageCount, 0);
  for (int i = 0; i < images; ++i) {
    GraphicsControlBlock gcb;
    if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK && gcb.DelayTime > 0) {
      totalHundredths += gcb.DelayTime;
    }
  }
  const double totalSeconds = totalHundredths / 100.0;
  if (images > 0) {
    facts.widthPx = gif->SWidth;
    facts.heightPx = gif->SHeight;
  }
  if (totalSeconds > 0) {
    facts.durationMs = totalSeconds * 1000;
    facts.framesPerSecond = images / totalSeconds;
  }
  facts.hasAudio = false;
  return facts;
}

}  // namespace halvard::media
