/*
 * Turns an audio file into its quiet stretches and exposes that as a callable method of the group.
 * The options are checked first, then one blocking job reads the samples into window levels,
 * completes the last window and hands the levels to quietRuns. The search for runs has to wait for
 * the end of the file, because its threshold depends on the loudest window of all.
 */
#include "halvard/silence/Silence.h"

#include <cmath>
#include <utility>

#include <halvard/media/AudioSampleReader.h>
#include <native_bridge/AbortSignal.h>
#include <native_bridge/BlockingWork.h>
#include <platform/concurrency/CancellationError.h>

#include "halvard/silence/SilenceError.h"
#include "halvard/silence/WindowLevels.h"

namespace halvard::silence {

namespace {

using native_bridge::JSType;

// Window sample counts from here on do not fit a signed 64-bit integer.
constexpr double kSampleCountLimit = 9223372036854775808.0;

void checkOptions(double thresholdRatio01, std::int64_t minSilenceDurationMs,
                  std::int64_t windowSizeMs) {
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  // 0 and 1 themselves pass.
  if (!(thresholdRatio01 >= 0 && thresholdRatio01 <= 1)) {
    throw SilenceError::invalidOption("thresholdRatio01 is not 0...1");
  }
  if (minSilenceDurationMs < 1) {
    throw SilenceError::invalidOption("minSilenceDurationMs is not positive");
  }
  if (windowSizeMs < 1) throw SilenceError::invalidOption("windowSizeMs is not positive");
}

}  // namespace

std::vector<SilenceChunk> Silence::detectSilence(const std::string& path, double thresholdRatio01,
                                                 std::int64_t minSilenceDurationMs,
                                                 std::int64_t windowSizeMs) {
  checkOptions(thresholdRatio01, minSilenceDurationMs, windowSizeMs);
  return native_bridge::runBlockingWork([&](const native_bridge::CancellationProbe& probe) {
    media::AudioSampleReader reader{path, std::nullopt, media::AudioSampleReader::Channels::first};
    const double rate = reader.deliveredSampleRate();
    // Whole samples per window, rounded down: 25 ms at 22050 Hz is 551.25, so 551.
    const double perWindow = std::trunc(static_cast<double>(windowSizeMs) / 1000.0 * rate);
    // This has to come before the cast below, since converting a double outside the 64-bit range
    // to an integer is undefined. The negated form also refuses NaN.
    if (!(perWindow < kSampleCountLimit)) {
      throw SilenceError::invalidOption("windowSizeMs is too large");
    }
    // A window shorter than one sample truncates to 0, as 1 ms at 500 Hz does. It is raised to 1
    // because the running count would never equal 0 and no window would ever be completed.
    WindowLevels levels(std::max<std::int64_t>(1, static_cast<std::int64_t>(perWindow)));
    reader.read([&] { return probe.isCancelled(); },
                [&](std::span<const float> samples) { levels.add(samples); });
    // A cancelled read stops early, so this must run before the partial levels are taken for the
    // whole file.
    probe.check();
    levels.finish();
    return quietRuns(levels.levels, thresholdRatio01, minSilenceDurationMs, windowSizeMs);
  });
}

const native_bridge::GroupDescriptor& Silence::exposedGroup() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const native_bridge::GroupDescriptor group{
      "silence",
      "Where a recording is quiet.",
      native_bridge::GroupIsolation::kShared,
      {native_bridge::MethodDescriptor{
          .name = "detectSilence",
          .kind = native_bridge::MethodKind::kMethod,
          .documentation =
              "The quiet stretches of an audio file's first channel: `windowSizeMs` windows whose "
              "RMS level\nis under `thresholdRatio01` \u00d7 the loudest window's, kept when at "
              "least `minSilenceDurationMs`\nlong. Times are in the file's time.",
          .parameters = {{"path", JSType::string(), false},
                         {"thresholdRatio01", JSType::number(), false},
                         {"minSilenceDurationMs", JSType::number(), false},
                         {"windowSizeMs", JSType::number(), false},
                         {"signal", JSType::optional(JSType::abortSignal()), true}},
          .result = JSType::array(SilenceChunk::jsType()),
          .isThrowing = true,
          .prepare = [](native_bridge::ArgumentsContainer& args) {
            // Arguments are taken by position, so these reads must keep the order of the parameter
            // list above.
            auto path = args.next<std::string>();
            auto ratio = args.next<double>();
            auto minDuration = args.next<std::int64_t>();
            auto windowSize = args.next<std::int64_t>();
            // Decoding the signal registers it with the call; an abort cancels the task.
            auto signal = args.nextIfPresent<native_bridge::AbortSignal>();
            return native_bridge::PreparedCall::blockingMethod(
                [=, signal = std::move(signal)](const native_bridge::ResultEncoder& out) {
                  return out.encode(detectSilence(path, ratio, minDuration, windowSize));
                });
          }}}};
  return group;
}

}  // namespace halvard::silence
