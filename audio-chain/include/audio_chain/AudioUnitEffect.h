// AudioUnitEffect: the graph node that runs a stream through installed effect units, keeping its
// length and timing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <audio_chain/AudioUnitDescription.h>
#include <audio_chain/PCMBuffer.h>

namespace platform::audio {
class LadspaEffect;
}

namespace audio_chain {

// The four ASCII bytes of `code` packed big-endian ("aufx" is 0x61756678); throws
// notAFourCharacterCode(code) for anything else.
uint32_t fourCharacterCode(const std::string& code);

// The effect units of one stream, in order, at 48 kHz stereo. On Linux a unit is a LADSPA plugin
// named by type "aufx", manufacturer "ldsp" and its unique ID in four digits as subtype.
// Rendering runs one call at a time under the mutex.
class OfflineEngine {
 public:
  struct Unit {
    AudioUnitDescription description;
    std::vector<std::pair<uint64_t, float>> parameters;  // address (control port), value
  };
  static constexpr int64_t kBlock = 4096;

  // Throws noSuchAudioUnit, audioUnitHasNoParameters or noSuchParameter, unit by unit.
  explicit OfflineEngine(const std::vector<Unit>& units);
  ~OfflineEngine();

  int64_t latency() const noexcept { return latency_; }
  // Renders the buffer through every unit in blocks of at most kBlock frames, in place.
  PCMBuffer process(PCMBuffer buffer);

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<platform::audio::LadspaEffect>> effects_;  // GUARDED_BY(mutex_)
  int64_t latency_ = 0;                                                  // frames
};

// Removes the units' reported latency from the front of the output and renders as many frames
// of silence at the end, so the output has the input's length and lines up with it. Neighbours
// fuse into one engine. Copies share the engine once it is made.
class AudioUnitEffect {
 public:
  using Item = PCMBuffer;
  using Unit = OfflineEngine::Unit;

  // Throws notAFourCharacterCode for the first code (type, subtype, manufacturer) that is not
  // four ASCII bytes. Nothing else is checked before the first push.
  AudioUnitEffect(const std::string& type, const std::string& subtype,
                  const std::string& manufacturer,
                  std::vector<std::pair<uint64_t, float>> parameters);

  const std::vector<Unit>& units() const noexcept { return units_; }
  AudioUnitEffect fused(const AudioUnitEffect& next) const;

  // Throws wrongSampleRate(got, 48000) for a buffer at another rate.
  std::vector<PCMBuffer> push(PCMBuffer buffer);
  std::vector<PCMBuffer> flush();

 private:
  AudioUnitEffect() = default;
  std::vector<PCMBuffer> dropped(PCMBuffer buffer);

  std::vector<Unit> units_;
  std::shared_ptr<OfflineEngine> engine_;
  int64_t toDrop_ = 0;
};

}  // namespace audio_chain
