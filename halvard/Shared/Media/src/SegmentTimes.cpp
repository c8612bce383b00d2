/*
 * Reads just enough of the MP4 box structure to learn the timescale of each track and the start
 * time of a media segment. A file is searched by its top-level box headers, the one wanted box is
 * loaded whole, and its nested boxes are then walked in memory. The timescales come from the
 * initialization segment and must be read first, since a segment's start is only a count of ticks.
 * Bad data gives an empty or partial result, not an exception.
 */
#include "SegmentTimes.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace halvard::media::detail {

using platform::media::MediaTime;

namespace {

// The most of a box this reader loads: a movie box, or a movie fragment's, is kilobytes; a
// recording's longest fragment a few hundred.
constexpr std::uint64_t kMaxBoxBytes = std::uint64_t(16) << 20;

// Box fields are big-endian: 00 00 03 E8 is 1000. The bytes are widened before the shift, because
// a top byte of 128 or more would otherwise run into the sign bit of an int.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint64_t be64(const std::uint8_t* p) { return std::uint64_t(be32(p)) << 32 | be32(p + 4); }

// All of `count` bytes at `offset`, or false.
bool readAt(int fd, std::uint64_t offset, std::uint8_t* into, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, into + done, count - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // The end of the file before the full count is a failure, just like a read error.
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

// The type is a view into the walked bytes, so a box must not outlive their buffer.
struct Box {
  std::string_view type;
  std::uint64_t bodyStart = 0;  // offsets in the bytes walked
  std::uint64_t end = 0;
};

// The boxes one after the other in bytes[start, end); a malformed one ends the walk.
template <class Visit>
void eachBox(const std::vector<std::uint8_t>& bytes, std::uint64_t start, std::uint64_t end,
             Visit&& visit) {
  std::uint64_t at = start;
  while (at + 8 <= end) {
    // The size counts the header too. A value of 1 means that a 64-bit size follows the type, and
    // 0 means that the box runs to the end of the range.
    std::uint64_t size = be32(&bytes[at]);
    std::uint64_t header = 8;
    if (size == 1) {
      if (at + 16 > end) return;
      size = be64(&bytes[at + 8]);
      header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    // A size smaller than its header would stall the walk or step back into it. The upper limit is
    // checked by subtraction so that a huge size cannot wrap around.
    if (size < header || size > end - at) return;
    const std::string_view type(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
    // A visitor that returns false stops only its own level; the walk around it goes on.
    if (!visit(Box{type, at + header, at + size})) return;
    at += size;
  }
}

// The first top-level box of `type` in the file, loaded whole; empty when there is none (or it
// is too large to load).
std::vector<std::uint8_t> loadTopLevelBox(int fd, std::string_view type) {
  // Only headers are read on the way, so large media data is stepped over without loading it.
  std::uint64_t at = 0;
  for (;;) {
    std::uint8_t header[16];
    if (!readAt(fd, at, header, 8)) return {};
    std::uint64_t size = be32(header);
    std::uint64_t headerSize = 8;
    if (size == 1) {
      if (!readAt(fd, at + 8, header + 8, 8)) return {};
      size = be64(header + 8);
      headerSize = 16;
    }
    if (size == 0 || size < headerSize) return {};  // to the end, or malformed
    if (std::string_view(reinterpret_cast<const char*>(header + 4), 4) == type) {
      // Checked before the buffer is allocated, as the size comes straight from the file.
      if (size > kMaxBoxBytes) return {};
      std::vector<std::uint8_t> box(size);
      if (!readAt(fd, at, box.data(), box.size())) return {};
      return box;
    }
    if (size > std::numeric_limits<std::uint64_t>::max() - at) return {};
    // A step past the end of the file makes the next header read fail, which ends the search.
    at += size;
  }
}

}  // namespace

std::map<std::uint32_t, std::int32_t> trackTimescales(int fd) {
  std::map<std::uint32_t, std::int32_t> timescales;
  const std::vector<std::uint8_t> moov = loadTopLevelBox(fd, "moov");
  if (moov.empty()) return timescales;
  eachBox(moov, 8, moov.size(), [&](const Box& trak) {
    if (trak.type != "trak") return true;
    std::optional<std::uint32_t> trackId;
    std::optional<std::int32_t> timescale;
    eachBox(moov, trak.bodyStart, trak.end, [&](const Box& box) {
      if (box.type == "tkhd" && box.end - box.bodyStart >= 4) {
        // version 1 has 64-bit creation and modification times before the track id.
        const std::uint64_t id = box.bodyStart + (moov[box.bodyStart] == 1 ? 20 : 12);
        if (id + 4 <= box.end) trackId = be32(&moov[id]);
      } else if (box.type == "mdia") {
        eachBox(moov, box.bodyStart, box.end, [&](const Box& mdhd) {
          if (mdhd.type != "mdhd" || mdhd.end - mdhd.bodyStart < 4) return true;
          // The field follows 4 bytes of version and flags and two times: 4 + 4 + 4 = 12 with
          // 32-bit times, 4 + 8 + 8 = 20 with the 64-bit times of version 1.
          const std::uint64_t scale = mdhd.bodyStart + (moov[mdhd.bodyStart] == 1 ? 20 : 12);
          if (scale + 4 <= mdhd.end) {
            const std::uint32_t value = be32(&moov[scale]);
            // Zero or a value too large for the signed type leaves the track out of the map, so a
            // segment that uses the track counts as having no time.
            if (value > 0 && value <= std::uint32_t(std::numeric_limits<std::int32_t>::max())) {
              timescale = std::int32_t(value);
            }
          }
          return false;
        });
      }
      return true;
    });
    // The two values come from different child boxes, so the track is entered only after all its
    // children were visited, and only with both.
    if (trackId && timescale) timescales[*trackId] = *timescale;
    return true;
  });
  return timescales;
}

std::optional<MediaTime> segmentStartTime(int fd,
                                          const std::map<std::uint32_t, std::int32_t>& timescales) {
  const std::vector<std::uint8_t> moof = loadTopLevelBox(fd, "moof");
  if (moof.empty()) return std::nullopt;
  std::optional<MediaTime> earliest;
  bool readable = true;
  eachBox(moof, 8, moof.size(), [&](const Box& traf) {
    if (traf.type != "traf") return true;
    std::optional<std::uint32_t> trackId;
    std::optional<std::uint64_t> baseTime;
    eachBox(moof, traf.bodyStart, traf.end, [&](const Box& box) {
      if (box.type == "tfhd" && box.bodyStart + 8 <= box.end) {
        // The track id follows 4 bytes of version and flags.
        trackId = be32(&moof[box.bodyStart + 4]);
      } else if (box.type == "tfdt" && box.bodyStart + 4 <= box.end) {
        // Version 1 stores the time in 64 bits and needs 12 body bytes; otherwise it is 32 bits
        // and 8 bytes are enough.
        const bool wide = moof[box.bodyStart] == 1;
        if (box.bodyStart + (wide ? 12 : 8) <= box.end) {
          baseTime = wide ? be64(&moof[box.bodyStart + 4]) : be32(&moof[box.bodyStart + 4]);
        }
      }
      return true;
    });
    const auto scale = trackId ? timescales.find(*trackId) : timescales.end();
    // A time above the signed 64-bit maximum would turn negative in the conversion below, so it
    // counts as unreadable.
    if (!baseTime || scale == timescales.end() ||
        *baseTime > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      readable = false;
      return false;
    }
    const MediaTime start(std::int64_t(*baseTime), scale->second);
    if (!earliest || start < *earliest) earliest = start;
    return true;
  });
  if (!readable) return std::nullopt;
  return earliest;
}

}  // namespace halvard::media::detail
