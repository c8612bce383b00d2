/*
 * Describes a window's geometry at one moment, compares it with the previous record, and maps it
 * to and from JSON.
 */
#include <strovel/Output/WindowRecordingChange.h>

namespace strovel::metadata {
namespace {

// NaN differs from everything, itself included, so bounds holding one are reported as changed each
// time.
bool differs(const Bounds& a, const Bounds& b) {
  return a.x != b.x || a.y != b.y || a.width != b.width || a.height != b.height;
}

}  // namespace

// With no previous record the answer is true. The two time stamps are left out of the comparison,
// so a later record with equal geometry counts as unchanged.
bool WindowRecordingChange::isDifferent(
    const std::optional<WindowRecordingChange>& previous) const {
  if (!previous) return true;
  return differs(windowBounds, previous->windowBounds) ||
         differs(contentRect, previous->contentRect) || recordingScale != previous->recordingScale;
}

void decode(const platform::json::Decoder& decoder, WindowRecordingChange& out) {
  auto c = decoder.container();
  out.windowBounds = c.decode<Bounds>("windowBounds");
  out.contentRect = c.decode<Bounds>("contentRect");
  out.recordingScale = c.decode<double>("recordingScale");
  out.unixStartMs = c.decode<double>("unixStartMs");
  out.processTimeStartMs = c.decode<double>("processTimeStartMs");
}

void encode(platform::json::Encoder& encoder, const WindowRecordingChange& value) {
  auto c = encoder.container();
  c.encode("windowBounds", value.windowBounds);
  c.encode("contentRect", value.contentRect);
  c.encode("recordingScale", value.recordingScale);
  c.encode("unixStartMs", value.unixStartMs);
  c.encode("processTimeStartMs", value.processTimeStartMs);
}

}  // namespace strovel::metadata
