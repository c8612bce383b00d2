#include <strovel/Configuration/VideoCodec.h>

#include "OneKeyUnion.h"

namespace strovel::configuration {

void decode(const platform::json::Decoder& decoder, VideoCodec& out) {
  std::string key = oneKeyUnionCase(decoder, "VideoCodec", {"h264", "hevc"});
  auto fields = decoder.container().nestedContainer(key);
  auto rateControl = fields.decodeIfPresent<RateControl>("rateControl");
  out = key == "h264" ? VideoCodec::h264(std::move(rateControl))
                      : VideoCodec::hevc(std::move(rateControl));
}

void encode(platform::json::Encoder& encoder, const VideoCodec& value) {
  auto c = encoder.container();
  if (const auto* h = std::get_if<VideoCodec::H264>(&value.value)) {
    c.nestedContainer("h264").encodeIfPresent("rateControl", h->rateControl);
  } else {
    c.nestedContainer("hevc").encodeIfPresent("rateControl",
                                              std::get<VideoCodec::Hevc>(value.value).rateControl);
  }
}

}  // namespace strovel::configuration
