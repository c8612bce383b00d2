/*
 * Opens a movie lazily and describes it: the first accessor that needs the contents runs load(),
 * which opens the container, reads its edit lists, probes it and fills in the duration and tracks,
 * or the error. The factories only store where the data comes from, so an unreadable file shows up
 * later, through loadError(). For movie files the opened demuxer is kept too, and one reader can
 * take it over through takeLoadedInput() instead of opening the asset again.
 */
#include "platform/media/Asset.h"

extern "C" {
#include <libavutil/display.h>
}

#include <cstring>
#include <map>

#include "IsoBoxes.h"
#include "LibAv.h"

namespace platform::media {

// The translation is left out, as a size has no position. Sides can come out negative: 1920x1080
// under a=0, b=1, c=-1, d=0 gives -1080 x 1920, so a caller that wants lengths takes the absolute
// values.
Size applyTransform(const Size& size, const AffineTransform& t) {
  return Size{t.a * size.width + t.c * size.height, t.b * size.width + t.d * size.height};
}

std::shared_ptr<Asset> Asset::openFile(std::string path) {
  std::string url = "file://" + path;
  return std::shared_ptr<Asset>(new Asset(std::move(url), std::move(path), nullptr, nullptr));
}

std::shared_ptr<Asset> Asset::openWithResourceLoader(
    std::string url, std::shared_ptr<ResourceLoaderDelegate> delegate,
    std::shared_ptr<DelegateQueue> queue) {
  if (!delegate || !queue) {
    throw PlatformError::media(PlatformError::kCodeInvalidArgument,
                               "a resource loader needs a delegate and a queue");
  }
  return std::shared_ptr<Asset>(
      new Asset(std::move(url), {}, std::move(delegate), std::move(queue)));
}

Asset::Asset(std::string url, std::string path, std::shared_ptr<ResourceLoaderDelegate> delegate,
             std::shared_ptr<DelegateQueue> queue)
    : url_(std::move(url)),
      path_(std::move(path)),
      delegate_(std::move(delegate)),
      queue_(std::move(queue)) {}

Asset::~Asset() = default;

// Hands the kept demuxer to the first caller; later callers get null, as do callers for an asset
// that failed to load or is not a movie file, and they must open their own input.
std::unique_ptr<detail::OpenInput> Asset::takeLoadedInput() const {
  load();
  std::lock_guard lock(loadedInputMutex_);
  return std::move(loadedInput_);
}

MediaTime Asset::duration() const {
  load();
  return duration_;
}

const std::vector<AssetTrack>& Asset::tracks() const {
  load();
  return tracks_;
}

std::vector<AssetTrack> Asset::tracksWithMediaType(MediaType type) const {
  std::vector<AssetTrack> result;
  for (const auto& t : tracks()) {
    if (t.mediaType == type) result.push_back(t);
  }
  return result;
}

// Loads first, so a null result means that the asset was opened and probed, not that nobody has
// tried yet.
std::optional<PlatformError> Asset::loadError() const {
  load();
  return loadError_;
}

namespace {

MediaType mediaTypeOf(AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO:
      return MediaType::video;
    case AVMEDIA_TYPE_AUDIO:
      return MediaType::audio;
    case AVMEDIA_TYPE_UNKNOWN:
      return MediaType::unknown;
    default:
      return MediaType::other;
  }
}

}  // namespace

