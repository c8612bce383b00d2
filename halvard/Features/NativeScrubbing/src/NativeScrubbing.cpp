/*
 * Exposes native video scrubbers to JavaScript: an effect opens a scrubber and streams its events,
 * and methods then reach it by id through a shared registry to move its demand or read its
 * figures. The bridge's calls are declared in exposedGroup(), whose closures decode the arguments
 * and forward to the static functions here. A scrubber can be found from the time its effect has
 * set it up until the effect's clean-up runs; outside that span the methods throw. The matted
 * variant adds a matting processor to the same path and a background sweep that follows the
 * scrubber's demand.
 */
#include <halvard/media/VideoFile.h>
#include <halvard/native_scrubbing/CameraMatting.h>
#include <halvard/native_scrubbing/NativeScrubbing.h>
#include <halvard/native_scrubbing/NativeScrubbingError.h>
#include <halvard/person_matte/PersonMatteModels.h>

#include <atomic>

namespace halvard::native_scrubbing {

using native_bridge::EffectBody;
using native_bridge::JSType;
using native_bridge::MethodDescriptor;
using native_bridge::MethodKind;
using native_bridge::PreparedCall;

namespace {

// The demands in the order the bridge read their calls: it prepares each call as it reads its
// line, one line after the other, and then runs the calls side by side.
std::atomic<std::uint64_t> demandsRead{0};

std::mutex systemVersionLock;
std::optional<NativeScrubbing::SystemVersion> systemVersion;  // guarded by systemVersionLock

// With no version set the answer is yes; a set version of 14 gives no and 15 gives yes.
bool systemRunsCameraMatte() {
  std::lock_guard guard(systemVersionLock);
  return !systemVersion || systemVersion->major >= 15;
}

// Sends `opened`, registers and starts the scrubber; answers the clean-up.
EffectBody::Cleanup open(std::shared_ptr<NativeVideoScrubber> scrubber,
                         const std::string& scrubberId, const NativeScrubbing::EventSink& onEvent,
                         std::function<void()> onStop) {
  VideoScrubberEvent opened;
  opened.kind = VideoScrubberEvent::Kind::kOpened;
  opened.frameCount = scrubber->index().count();
  opened.width = scrubber->width();
  opened.height = scrubber->height();
  opened.frameTimesMs.reserve(scrubber->index().frames().size());
  for (const auto& frame : scrubber->index().frames()) {
    // Presentation times are in seconds here and in milliseconds on the JavaScript side: 0.5
    // becomes 500.
    opened.frameTimesMs.push_back(frame.presentationSeconds * 1000);
  }
  // Sent before start() launches the threads, so the receiver has the frame count, size and times
  // before the first frame event can reach it.
  onEvent(opened);
  NativeScrubbing::scrubbers().set(scrubberId, scrubber);
  scrubber->start();
  // The closure owns the scrubber, so it stays alive until the clean-up itself is released, even
  // once the registry has let go of it.
  return [scrubber, scrubberId, onStop = std::move(onStop)] {
    NativeScrubbing::scrubbers().remove(scrubberId, scrubber.get());
    // Unregistering comes first so that new calls no longer find the scrubber, then the matting
    // stops, then the scrubber. stop() raises flags and wakes the threads without joining them, so
    // the decode thread may still be finishing a step when this returns.
    if (onStop) onStop();
    scrubber->stop();
  };
}

// Adapts the sink to the scrubber's own event type; the sink is held by value because events come
// from the scrubber's threads long after this call.
NativeVideoScrubber::EventHandler forwardTo(NativeScrubbing::EventSink onEvent) {
  return [onEvent = std::move(onEvent)](const NativeVideoScrubber::Event& event) {
    onEvent(VideoScrubberEvent::from(event));
  };
}

// Turns an unknown id into an error, so callers can use the result without a null check. The
// shared pointer keeps the scrubber alive for the call even if its effect is cleaned up meanwhile.
std::shared_ptr<NativeVideoScrubber> registered(const std::string& scrubberId) {
  auto scrubber = NativeScrubbing::scrubbers().get(scrubberId);
  if (!scrubber) throw NativeScrubbingError::noScrubber(scrubberId);
  return scrubber;
}

}  // namespace

// Passing nullopt goes back to the default, under which the camera matte counts as supported.
void NativeScrubbing::setSystemVersionForTesting(std::optional<SystemVersion> version) {
  std::lock_guard guard(systemVersionLock);
  systemVersion = version;
}

ScrubberRegistry& NativeScrubbing::scrubbers() {
  // Leaving it allocated means no destructor runs at process exit, when detached scrubber threads
  // or late clean-ups could still reach the registry.
  static ScrubberRegistry* registry = new ScrubberRegistry();  // never released
  return *registry;
}

EffectBody::Cleanup NativeScrubbing::watchVideoScrubber(const VideoScrubberOptions& options,
                                                        EventSink onEvent) {
  auto scrubberOptions = NativeVideoScrubberOptions::fromCounts(options.cacheFrameCount,
                                                                options.prefetchAheadFrameCount);
  auto video = media::VideoFile::open(options.videoPath);
  auto scrubber =
      NativeVideoScrubber::make(std::move(video), std::move(scrubberOptions), forwardTo(onEvent));
  // The null becomes an empty function, which the clean-up skips: there is no matting to stop.
  return open(std::move(scrubber), options.scrubberId, onEvent, nullptr);
}

EffectBody::Cleanup NativeScrubbing::watchMattedVideoScrubber(
    const MattedVideoScrubberOptions& options, EventSink onEvent) {
  // Checked before the video is opened, so an unsupported system fails without an event or a
  // registered scrubber.
  if (!systemRunsCameraMatte()) throw NativeScrubbingError::unsupportedSystem();
  auto scrubberOptions = NativeVideoScrubberOptions::fromCounts(options.cacheFrameCount,
                                                                options.prefetchAheadFrameCount);
  auto video = media::VideoFile::open(options.videoPath);
  const auto asset = video->makeAsset();
  const auto track = video->videoTrack(*asset);
  // The matting needs the frame count when it is made, and it must exist before the scrubber that
  // takes it as processor, so the index is built here ahead of the scrubber's own.
  const std::int64_t frameCount = VideoFrameIndex::build(*asset, track).count();
  const std::string modelDirectory =
      person_matte::PersonMatteModels::bundledDirectory(options.model);
  auto matting =
      CameraMatting::make(video, options.videoPath, frameCount, options.model, modelDirectory,
                          std::nullopt, options.shouldWaitForStoredMattes.value_or(false));
  // The matte travels in the alpha channel, which NV12 does not have. Left unset, the format would
  // be picked from the video's colour range and could be NV12.
  scrubberOptions.format = surfaces::SharedSurface::Format::kBgra;
  // With a processor set, decoded pictures land without a content hash and start() launches a
  // second thread for the processing.
  scrubberOptions.processor = matting;
  auto scrubber = NativeVideoScrubber::make(video, std::move(scrubberOptions), forwardTo(onEvent));
  auto cleanup = open(scrubber, options.scrubberId, onEvent, [matting] { matting->stop(); });
  // The scrubber holds the matting through its options, so strong pointers in the sweep's
  // callbacks could make the two keep each other alive.
  std::weak_ptr<NativeVideoScrubber> weak = scrubber;
  // Started after open(), so `opened` goes out ahead of the first `progress`.
  matting->startSweep(
      [weak]() -> std::int64_t {
        auto s = weak.lock();
        // Before the first demand, or once the scrubber is gone, the sweep is given frame 0.
        return s ? s->protectedDemand().value_or(0) : 0;
      },
      [weak] {
        auto s = weak.lock();
        // A scrubber that is gone counts as idle.
        return s && s->isProcessorBusy();
      },
      [onEvent](std::int64_t stored, std::int64_t chunks) {
        VideoScrubberEvent progress;
        progress.kind = VideoScrubberEvent::Kind::kProgress;
        progress.storedChunkCount = stored;
        progress.chunkCount = chunks;
        onEvent(progress);
      });
  return cleanup;
}

void NativeScrubbing::setVideoScrubberDemand(const std::string& scrubberId, double timeMs,
                                             std::optional<std::uint64_t> order) {
  // The scrubber works in seconds: 1500 ms becomes 1.5. It ignores a demand whose order is below
  // the newest it took; one without an order is always taken.
  registered(scrubberId)->setDemand(timeMs / 1000, order);
}

// The figures are gathered one call after another while the scrubber's threads go on, so they need
// not all describe the same instant.
VideoScrubberStats NativeScrubbing::getVideoScrubberStats(const std::string& scrubberId) {
  const auto scrubber = registered(scrubberId);
  VideoScrubberStats stats;
  std::tie(stats.cachedFrameCount, stats.pendingFrameCount) = scrubber->cachedAndPendingCounts();
  const auto processing = scrubber->processingStats();
  stats.processedFrameCount = processing.count;
  // Three frames in 12 ms give 4; before the first frame the guard gives 0 instead of dividing by
  // zero.
  stats.meanProcessingMs =
      processing.count > 0 ? processing.totalMs / static_cast<double>(processing.count) : 0;
  if (systemRunsCameraMatte()) {
    // The cast gives null for a scrubber without a matting processor, and its matte counters then
    // keep their defaults.
    if (auto matting = std::dynamic_pointer_cast<CameraMatting>(scrubber->options().processor)) {
      const auto counters = matting->counters();
      stats.mattesComputed = counters.computed;
      stats.mattesFromMemory = counters.fromMemory;
      stats.mattesFromDisk = counters.fromDisk;
    }
  }
  // This is a copy taken under the counters' lock, so moving its strings out leaves the scrubber's
  // own intact.
  auto decode = scrubber->decodeCounters();
  stats.streamRestartCount = decode.streamRestartCount;
  stats.recentRestarts = std::move(decode.recentRestarts);
  stats.readFailureCount = decode.readFailureCount;
  stats.lastReadError = std::move(decode.lastReadError);
  return stats;
}

const native_bridge::GroupDescriptor& NativeScrubbing::exposedGroup() {
  // Built on the first call and shared from then on; the language makes that initialisation
  // thread-safe.
  static const native_bridge::GroupDescriptor group{
      "nativeScrubbing",
      "Video frames for renderers, decoded natively onto palimar (`NativeVideoScrubber`): THE way "
      "the app's\nstage gets video. The renderer's `NativeVideoScrubberClient` mirrors the cache "
      "from the events and sets the demand\nas its playhead moves; a camera's frames come with "
      "the person matte in their alpha.",
      native_bridge::GroupIsolation::kShared,
      {
          MethodDescriptor{
              .name = "watchVideoScrubber",
              .kind = MethodKind::kEffect,
              .documentation =
                  "Opens a scrubber over a video (a movie or an HLS playlist) and reports "
                  "`opened` once, then every frame that\nlands in its cache (with the surface "
                  "it is on) and every frame it evicts. It decodes what\n"
                  "`setVideoScrubberDemand` asks for, and stops with the effect.",
              .parameters = {{"options", VideoScrubberOptions::jsType(), false},
                             {"onEvent", native_bridge::jsTypeOf<OnEvent>(), false}},
              .result = JSType::voidType(),
              .isThrowing = true,
              .prepare =
                  [](native_bridge::ArgumentsContainer& args) {
                    // Arguments are taken in the order `parameters` lists them, so the two must
                    // change together.
                    auto options = args.next<VideoScrubberOptions>();
                    auto onEvent = args.next<OnEvent>();
                    // Preparing just captures the arguments by value; the video is opened when the
                    // effect's body runs.
                    return PreparedCall::effect(EffectBody::setUp([options, onEvent] {
                      return watchVideoScrubber(
                          options, [onEvent](const VideoScrubberEvent& e) { onEvent(e); });
                    }));
                  }},
          MethodDescriptor{
              .name = "watchMattedVideoScrubber",
              .kind = MethodKind::kEffect,
              .documentation =
                  "`watchVideoScrubber` for a camera, with the person matte of every frame in "
                  "the frame's alpha (straight: the\ncolour stays the footage's) by the Neural "
                  "Engine model `model` (`PersonMatte.isSupported`): a frame lands only\nwith "
                  "its matte. The person window and the mattes are the halvard's own, kept in "
                  "the project's\n`cache/camera-matte/` and swept in the background; `progress` "
                  "reports the sweep. Frames are BGRA.",
              .parameters = {{"options", MattedVideoScrubberOptions::jsType(), false},
                             {"onEvent", native_bridge::jsTypeOf<OnEvent>(), false}},
              .result = JSType::voidType(),
              .isThrowing = true,
              .prepare =
                  [](native_bridge::ArgumentsContainer& args) {
                    auto options = args.next<MattedVideoScrubberOptions>();
                    auto onEvent = args.next<OnEvent>();
                    return PreparedCall::effect(EffectBody::setUp([options, onEvent] {
                      return watchMattedVideoScrubber(
                          options, [onEvent](const VideoScrubberEvent& e) { onEvent(e); });
                    }));
                  }},
          MethodDescriptor{
              .name = "setVideoScrubberDemand",
              .kind = MethodKind::kMethod,
              .documentation = "The time the renderer shows the scrubber's video at now, in ms of "
                               "presentation time. Cheap: call it on every\nplayhead change.",
              .parameters = {{"scrubberId", JSType::string(), false},
                             {"timeMs", JSType::number(), false}},
              .result = JSType::voidType(),
              .isThrowing = true,
              .prepare =
                  [](native_bridge::ArgumentsContainer& args) {
                    auto scrubberId = args.next<std::string>();
                    auto timeMs = args.next<double>();
                    // Numbered here, while calls are still read one by one, and not in the
                    // closure, where they run side by side. If demands 1 and 2 run as 2, 1, the
                    // scrubber drops 1 as stale and the playhead's latest position stands.
                    const std::uint64_t order = ++demandsRead;
                    return PreparedCall::method(
                        [scrubberId, timeMs, order](const native_bridge::ResultEncoder& out) {
                          setVideoScrubberDemand(scrubberId, timeMs, order);
                          return out.encodeVoid();
                        });
                  }},
          MethodDescriptor{
              .name = "getVideoScrubberStats",
              .kind = MethodKind::kMethod,
              .documentation =
                  "What a scrubber is doing, for diagnosis: frames cached and waiting for the "
                  "processor, and the processor's\ncount and mean time per frame (a camera's "
                  "matte: from memory, disk or the network).",
              .parameters = {{"scrubberId", JSType::string(), false}},
              .result = VideoScrubberStats::jsType(),
              .isThrowing = true,
              .prepare =
                  [](native_bridge::ArgumentsContainer& args) {
                    auto scrubberId = args.next<std::string>();
                    return PreparedCall::method(
                        [scrubberId](const native_bridge::ResultEncoder& out) {
                          // The scrubber is looked up when the call runs, so an id whose effect
                          // has ended by then throws.
                          return out.encode(getVideoScrubberStats(scrubberId));
                        });
                  }},
      }};
  return group;
}

}  // namespace halvard::native_scrubbing
