#include "NalDependency.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <vector>

namespace platform::media::detail {

namespace {

// The length-field size of the samples' NAL units, or 0 for Annex B start codes.
int lengthSize(const AVCodecParameters& c) {
  const uint8_t* x = c.extradata;
  const int n = c.extradata_size;
  if (!x || n < 1 || x[0] != 1) return 0;  // no configuration record: start codes
  if (c.codec_id == AV_CODEC_ID_H264 && n >= 5) return (x[4] & 3) + 1;
  if (c.codec_id == AV_CODEC_ID_HEVC && n >= 22) return (x[21] & 3) + 1;
  return 0;
}

// The first header byte of each NAL unit of the sample.
std::vector<const uint8_t*> nalHeaders(const uint8_t* data, int64_t size, int fieldBytes) {
  std::vector<const uint8_t*> headers;
  if (fieldBytes > 0) {
    int64_t at = 0;
    while (at + fieldBytes <= size) {
      uint64_t length = 0;
      for (int i = 0; i < fieldBytes; ++i) length = (length << 8) | data[at + i];
      at += fieldBytes;
      if (length == 0 || length > uint64_t(size - at)) break;
      headers.push_back(data + at);
      at += int64_t(length);
    }
    return headers;
  }
  for (int64_t i = 0; i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      headers.push_back(data + i + 3);
      i += 2;
    }
  }
  return headers;
}

}  // namespace

std::optional<bool> isReferencedByNalHeaders(const AVCodecParameters& coding, const uint8_t* data,
                                             int64_t size) {
  const bool h264 = coding.codec_id == AV_CODEC_ID_H264;
  const bool hevc = coding.codec_id == AV_CODEC_ID_HEVC;
  if ((!h264 && !hevc) || !data || size <= 0) return std::nullopt;
  bool anyPicture = false;
  for (const uint8_t* h : nalHeaders(data, size, lengthSize(coding))) {
    if (h264) {
      const int type = h[0] & 0x1F;
      if (type < 1 || type > 5) continue;  // not a coded slice
      anyPicture = true;
      if ((h[0] >> 5) & 3) return true;
    } else {
      const int type = (h[0] >> 1) & 0x3F;
      if (type > 31) continue;  // not a coded slice
      anyPicture = true;
      const bool subLayerNonReference = type <= 14 && type % 2 == 0;
      if (!subLayerNonReference) return true;
    }
  }
  if (!anyPicture) return std::nullopt;
  return false;
}

}  // namespace platform::media::detail