// Runs once per asset; threads that arrive meanwhile wait in call_once, and afterwards the fields
// are read without a lock because they no longer change. A PlatformError is caught inside, so a
// failed load counts as done and is not tried again.
void Asset::load() const {
  std::call_once(loaded_, [this] {
    try {
      detail::OpenInput input = detail::openInputUnprobed(*this, false, nullptr);
      AVFormatContext* fc = input.format.get();
      // The movie demuxer finds every sample by its offset, wherever the file stands: its edit
      // lists are read before the probe, which then reads on into the samples, and a reader can
      // take over the demuxer there with the packets the probe queued. Other demuxers read on
      // from where the file stands: their probe comes first, and they are not kept.
      const bool movie = std::strcmp(fc->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") == 0;
      std::map<int, std::vector<EditSegment>> edits;
      if (movie && fc->pb) edits = detail::readEditLists(fc->pb);
      detail::probeInput(input, detail::inputName(*this));
      if (!movie && fc->pb) edits = detail::readEditLists(fc->pb);
      // The container's duration is in microseconds (AV_TIME_BASE); an unknown or negative one
      // becomes indefinite, which stays distinct from the invalid duration of a failed load.
      duration_ = fc->duration != AV_NOPTS_VALUE && fc->duration >= 0
                      ? MediaTime(fc->duration, AV_TIME_BASE)
                      : MediaTime::indefinite();
      for (unsigned i = 0; i < fc->nb_streams; ++i) {
        const AVStream* st = fc->streams[i];
        // Cover art and other attached pictures are not tracks of the movie.
        if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
        AssetTrack t;
        t.trackID = st->id;
        // The index counts the skipped pictures as well, so it can differ from the position in
        // tracks_; use it for the demuxer's streams only.
        t.streamIndex = static_cast<int>(i);
        t.mediaType = mediaTypeOf(st->codecpar->codec_type);
        // A time base of 1/90000 gives 90000; one such as 1001/30000 has no whole number of units
        // per second and gives 0.
        t.naturalTimeScale = st->time_base.num == 1 ? st->time_base.den : 0;
        if (t.mediaType == MediaType::video) {
          double sar = st->sample_aspect_ratio.num > 0 && st->sample_aspect_ratio.den > 0
                           ? av_q2d(st->sample_aspect_ratio)
                           : 1.0;
          // Only the width is stretched by the pixel aspect: 1440x1080 with 4:3 pixels gives
          // 1920x1080. The transform is not applied here.
          t.naturalSize = {st->codecpar->width * sar, static_cast<double>(st->codecpar->height)};
          size_t size = 0;
          const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
          if (matrix && size >= 9 * sizeof(int32_t)) {
            int32_t m[9];
            std::memcpy(m, matrix, sizeof m);
            // The matrix holds rows of three, the first two entries of each in 16.16 fixed point,
            // so 65536 becomes 1.0. The third entry of each row is skipped, as an affine transform
            // has no place for it.
            t.preferredTransform = {m[0] / 65536.0, m[1] / 65536.0, m[3] / 65536.0,
                                    m[4] / 65536.0, m[6] / 65536.0, m[7] / 65536.0};
          }
          if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0) {
            t.nominalFrameRate = static_cast<float>(av_q2d(st->avg_frame_rate));
          }
        }
        MediaTime start = detail::toMediaTime(st->start_time, st->time_base);
        MediaTime length = detail::toMediaTime(st->duration, st->time_base);
        t.timeRange = {start.isValid() ? start : MediaTime::zero(), length};
        if (st->codecpar->codec_id != AV_CODEC_ID_NONE) {
          t.format = std::make_shared<FormatDescription>(*st->codecpar, t.mediaType);
        }
        tracks_.push_back(std::move(t));
      }
      // The edit lists, which the demuxer applies but does not expose.
      for (auto& t : tracks_) {
        // Edit lists are matched by the container's track ID, not by stream index; a track without
        // one keeps its segments as they were.
        auto it = edits.find(t.trackID);
        if (it != edits.end()) t.segments = it->second;
      }
      // Kept only now, when everything has been read through `fc`, because `input` gives up the
      // demuxer here.
      if (movie) {
        std::lock_guard lock(loadedInputMutex_);
        loadedInput_ = std::make_unique<detail::OpenInput>(std::move(input));
      }
    } catch (const PlatformError& error) {
      // Tracks gathered before the error are dropped, so a failed asset shows none rather than
      // some.
      duration_ = MediaTime::invalid();
      tracks_.clear();
      loadError_ = error;
    }
  });
}

}  // namespace platform::media
