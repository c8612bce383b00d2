// The JSON form and the schema type of RenderState; onDisk lives with the part file.
#include "audio_render/RenderState.h"

namespace audio_render {

using native_bridge::JSType;
using native_bridge::JSTypeDefinition;

// The tags and the progress01 field spelled here are the ones encode writes and decode accepts, so
// a kind that is added or renamed has to change in all three.
JSType RenderState::jsType() {
  return JSType::named("RenderState", [] {
    return JSTypeDefinition::taggedUnion(
        {"RenderState",
         "Where a render stands, from what is on disk: done once the output exists, partial "
         "while only a part\nfile does, with the share of the take it holds, nothing before "
         "either.",
         {{"done", std::nullopt, {}},
          {"partial", std::nullopt, {{"progress01", JSType::number(), std::nullopt}}},
          {"nothing", std::nullopt, {}}}});
  });
}

void encode(platform::json::Encoder& encoder, const RenderState& state) {
  auto c = encoder.container();
  switch (state.kind) {
    case RenderState::Kind::kDone:
      c.encode("type", std::string("done"));
      break;
    // Only this kind carries a number: a quarter rendered is written as type "partial" with
    // progress01 0.25.
    case RenderState::Kind::kPartial:
      c.encode("type", std::string("partial"));
      c.encode("progress01", state.progress01);
      break;
    case RenderState::Kind::kNothing:
      c.encode("type", std::string("nothing"));
      break;
  }
}

// The type is read first, since it decides whether progress01 is looked for at all. A failed
// decode leaves state as it was, because it is assigned only once everything it needs has been
// read.
void decode(const platform::json::Decoder& decoder, RenderState& state) {
  auto c = decoder.container();
  const std::string type = c.decode<std::string>("type");
  if (type == "done") {
    state = RenderState::done();
  } else if (type == "nothing") {
    state = RenderState::nothing();
  } else if (type == "partial") {
    state = RenderState::partial(c.decode<double>("progress01"));
  } else {
    throw c.superDecoder("type").dataCorruptedError(type + " is not a RenderState");
  }
}

}  // namespace audio_render
