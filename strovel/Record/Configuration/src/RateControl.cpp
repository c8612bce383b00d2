#include <strovel/Configuration/RateControl.h>

#include "OneKeyUnion.h"

namespace strovel::configuration {

void decode(const platform::json::Decoder& decoder, RateControl& out) {
  std::string key = oneKeyUnionCase(decoder, "RateControl", {"quality", "averageBitRate"});
  auto fields = decoder.container().nestedContainer(key);
  if (key == "quality") {
    out = RateControl::quality(fields.decode<double>("value"));
  } else {
    out = RateControl::averageBitRate(fields.decode<std::int64_t>("bitsPerSecond"));
  }
}

void encode(platform::json::Encoder& encoder, const RateControl& value) {
  auto c = encoder.container();
  if (const auto* q = std::get_if<RateControl::Quality>(&value.value)) {
    c.nestedContainer("quality").encode("value", q->value);
  } else {
    const auto& a = std::get<RateControl::AverageBitRate>(value.value);
    c.nestedContainer("averageBitRate").encode("bitsPerSecond", a.bitsPerSecond);
  }
}

}  // namespace strovel::configuration
