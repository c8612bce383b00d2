/*
 * Bridges script calls to live players. Opening a player stores it in the process-wide registry
 * under its editor's id, and later calls carry only that id, look the player up again and hand it
 * a value. Calls through the bridge happen in two steps: prepare reads the arguments and, for the
 * methods built by playerMethod, takes an order number; the prepared call then does the work.
 * Players apply queued commands on their own producer thread, so a call that returns has handed
 * its change over but may not be audible yet. Segment lists take the longest path, since their
 * layout is built before anything is queued.
 */
#include "halvard/audio_playback/AudioPlayback.h"

#include <memory>
#include <set>
#include <type_traits>

#include <native_bridge/BlockingWork.h>

#include <halvard/audio_mixing/MixError.h>
#include <halvard/audio_mixing/MixLayout.h>
#include <platform/audio/HostClock.h>

#include "halvard/audio_playback/AudioPlaybackError.h"
#include "halvard/audio_playback/LiveAudioPlayer.h"
#include "halvard/audio_playback/PlayerRegistry.h"

namespace halvard::audio_playback {

namespace {

using native_bridge::JSType;
using native_bridge::jsTypeOf;
using native_bridge::MethodDescriptor;
using native_bridge::MethodKind;
using EventCallback = native_bridge::JSCallback<AudioPlayerEvent>;

// How a player method runs: at once (it only hands the player a value), or as blocking work
// that waits for a place (it reads files).
enum class PlayerWork { kLight, kBlocking };

// A method on one player: its id, then one more argument; no result. The call is numbered as it
// is read (prepare runs in the order the calls arrive, their runs side by side), so the player
// can tell an older call that ran late from a newer one.
template <class Argument>
MethodDescriptor playerMethod(const char* name, const char* documentation,
                              native_bridge::ParameterDescriptor argument,
                              void (*run)(const std::string&, Argument, std::optional<uint64_t>),
                              PlayerWork work = PlayerWork::kLight) {
  using Value = std::remove_cvref_t<Argument>;
  // The parameter list here and the reads in prepare describe the same two arguments, so their
  // order and types must change together.
  return MethodDescriptor{
      .name = name,
      .kind = MethodKind::kMethod,
      .documentation = documentation,
      .parameters = {{"playerId", JSType::string(), false}, std::move(argument)},
      .result = JSType::voidType(),
      .isThrowing = true,
      .prepare = [run, work](native_bridge::ArgumentsContainer& args) {
        auto playerId = args.next<std::string>();
        // Value is Argument without const and reference, so the closure below owns what it passes
        // on: a `const AudioPlayerTransport&` is read as an `AudioPlayerTransport`, and run
        // borrows the closure's copy. Nothing in the closure refers back to args.
        auto value = args.next<Value>();
        const uint64_t order = LiveAudioPlayer::nextCallOrder();
        auto call = [run, playerId, value, order](const native_bridge::ResultEncoder& out) {
          // On this path the order is always set; the std::nullopt fallbacks in the methods serve
          // direct C++ callers.
          run(playerId, value, order);
          return out.encodeVoid();
        };
        return work == PlayerWork::kBlocking
                   ? native_bridge::PreparedCall::blockingMethod(std::move(call))
                   : native_bridge::PreparedCall::method(std::move(call));
      }};
}

}  // namespace

// Both handlers hold their own copy of onEvent, because they run on the player's producer thread
// and may do so after this function has returned. onEvent is therefore called from that thread as
// well as from the calling one.
std::function<void()> AudioPlayback::watchAudioPlayer(const AudioPlayerOptions& options,
                                                      const EventCallback& onEvent) {
  auto player = std::make_shared<LiveAudioPlayer>(
      [onEvent](const LiveAudioPlayer::Clock& clock) {
        onEvent(
            AudioPlayerEvent::clock(clock.generation, clock.timeMs, clock.hostTimeMs, clock.rate));
      },
      [onEvent](const std::string& message) { onEvent(AudioPlayerEvent::failed(message)); });
  // Registered before `started` goes out: a listener may answer that event at once with segments
  // and a transport, and those calls throw when the id isn't found.
  PlayerRegistry::shared().set(options.playerId, player);
  onEvent(AudioPlayerEvent::started());
  // The cleanup names both the id and this very player. If player B has taken over "editor-1" from
  // player A, A's cleanup leaves B's entry in place and stops only A. A was already stopped when
  // it was replaced, which is harmless since stop() can be repeated. The captured pointer also
  // keeps the player alive until the cleanup itself is destroyed.
  return [id = options.playerId, player] {
    PlayerRegistry::shared().remove(id, player.get());
    player->stop();
  };
}

void AudioPlayback::setAudioPlayerSegments(
    const std::string& playerId, const std::vector<audio_mixing::AudioMixSegment>& segments,
    std::optional<uint64_t> order) {
  // An unknown id throws here, before any file is read. The shared pointer then keeps the player
  // and its catalog alive through a long build, even if the editor closes meanwhile.
  auto player = PlayerRegistry::shared().get(playerId);
  // Numbered as it arrived, so a list that finishes building after a newer one is dropped.
  const uint64_t sequence = order ? *order : LiveAudioPlayer::nextCallOrder();
  // The lambda captures by reference, so it relies on this call not returning until the work has
  // ended.
  native_bridge::runBlockingWork([&](const platform::concurrency::CancellationProbe&) {
    const auto& catalog = player->catalog();
    // Optional so that it can be filled inside the try and moved from after it; only MixError is
    // translated, and other exceptions pass through unchanged.
    std::optional<audio_mixing::MixLayout> layout;
    try {
      // A failure leaves before sendLayout, so the player keeps its current segments.
      layout.emplace(segments, *catalog);
    } catch (const audio_mixing::MixError& error) {
      throw AudioPlaybackError::mix(error.description());
    }
    // Two checks, because a newer list can overtake before or after queueing. If list 9 is queued
    // first, sending list 7 returns false. If 7 is queued and 9 follows at once, isNewestLayout(7)
    // is false. Either way the catalog isn't trimmed to 7's paths, which could lack files that 9
    // needs.
    if (player->sendLayout(std::move(*layout), sequence) && player->isNewestLayout(sequence)) {
      // A set, so several segments cut from one file give a single path.
      std::set<std::string> paths;
      for (const auto& segment : segments) paths.insert(segment.path);
      catalog->retainOnly(paths);
    }
  });
}

// The order parameter is there to fit playerMethod's signature; sendTransport takes no number, so
// transports aren't ranked by it.
void AudioPlayback::setAudioPlayerTransport(const std::string& playerId,
                                            const AudioPlayerTransport& transport,
                                            std::optional<uint64_t>) {
  auto player = PlayerRegistry::shared().get(playerId);
  // A rate of 0 counts as stopped: playing at rate 0 from 2000 ms is sent as not playing at 2000
  // ms. Negative rates pass through and play backwards.
  player->sendTransport({.isPlaying = transport.isPlaying && transport.rate != 0,
                         .timeMs = transport.timeMs,
                         .rate = transport.rate,
                         .generation = transport.generation});
}

void AudioPlayback::setAudioPlayerVolume(const std::string& playerId, double volume01,
                                         std::optional<uint64_t> order) {
  // The temporary shared pointer lives to the end of the statement, so the player can't be
  // destroyed during the call.
  PlayerRegistry::shared().get(playerId)->setVolume(volume01, order);
}

void AudioPlayback::scrubAudioPlayer(const std::string& playerId,
                                     const AudioScrubPosition& position,
                                     std::optional<uint64_t> order) {
  auto player = PlayerRegistry::shared().get(playerId);
  // A move without its own host time is stamped on handling. Velocity is timeline ms per host ms,
  // so 40 ms of timeline over 20 ms of host time means 2; a stamp delayed by 20 ms would halve
  // that.
  player->sendScrub(
      position.timeMs,
      position.hostTimeMs ? *position.hostTimeMs : platform::audio::HostClock::nowMs(), order);
}

// The same clock that stamps scrub moves sent without a time, so both kinds of move can be
// compared.
double AudioPlayback::getHostTimeMs() { return platform::audio::HostClock::nowMs(); }

const native_bridge::GroupDescriptor& AudioPlayback::exposedGroup() {
  // Built once, on the first call, with initialization that C++ makes thread-safe; the returned
  // reference stays valid until the process exits.
  static const native_bridge::GroupDescriptor group{
      "audioPlayback",
      "The editor's sound: the project's audio segments played live by the renderer the export "
      "writes them with\n(`AudioComposition.composeAudioMix`), so what the editor plays is what "
      "the export contains. The renderer's playback\nclock stays in charge of where the timeline "
      "is; the player reports what is audible when, and the clock follows it.",
      native_bridge::GroupIsolation::kShared,
      {MethodDescriptor{
           .name = "watchAudioPlayer",
           .kind = MethodKind::kEffect,
           .documentation =
               "Opens a player for an editor and reports `started` (again after the service "
               "restarted under it: send the\nsegments and the transport again), then while "
               "playing `clock` about every 50 ms: the timeline time audible at\n`hostTimeMs` "
               "(`getHostTimeMs`'s clock), for the transport `generation` it plays. Stops with "
               "the effect.",
           .parameters = {{"options", AudioPlayerOptions::jsType(), false},
                          {"onEvent", jsTypeOf<EventCallback>(), false}},
           .result = JSType::voidType(),
           .isThrowing = false,
           .prepare =
               [](native_bridge::ArgumentsContainer& args) {
                 auto options = args.next<AudioPlayerOptions>();
                 auto onEvent = args.next<EventCallback>();
                 // Preparing only stores the arguments. The player is created when the effect is
                 // set up, and the function watchAudioPlayer returns becomes the effect's cleanup.
                 return native_bridge::PreparedCall::effect(
                     native_bridge::EffectBody::setUp([options, onEvent] {
                       return native_bridge::EffectBody::Cleanup(
                           watchAudioPlayer(options, onEvent));
                     }));
               }},
       playerMethod("setAudioPlayerSegments",
                    "What the player plays from now on: during playback it takes over within 40 "
                    "ms, crossing over from what played.\nRejects when a file cannot be read; the "
                    "player keeps the segments it had.",
                    {"segments", JSType::array(audio_mixing::AudioMixSegment::jsType()), false},
                    &AudioPlayback::setAudioPlayerSegments, PlayerWork::kBlocking),
       playerMethod("setAudioPlayerTransport",
                    "Play from `timeMs` at `rate` (pitch kept; negative plays backwards), or stop. "
                    "Every call starts the audio over at\nits time: send it when playback starts, "
                    "stops, jumps or changes speed, never on every frame.",
                    {"transport", AudioPlayerTransport::jsType(), false},
                    &AudioPlayback::setAudioPlayerTransport),
       playerMethod("setAudioPlayerVolume",
                    "0...1; a muted editor keeps playing at 0, so its clock behaves the same.",
                    {"volume01", JSType::number(), false}, &AudioPlayback::setAudioPlayerVolume),
       playerMethod("scrubAudioPlayer",
                    "While stopped, every move of the playhead: the player chases it, at its speed "
                    "and pitch kept, forwards or\nbackwards, and goes quiet when it rests; a move "
                    "after a rest (a click, an arrow key) plays a short snippet from\nthere. Send "
                    "each move as it happens, with its time on `getHostTimeMs`'s clock: velocity "
                    "comes from those times.",
                    {"position", AudioScrubPosition::jsType(), false},
                    &AudioPlayback::scrubAudioPlayer),
       MethodDescriptor{.name = "getHostTimeMs",
                        .kind = MethodKind::kMethod,
                        .documentation =
                            "The clock `clock` events are on, in milliseconds: what a renderer "
                            "maps its own clock to.",
                        .parameters = {},
                        .result = JSType::number(),
                        .isThrowing = false,
                        .prepare = [](native_bridge::ArgumentsContainer&) {
                          return native_bridge::PreparedCall::method(
                              [](const native_bridge::ResultEncoder& out) {
                                // The clock is read when the call runs rather than in prepare, so
                                // time spent waiting between the two doesn't make the answer
                                // older.
                                return out.encode(getHostTimeMs());
                              });
                        }}}};
  return group;
}

}  // namespace halvard::audio_playback
