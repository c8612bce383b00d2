/*
 * Packs H.264 units and their parameter sets into a sample buffer, and splits an Annex B byte
 * stream into units. The sample gets its own copy of the bytes, whereas the split gives views that
 * last only as long as the caller's data.
 */
#include "platform/media/CompressionSession.h"

#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace platform::media {

namespace {

// An AVCDecoderConfigurationRecord (ISO/IEC 14496-15) holding one SPS and one PPS.
std::vector<uint8_t> avcCRecord(std::span<const uint8_t> sps, std::span<const uint8_t> pps) {
  std::vector<uint8_t> out;
  // Three bytes after the SPS header are read below, and lengths are stored in 16 bits; sets that
  // do not fit give an empty record.
  if (sps.size() < 4 || pps.empty() || sps.size() > 0xffff || pps.size() > 0xffff) return out;
  // The low two bits of 0xff announce four-byte unit lengths, and the low five of 0xe1 a single
  // SPS.
  out = {1, sps[1], sps[2], sps[3], 0xff, 0xe1};
  auto unit = [&](std::span<const uint8_t> nal) {
    out.push_back(static_cast<uint8_t>(nal.size() >> 8));
    out.push_back(static_cast<uint8_t>(nal.size()));
    out.insert(out.end(), nal.begin(), nal.end());
  };
  unit(sps);
  out.push_back(1);
  unit(pps);
  return out;
}

}  // namespace

SampleBuffer makeCompressedH264Sample(std::span<const uint8_t> lengthPrefixedUnits,
                                      std::span<const uint8_t> sps, std::span<const uint8_t> pps,
                                      int width, int height, MediaTime presentationTime,
                                      MediaTime duration, bool isSync) {
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr ||
      av_new_packet(packet, static_cast<int>(lengthPrefixedUnits.size())) < 0) {
    av_packet_free(&packet);
    throw std::bad_alloc();
  }
  std::copy(lengthPrefixedUnits.begin(), lengthPrefixedUnits.end(), packet->data);
  auto format = FormatDescription::makeVideo("h264", width, height, avcCRecord(sps, pps));
  return SampleBuffer::compressed(packet, std::move(format), presentationTime, presentationTime,
                                  duration, isSync);
}

std::vector<std::span<const uint8_t>> annexBUnits(std::span<const uint8_t> data) {
  std::vector<std::span<const uint8_t>> units;
  const size_t n = data.size();
  // Offset just past each start code (00 00 01, with or without a leading zero).
  size_t i = 0, start = SIZE_MAX;
  while (i + 3 <= n) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      if (start != SIZE_MAX) {
        size_t end = i;
        // Drops the extra zero of a four-byte start code: in 00 00 01 65 88 00 00 00 01 the next
        // code is found at offset 6, and the unit ends at 5, as 65 88.
        if (end > start && data[end - 1] == 0) --end;
        units.push_back(data.subspan(start, end - start));
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  if (start != SIZE_MAX && start < n) units.push_back(data.subspan(start));
  return units;
}

}  // namespace platform::media
