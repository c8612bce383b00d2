/*
 * Runs stereo 48 kHz buffers through a series of LADSPA plugins and hides the delay they add. The
 * first push() builds and starts the engine, and dropped() then cuts the engine's latency off the
 * start of the output. flush() feeds in as many silent frames to bring out the tail, so it belongs
 * after the last push(). The remaining drop count is shared by push() and flush(), which keeps
 * input and output equally long.
 */
#include <audio_chain/AudioUnitEffect.h>

#include <algorithm>
#include <cmath>

#include <audio_chain/AudioChainError.h>
#include <platform/audio/LadspaEffect.h>

namespace audio_chain {
namespace {

const uint32_t kEffectType = 0x61756678;   // "aufx"
const uint32_t kLadspaMaker = 0x6c647370;  // "ldsp"

// The plugin ID a subtype of four decimal digits names.
std::optional<uint32_t> pluginId(uint32_t subtype) {
  uint32_t id = 0;
  // Takes the highest byte first, so "1043" builds 1, 10, 104, 1043, and leading zeros vanish:
  // "0012" is plugin 12.
  for (int shift = 24; shift >= 0; shift -= 8) {
    const uint32_t c = (subtype >> shift) & 0xFF;
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + (c - '0');
  }
  return id;
}

}  // namespace

// Packs the first character into the highest byte, the order pluginId() reads back, so "aufx"
// becomes 0x61756678.
uint32_t fourCharacterCode(const std::string& code) {
  if (code.size() != 4) throw AudioChainError::notAFourCharacterCode(code);
  uint32_t value = 0;
  // The unsigned type matters: where plain char is signed, a byte above 0x7F would be negative and
  // pass the test below.
  for (unsigned char c : code) {
    if (c > 0x7F) throw AudioChainError::notAFourCharacterCode(code);
    value = value << 8 | c;
  }
  return value;
}

OfflineEngine::OfflineEngine(const std::vector<Unit>& units) {
  double seconds = 0;
  for (const Unit& unit : units) {
    const AudioUnitDescription& d = unit.description;
    std::optional<uint32_t> id = pluginId(d.subtype);
    std::unique_ptr<platform::audio::LadspaEffect> effect;
    if (d.type == kEffectType && d.manufacturer == kLadspaMaker && id) {
      effect = platform::audio::LadspaEffect::make(*id, 48000);
    }
    // One error covers a wrong type or maker, a subtype that is not four digits, and a plugin that
    // make() does not return.
    if (!effect) throw AudioChainError::noSuchAudioUnit(d);
    if (!unit.parameters.empty()) {
      if (!effect->hasParameters()) throw AudioChainError::audioUnitHasNoParameters(d);
      for (const auto& [address, value] : unit.parameters) {
        if (!effect->setParameter(address, value)) {
          throw AudioChainError::noSuchParameter(address, d);
        }
      }
    }
    effect->start();
    seconds += effect->latencySeconds();
    effects_.push_back(std::move(effect));
  }
  // The effects run in series, so their delays add. Rounding once at the end matters: two delays
  // of 0.4 frames make 0.8 and give 1 frame, where rounding each would give 0.
  latency_ = static_cast<int64_t>(std::round(48000.0 * seconds));
}

OfflineEngine::~OfflineEngine() = default;

// Each effect works in place on the output of the one before, in unit order. The lock keeps two
// callers from interleaving buffers in the same effects.
PCMBuffer OfflineEngine::process(PCMBuffer buffer) {
  std::lock_guard lock(mutex_);
  const size_t n = std::min(buffer.left.size(), buffer.right.size());
  for (auto& effect : effects_) effect->process(buffer.left.data(), buffer.right.data(), n);
  return buffer;
}

AudioUnitEffect::AudioUnitEffect(const std::string& type, const std::string& subtype,
                                 const std::string& manufacturer,
                                 std::vector<std::pair<uint64_t, float>> parameters) {
  AudioUnitDescription d;
  d.type = fourCharacterCode(type);
  d.subtype = fourCharacterCode(subtype);
  d.manufacturer = fourCharacterCode(manufacturer);
  units_.push_back(Unit{d, std::move(parameters)});
}

// Copies the units alone, this effect's before those of next, so the result builds an engine of
// its own on its first push().
AudioUnitEffect AudioUnitEffect::fused(const AudioUnitEffect& next) const {
  AudioUnitEffect both;
  both.units_ = units_;
  both.units_.insert(both.units_.end(), next.units_.begin(), next.units_.end());
  return both;
}

// Spreads the drop over as many buffers as it needs. With 700 frames to drop and buffers of 512,
// the first yields nothing and the second loses 188 and yields 324.
std::vector<PCMBuffer> AudioUnitEffect::dropped(PCMBuffer buffer) {
  const int64_t n = std::min(toDrop_, buffer.frames());
  buffer.left.erase(buffer.left.begin(), buffer.left.begin() + n);
  buffer.right.erase(buffer.right.begin(), buffer.right.begin() + n);
  toDrop_ -= n;
  std::vector<PCMBuffer> out;
  if (buffer.frames() > 0) out.push_back(std::move(buffer));
  return out;
}

std::vector<PCMBuffer> AudioUnitEffect::push(PCMBuffer buffer) {
  if (buffer.sampleRate != SampleRate::kHz48k) {
    throw AudioChainError::wrongSampleRate(buffer.sampleRate, SampleRate::kHz48k);
  }
  if (buffer.left.size() != buffer.right.size()) {
    throw AudioChainError::lengthsDiffer(static_cast<int64_t>(buffer.left.size()),
                                         static_cast<int64_t>(buffer.right.size()));
  }
  // Unknown plugins and parameters are reported here, on the first accepted buffer, and not by the
  // constructor, which checks just the form of the codes.
  if (!engine_) {
    engine_ = std::make_shared<OfflineEngine>(units_);
    toDrop_ = engine_->latency();
  }
  return dropped(engine_->process(std::move(buffer)));
}

std::vector<PCMBuffer> AudioUnitEffect::flush() {
  if (!engine_ || engine_->latency() == 0) return {};
  const size_t n = static_cast<size_t>(engine_->latency());
  PCMBuffer silence(std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f), SampleRate::kHz48k);
  return dropped(engine_->process(std::move(silence)));
}

}  // namespace audio_chain
