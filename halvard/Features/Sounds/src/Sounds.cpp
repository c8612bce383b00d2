/*
 * Plays one short audio file from memory. The file is first decoded and scaled in full, then the
 * output is opened and the samples are handed over in one call, all inside a single blocking job.
 * Reading and playing poll the same cancellation probe, and a cancelled call returns without an
 * error.
 */
#include "halvard/sounds/Sounds.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <halvard/media/AudioSampleReader.h>
#include <halvard/sounds/SoundsError.h>
#include <native_bridge/BlockingWork.h>
#include <platform/audio/ShortSoundPlayer.h>

namespace halvard::sounds {

using native_bridge::JSType;

namespace {
constexpr double kDefaultVolume = 1;
}  // namespace

void Sounds::playSound(const std::string& path, double volume01) {
  // 1.5 becomes 1 and -0.2 becomes 0. NaN fails both comparisons and so ends as 0 too.
  const float volume = volume01 > 1 ? 1.0f : volume01 > 0 ? static_cast<float>(volume01) : 0.0f;
  native_bridge::runBlockingWork([&](const native_bridge::CancellationProbe& probe) {
    media::AudioSampleReader reader{path, std::nullopt,
                                    media::AudioSampleReader::Channels::mixedToMono};
    const double rate = reader.deliveredSampleRate();
    // Bounds the rate before it sizes the sample limit and is rounded to an int for the player.
    // NaN is refused as well.
    if (!(rate >= 1 && rate <= media::AudioSampleReader::kMaxSampleRate)) {
      throw SoundsError::cannotPlay(path);
    }
    // At 48000 Hz this allows 28,800,000 samples.
    const auto maxSamples = static_cast<std::size_t>(rate * kMaxDurationSeconds);
    std::vector<float> samples;
    reader.read([&] { return probe.isCancelled(); },
                [&](std::span<const float> block) {
                  // Tested before the block is appended, so the buffer stays within the limit; a
                  // file of exactly that length passes.
                  if (samples.size() + block.size() > maxSamples)
                    throw SoundsError::cannotPlay(path);
                  for (float s : block) samples.push_back(s * volume);
                });
    // A cancelled read leaves only part of the sound, which must not be played.
    if (probe.isCancelled()) return;
    std::unique_ptr<platform::audio::ShortSoundPlayer> player;
    try {
      player = platform::audio::ShortSoundPlayer::open(static_cast<int>(std::lround(rate)), 1);
    } catch (const platform::audio::PulseError&) {
      throw SoundsError::cannotPlay(path);
    }
    // Comes after the output was opened, so a file without samples still reports an output that
    // cannot be opened.
    if (samples.empty()) return;
    // A false result counts as a failure only if the call was not cancelled, because a sound
    // stopped on request is a normal end.
    if (!player->play(samples, [&] { return probe.isCancelled(); }) && !probe.isCancelled()) {
      throw SoundsError::cannotPlay(path);
    }
  });
}

const native_bridge::GroupDescriptor& Sounds::exposedGroup() {
  static const native_bridge::GroupDescriptor group{
      "sounds",
      "Short sounds played on this Mac's output: recording start and end, previews of click "
      "sounds.",
      native_bridge::GroupIsolation::kShared,
      {native_bridge::MethodDescriptor{
          .name = "playSound",
          .kind = native_bridge::MethodKind::kMethod,
          .documentation = "Plays an audio file and resolves when it finished. `volume01` scales "
                           "it, 1 = as recorded.",
          .parameters = {{"path", JSType::string(), false}, {"volume01", JSType::number(), true}},
          .result = JSType::voidType(),
          .isThrowing = true,
          .prepare = [](native_bridge::ArgumentsContainer& args) {
            auto path = args.next<std::string>();
            // The default is used when the caller leaves the volume out, and plays the samples
            // unscaled.
            auto volume01 = args.next<double>([] { return kDefaultVolume; });
            return native_bridge::PreparedCall::blockingMethod(
                [path, volume01](const native_bridge::ResultEncoder& out) {
                  playSound(path, volume01);
                  return out.encodeVoid();
                });
          }}}};
  return group;
}

}  // namespace halvard::sounds
