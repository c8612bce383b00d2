// RenderState: where the render of one take into one output stands, as read from disk.
#pragma once

#include <string>

#include <native_bridge/JSType.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace audio_render {

// JSON {"type": "done"}, {"type": "partial", "progress01": share} or {"type": "nothing"}.
struct RenderState {
  enum class Kind { kPartial = 0, kDone, kNothing };
  Kind kind = Kind::kNothing;
  double progress01 = 0;  // partial only

  static RenderState partial(double share) { return {Kind::kPartial, share}; }
  static RenderState done() { return {Kind::kDone, 0}; }
  static RenderState nothing() { return {Kind::kNothing, 0}; }

  // The state that the output and the part file beside it show; takes no lock, writes nothing.
  // Throws notAPartFile for a part file without the magic, and the take's errors when the take
  // is opened (only with a part file holding frames).
  static RenderState onDisk(const std::string& input, const std::string& output);

  static native_bridge::JSType jsType();

  friend bool operator==(const RenderState& a, const RenderState& b) {
    return a.kind == b.kind && (a.kind != Kind::kPartial || a.progress01 == b.progress01);
  }
};

void encode(platform::json::Encoder& encoder, const RenderState& state);
void decode(const platform::json::Decoder& decoder, RenderState& state);

}  // namespace audio_render
