#include "halvard/media_conversion/PlaylistFlattening.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <system_error>

#include <halvard/media/InputFiles.h>
#include <halvard/media/MediaError.h>
#include <halvard/media/VideoFile.h>
#include <platform/files/FileDescriptor.h>
#include <platform/media/AssetWriter.h>
#include <platform/media/ExportFile.h>
#include <platform/media/PlatformError.h>

#include "TrackWrite.h"
#include "halvard/media_conversion/MediaConversionError.h"

namespace halvard::media_conversion {

namespace fs = std::filesystem;
using platform::media::MediaType;
using platform::media::PlatformError;

namespace {

std::string extensionOf(const fs::path& url) {
  std::string ext = url.extension().string();
  return ext.empty() ? ext : ext.substr(1);
}

}  // namespace

fs::path PlaylistFlattening::temporaryURL(const fs::path& outputURL) {
  return outputURL.parent_path() /
         ("." + outputURL.stem().string() + ".flattening." + extensionOf(outputURL));
}

std::string PlaylistFlattening::fileType(const fs::path& outputURL) {
  const std::string ext = extensionOf(outputURL);
  std::string lower = ext;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "m4a") return "ipod";
  if (lower == "mp4") return "mp4";
  if (lower == "mov") return "mov";
  throw MediaConversionError::failed("cannot write a ." + ext + " file");
}

void PlaylistFlattening::run(const std::function<void(double)>& onProgress) const {
  fileType(outputURL);
  // The playlist, its init segment and every segment are read while the output is written.
  if (auto refusal =
          halvard::media::outputNamingAnInput(outputURL.string(), {playlistURL.string()})) {
    throw MediaConversionError::failed(*refusal);
  }
  // Before any sample is read, and again before the move: an output that could not take the
  // file (platform::media::checkExportTarget) is left as it is.
  platform::media::checkExportTarget(outputURL.string());
  const fs::path temporary = temporaryURL(outputURL);
  // A leftover of an earlier attempt goes first; a link at that name is removed, never
  // followed, and the new file is made only if nothing else took the name meanwhile.
  ::unlink(temporary.c_str());
  platform::files::FileDescriptor fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.isOpen()) throw PlatformError::posix(errno, temporary.string());
  try {
    write(fd.get(), temporary, onProgress);
    fd.reset();
    platform::media::checkExportTarget(outputURL.string());
    if (::rename(temporary.c_str(), outputURL.c_str()) != 0) {
      throw PlatformError::posix(errno, outputURL.string());
    }
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  onProgress(1.0);
}

void PlaylistFlattening::write(int fd, const fs::path& temporary,
                               const std::function<void(double)>& onProgress) const {
  std::shared_ptr<halvard::media::VideoFile> video;
  try {
    video = halvard::media::VideoFile::open(playlistURL);
  } catch (const halvard::media::MediaError& error) {
    throw MediaConversionError::failed(error.what());  // names the playlist already
  } catch (const std::exception& error) {
    throw MediaConversionError::failed(playlistURL.string() + " cannot be read: " + error.what());
  }
  auto asset = video->makeAsset();
  if (auto error = asset->loadError()) throw *error;
  std::vector<platform::media::AssetTrack> kept;
  for (const auto& track : asset->tracks()) {
    if (track.mediaType == MediaType::audio || track.mediaType == MediaType::video) {
      kept.push_back(track);
    }
  }
  if (kept.empty()) {
    throw MediaConversionError::failed(playlistURL.string() + " has no audio or video");
  }
  const double durationSeconds = asset->duration().seconds();
  const std::string type = fileType(outputURL);
  if (type == "ipod") {
    for (const auto& track : kept) {
      if (track.mediaType == MediaType::video) {
        throw MediaConversionError::failed(playlistURL.string() +
                                           " has video, which a .m4a file cannot hold");
      }
    }
  }
  platform::media::AssetWriter writer(fd, temporary.string(), type);
  std::vector<ReaderPump> pairs;
  // Every reader opens the asset on its own; its tracks are read only once.
  for (const auto& track : kept) pairs.push_back(copiedTrack(asset, track, true));
  const double d = std::isfinite(durationSeconds) ? std::max(durationSeconds, 0.001) : 0.001;
  const std::vector<int64_t> written = writeTracks(
      writer, pairs, {playlistURL.string() + " would not read", "the output would not open"},
      [&](double t) { onProgress(std::isfinite(t) ? std::clamp(t / d, 0.0, 1.0) : 0.0); });
  // A damaged movie or playlist can open with tracks that give nothing: that is no flattening.
  bool anySample = false;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].mediaType == MediaType::video && written[i] == 0) {
      throw MediaConversionError::failed(playlistURL.string() +
                                         " has no video sample that can be read");
    }
    anySample = anySample || written[i] > 0;
  }
  if (!anySample) {
    throw MediaConversionError::failed(playlistURL.string() + " has no sample that can be read");
  }
}

}  // namespace halvard::media_conversion
