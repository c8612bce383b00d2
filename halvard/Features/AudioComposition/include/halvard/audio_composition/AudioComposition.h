// AudioComposition: the audioComposition group: an export's mix file, and the final movie that
// puts it beside the rendered video.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <native_bridge/GroupDescriptor.h>
#include <native_bridge/JSCallback.h>

#include <halvard/audio_mixing/AudioMixSegment.h>

#include "halvard/audio_composition/AudioCompositionTypes.h"

namespace halvard::audio_composition {

struct AudioComposition {
  AudioComposition() = delete;
  static const native_bridge::GroupDescriptor& exposedGroup();

  // Mixes `segments` into `outputPath` as blocking work (in the call's place, which the call
  // waits for; runBlockingWork finds one itself when called outside one); `durationMs` gives the
  // exact length. Throws AudioCompositionError::mix for every mixing failure (and for a durationMs
  // outside 0 to 86400000 ms, a day, refused before anything is written); cancellation unchanged.
  static void composeAudioMix(const std::vector<audio_mixing::AudioMixSegment>& segments,
                              const std::string& outputPath, MixedAudioFormat format,
                              std::optional<double> durationMs,
                              const std::optional<native_bridge::JSCallback<double>>& onProgress);

  // The final movie through ExportMuxer, in the calling task.
  static void muxVideoWithAudio(const std::vector<std::string>& videoPaths,
                                const std::vector<std::string>& audioPaths,
                                const std::string& outputPath, MuxAudioCodec audioCodec,
                                const std::optional<native_bridge::JSCallback<double>>& onProgress);
};

}  // namespace halvard::audio_composition
