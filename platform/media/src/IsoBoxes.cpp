#include "IsoBoxes.h"

extern "C" {
#include <libavformat/avio.h>
}

#include <cstdint>
#include <functional>
#include <optional>

namespace platform::media::detail {
namespace {

constexpr uint32_t fourcc(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

struct Box {
  uint32_t type = 0;
  int64_t payloadStart = 0;
  int64_t end = 0;
};

// Reads a box header at the current position; nothing when it does not fit inside `limit`.
std::optional<Box> readBox(AVIOContext* io, int64_t limit) {
  int64_t start = avio_tell(io);
  if (start < 0 || limit - start < 8) return std::nullopt;
  uint64_t size = avio_rb32(io);
  Box box;
  box.type = avio_rb32(io);
  int64_t header = 8;
  if (size == 1) {
    if (limit - start < 16) return std::nullopt;
    size = avio_rb64(io);
    header = 16;
  } else if (size == 0) {
    size = static_cast<uint64_t>(limit - start);
  }
  if (avio_feof(io) || size < static_cast<uint64_t>(header) ||
      size > static_cast<uint64_t>(limit - start)) {
    return std::nullopt;
  }
  box.payloadStart = start + header;
  box.end = start + static_cast<int64_t>(size);
  return box;
}

struct TrackBoxes {
  int trackID = 0;
  uint32_t mediaTimescale = 0;
  struct Entry {
    uint64_t segmentDuration;  // movie timescale
    int64_t mediaTime;         // media timescale; -1 for an empty edit
    int32_t rate;              // 16.16
  };
  std::vector<Entry> entries;
  bool hasEditList = false;
};

uint32_t readTimescaleFromHeader(AVIOContext* io) {
  // mvhd / mdhd: version(1) flags(3) then times of 4 or 8 bytes, then the timescale.
  int version = avio_r8(io);
  avio_skip(io, 3);
  avio_skip(io, version == 1 ? 16 : 8);
  return avio_rb32(io);
}

void readElst(AVIOContext* io, const Box& box, TrackBoxes& track) {
  int version = avio_r8(io);
  avio_skip(io, 3);
  uint32_t count = avio_rb32(io);
  const int64_t entrySize = version == 1 ? 20 : 12;
  const int64_t room = box.end - avio_tell(io);
  if (room < 0 || static_cast<int64_t>(count) > room / entrySize) return;  // lies about its count
  track.entries.clear();
  track.entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    TrackBoxes::Entry e;
    if (version == 1) {
      e.segmentDuration = avio_rb64(io);
      e.mediaTime = static_cast<int64_t>(avio_rb64(io));
    } else {
      e.segmentDuration = avio_rb32(io);
      e.mediaTime = static_cast<int32_t>(avio_rb32(io));
    }
    e.rate = static_cast<int32_t>(avio_rb32(io));
    track.entries.push_back(e);
  }
  track.hasEditList = true;
}

// Walks the children of `parent`, calling `visit(box)` for each one; `visit` may read inside
// the box, and the walk continues after its end until `*stop` (when given) is set.
template <class Visit>
void walk(AVIOContext* io, int64_t start, int64_t end, Visit&& visit, int depth = 0,
          const bool* stop = nullptr) {
  if (depth > 8) return;
  int64_t pos = start;
  while (pos < end && !(stop && *stop)) {
    if (avio_seek(io, pos, SEEK_SET) < 0) return;
    auto box = readBox(io, end);
    if (!box) return;
    visit(*box, depth);
    pos = box->end;
  }
}

}  // namespace

std::map<int, std::vector<EditSegment>> readEditLists(AVIOContext* io) {
  std::map<int, std::vector<EditSegment>> result;
  int64_t size = avio_size(io);
  if (size <= 0) return result;

  uint32_t movieTimescale = 0;
  std::vector<TrackBoxes> tracks;
  std::function<void(const Box&, int)> visit;
  TrackBoxes* current = nullptr;
  bool movieRead = false;
  visit = [&](const Box& box, int depth) {
    switch (box.type) {
      case fourcc("moov"):
        if (depth == 0) {
          walk(io, box.payloadStart, box.end, visit, depth + 1);
          // A file has one movie box; what follows it (the fragments of a long recording, or
          // nothing) holds no edit list, and is not read.
          movieRead = true;
        }
        break;
      case fourcc("mvhd"):
        movieTimescale = readTimescaleFromHeader(io);
        break;
      case fourcc("trak"):
        tracks.emplace_back();
        current = &tracks.back();
        walk(io, box.payloadStart, box.end, visit, depth + 1);
        current = nullptr;
        break;
      case fourcc("tkhd"):
        if (current) {
          int version = avio_r8(io);
          avio_skip(io, 3);
          avio_skip(io, version == 1 ? 16 : 8);
          current->trackID = static_cast<int>(avio_rb32(io));
        }
        break;
      case fourcc("edts"):
      case fourcc("mdia"):
        if (current) walk(io, box.payloadStart, box.end, visit, depth + 1);
        break;
      case fourcc("elst"):
        if (current) readElst(io, box, *current);
        break;
      case fourcc("mdhd"):
        if (current) current->mediaTimescale = readTimescaleFromHeader(io);
        break;
      default:
        break;
    }
  };
  walk(io, 0, size, visit, 0, &movieRead);

  auto toScale = [](uint32_t ts) -> int32_t {
    return ts > 0 && ts <= static_cast<uint32_t>(INT32_MAX) ? static_cast<int32_t>(ts) : 0;
  };
  const int32_t movieTs = toScale(movieTimescale);
  for (const TrackBoxes& t : tracks) {
    const int32_t mediaTs = toScale(t.mediaTimescale);
    if (!t.hasEditList || movieTs == 0 || mediaTs == 0) continue;
    std::vector<EditSegment> segments;
    MediaTime targetStart(0, movieTs);
    for (const auto& e : t.entries) {
      if (e.segmentDuration > static_cast<uint64_t>(INT64_MAX)) break;
      EditSegment s;
      // A duration of 0 (fragmented files, whose length is not known up front) runs to the end.
      MediaTime targetDuration = e.segmentDuration == 0
                                     ? MediaTime::positiveInfinity()
                                     : MediaTime(static_cast<int64_t>(e.segmentDuration), movieTs);
      s.target = {targetStart, targetDuration};
      if (e.mediaTime < 0) {
        s.isEmpty = true;
        s.source = {MediaTime::invalid(), targetDuration};
      } else {
        // A rate of 0 dwells on one media instant; otherwise the media plays at the rate. At the
        // normal rate the media lasts exactly as long as the edit: its length is kept on the
        // movie's timescale, so that mapping through the edit is an exact shift (rounded into
        // the media's timescale, 40 frames at 30 fps stretched every time by 1333/1333.33 ms).
        MediaTime sourceDuration = targetDuration;
        if (!targetDuration.isNumeric()) {
          sourceDuration = targetDuration;
        } else if (e.rate == 0) {
          sourceDuration = MediaTime(0, mediaTs);
        } else if (e.rate != 0x10000) {
          sourceDuration =
              MediaTime::fromSeconds(targetDuration.seconds() * e.rate / 65536.0, mediaTs);
        }
        s.source = {MediaTime(e.mediaTime, mediaTs), sourceDuration};
      }
      segments.push_back(s);
      targetStart = targetStart + targetDuration;
    }
    result[t.trackID] = std::move(segments);
  }
  return result;
}

}  // namespace platform::media::detail
