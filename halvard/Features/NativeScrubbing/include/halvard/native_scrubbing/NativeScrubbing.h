// NativeScrubbing: the nativeScrubbing group: scrubbers over movies and HLS recordings opened as
// effects, their demands and statistics, and the camera's matted variant.
#pragma once

#include <optional>
#include <string>

#include <halvard/native_scrubbing/ScrubberRegistry.h>
#include <halvard/native_scrubbing/VideoScrubberRecords.h>
#include <native_bridge/GroupDescriptor.h>
#include <native_bridge/JSCallback.h>
#include <native_bridge/PreparedCall.h>

namespace halvard::native_scrubbing {

struct NativeScrubbing {
  NativeScrubbing() = delete;
  static const native_bridge::GroupDescriptor& exposedGroup();

  using OnEvent = native_bridge::JSCallback<VideoScrubberEvent>;
  using EventSink = std::function<void(const VideoScrubberEvent&)>;

  // The process's one registry.
  static ScrubberRegistry& scrubbers();

  // The effects' set-ups: open, send `opened`, register, start; the clean-up removes and stops.
  static native_bridge::EffectBody::Cleanup watchVideoScrubber(const VideoScrubberOptions& options,
                                                               EventSink onEvent);
  static native_bridge::EffectBody::Cleanup watchMattedVideoScrubber(
      const MattedVideoScrubberOptions& options, EventSink onEvent);
  // Throws NativeScrubbingError::noScrubber. `order`: the demand's place among those read (the
  // bridge runs the calls side by side, so one can run after a demand asked for later).
  static void setVideoScrubberDemand(const std::string& scrubberId, double timeMs,
                                     std::optional<std::uint64_t> order = std::nullopt);
  static VideoScrubberStats getVideoScrubberStats(const std::string& scrubberId);

  // The system version the macOS 15 check of the matted scrubber compares. Linux has no
  // counterpart: unset, the check passes; tests set an older version to see the refusal.
  struct SystemVersion {
    int major = 0;
    int minor = 0;
  };
  static void setSystemVersionForTesting(std::optional<SystemVersion> version);
};

}  // namespace halvard::native_scrubbing
