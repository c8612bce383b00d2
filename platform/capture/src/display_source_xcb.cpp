// The display list of an X server from RandR: one display per CRTC that shows outputs; the
// further outputs of a CRTC mirror its first one.
#include <xcb/randr.h>

#include <mutex>
#include <string>

#include <platform/capture/CaptureError.h>
#include <platform/capture/Displays.h>

#include "XcbConnection.h"

namespace platform::capture {
namespace {

// Reads the CRTCs from the server anew on every call, so the answers follow the current setup with
// no cache to refresh. readCrtcs does the work under the mutex, and both public methods pick from
// its result: activeDisplays takes the infos, mirrorOf searches the outputs. The first output's id
// serves as the display's id, so the order in which the server lists outputs decides which one the
// others mirror.
struct Crtc {
  std::vector<std::uint32_t> outputs;
  DisplayInfo info;
};

double refreshRateOf(const xcb_randr_mode_info_t& mode) {
  // The totals are 16-bit and are widened to double first, since their product could overflow an
  // int.
  double dots = double(mode.htotal) * double(mode.vtotal);
  if (mode.dot_clock == 0 || dots <= 0) return 0;
  // Pixel clock over pixels per frame, blanking included: 148500000 / (2200 × 1125) = 60 Hz. A
  // result of 0 means unknown.
  return double(mode.dot_clock) / dots;
}

bool isBuiltinName(const std::string& name) {
  // rfind from position 0 tests the prefix alone: "eDP-1" matches, "DP-1" does not.
  return name.rfind("eDP", 0) == 0 || name.rfind("LVDS", 0) == 0 || name.rfind("DSI", 0) == 0;
}

class XcbDisplaySource : public DisplaySource {
 public:
  std::vector<DisplayInfo> activeDisplays() override {
    std::vector<DisplayInfo> result;
    for (auto& crtc : readCrtcs()) result.push_back(crtc.info);
    return result;
  }

  std::optional<std::uint32_t> mirrorOf(std::uint32_t displayId) override {
    for (auto& crtc : readCrtcs()) {
      // Starts at 1 because the first output is the display itself. With outputs {66, 70}, 70
      // gives 66, while 66 and unknown ids give nullopt.
      for (std::size_t i = 1; i < crtc.outputs.size(); ++i) {
        if (crtc.outputs[i] == displayId) return crtc.outputs[0];
      }
    }
    return std::nullopt;
  }

 private:
  std::vector<Crtc> readCrtcs() {
    std::lock_guard lock(mutex_);
    // Reconnects after a lost connection, so one failure does not disable the source for good.
    if (!connection_ || connection_->hasError()) connection_ = std::make_unique<XcbConnection>();
    xcb_connection_t* c = connection_->get();
    // The "current" request returns what the server already knows, without the slow probing of the
    // outputs.
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(
            c, xcb_randr_get_screen_resources_current(c, connection_->root()), nullptr));
    if (!resources) {
      throw CaptureError(CaptureError::Code::displayListFailed,
                         "RandR screen resources cannot be read");
    }
    Reply<xcb_randr_get_output_primary_reply_t> primary(xcb_randr_get_output_primary_reply(
        c, xcb_randr_get_output_primary(c, connection_->root()), nullptr));
    // No output has id 0, so without an answer nothing matches and the fallback at the end picks
    // the main display.
    const xcb_randr_output_t primaryOutput = primary ? primary->output : 0;

    // The mode and CRTC arrays point into the resources reply, which must stay alive through the
    // loop.
    const xcb_randr_mode_info_t* modes =
        xcb_randr_get_screen_resources_current_modes(resources.get());
    const int modeCount = xcb_randr_get_screen_resources_current_modes_length(resources.get());
    const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.get());
    const int crtcCount = xcb_randr_get_screen_resources_current_crtcs_length(resources.get());

    std::vector<Crtc> result;
    for (int i = 0; i < crtcCount; ++i) {
      Reply<xcb_randr_get_crtc_info_reply_t> info(xcb_randr_get_crtc_info_reply(
          c, xcb_randr_get_crtc_info(c, crtcs[i], resources->config_timestamp), nullptr));
      // A CRTC without a mode is switched off; one that cannot be read is skipped as well.
      if (!info || info->mode == XCB_NONE) continue;
      const int outputCount = xcb_randr_get_crtc_info_outputs_length(info.get());
      if (outputCount == 0) continue;
      const xcb_randr_output_t* outputs = xcb_randr_get_crtc_info_outputs(info.get());
      Crtc crtc;
      crtc.outputs.assign(outputs, outputs + outputCount);
      DisplayInfo& d = crtc.info;
      d.displayId = outputs[0];
      d.bounds = {double(info->x), double(info->y), double(info->width), double(info->height)};
      // The size comes from the CRTC and the mode supplies the refresh rate. If no mode matches,
      // d.mode keeps its default.
      for (int m = 0; m < modeCount; ++m) {
        if (modes[m].id != info->mode) continue;
        d.mode = DisplayMode{info->width, info->height, info->width, info->height,
                             refreshRateOf(modes[m])};
      }
      // All outputs are compared, so a display is also main when the primary output is one of its
      // mirrors.
      for (int o = 0; o < outputCount; ++o) d.isMain = d.isMain || outputs[o] == primaryOutput;
      Reply<xcb_randr_get_output_info_reply_t> output(xcb_randr_get_output_info_reply(
          c, xcb_randr_get_output_info(c, outputs[0], resources->config_timestamp), nullptr));
      if (output) {
        // The name in the reply has no terminating NUL, so its length has to be passed.
        std::string name(
            reinterpret_cast<const char*>(xcb_randr_get_output_info_name(output.get())),
            xcb_randr_get_output_info_name_length(output.get()));
        d.isBuiltin = isBuiltinName(name);
      }
      result.push_back(std::move(crtc));
    }
    // Without a primary output the first display is the main one.
    bool anyMain = false;
    for (auto& crtc : result) anyMain = anyMain || crtc.info.isMain;
    // Keeps the rule that a non-empty list has a main display.
    if (!anyMain && !result.empty()) result.front().info.isMain = true;
    return result;
  }

  std::mutex mutex_;
  std::unique_ptr<XcbConnection> connection_;  // guarded by mutex_
};

}  // namespace

std::shared_ptr<DisplaySource> DisplaySource::system() {
  // One source for the whole process, created on first use; its callers share the connection,
  // which is why readCrtcs locks.
  static std::shared_ptr<DisplaySource> source = std::make_shared<XcbDisplaySource>();
  return source;
}

}  // namespace platform::capture
