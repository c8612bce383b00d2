#include <strovel/FocusRecorder/FocusEvent.h>

#include <strovel/Utilities/Globals.h>

namespace strovel {
namespace {

Bounds bounds(const tarnwell::focus::Rect& r) { return {r.x, r.y, r.width, r.height}; }

}  // namespace

FocusEvent::FocusEvent(const std::optional<tarnwell::focus::FocusSnapshot>& snapshot,
                       double timestamp, double timeIntervalSinceRecordingEpoch)
    : unixTimeMs((Globals::systemLaunch() + timestamp) * 1000),
      processTimeMs(timeIntervalSinceRecordingEpoch * 1000) {
  if (!snapshot) return;
  pid = snapshot->pid;
  bundleID = snapshot->bundleID;
  role = snapshot->element.role;
  title = snapshot->element.title;
  breadcrumb = snapshot->breadcrumb;
  if (snapshot->caret) caret = bounds(snapshot->caret->rect);
  const auto& element = snapshot->element.rect;
  if (!snapshot->scrollArea) {
    box = bounds(element);
  } else {
    const auto& area = snapshot->scrollArea->rect;
    box = bounds(area.unionWith(element) == area ? element : area);
  }
}

void encode(platform::json::Encoder& encoder, const FocusEvent& value) {
  auto c = encoder.container();
  c.encode("unixTimeMs", value.unixTimeMs);
  c.encode("processTimeMs", value.processTimeMs);
  c.encodeIfPresent("pid", value.pid);
  c.encodeIfPresent("bundleID", value.bundleID);
  c.encodeIfPresent("role", value.role);
  c.encodeIfPresent("title", value.title);
  c.encodeIfPresent("box", value.box);
  c.encodeIfPresent("caret", value.caret);
  c.encode("breadcrumb", value.breadcrumb);
}

void decode(const platform::json::Decoder& decoder, FocusEvent& out) {
  auto c = decoder.container();
  out.unixTimeMs = c.decode<double>("unixTimeMs");
  out.processTimeMs = c.decode<double>("processTimeMs");
  out.pid = c.decodeIfPresent<std::int32_t>("pid");
  out.bundleID = c.decodeIfPresent<std::string>("bundleID");
  out.role = c.decodeIfPresent<std::string>("role");
  out.title = c.decodeIfPresent<std::string>("title");
  out.box = c.decodeIfPresent<Bounds>("box");
  out.caret = c.decodeIfPresent<Bounds>("caret");
  out.breadcrumb = c.decode<std::vector<std::string>>("breadcrumb");
}

}  // namespace strovel
