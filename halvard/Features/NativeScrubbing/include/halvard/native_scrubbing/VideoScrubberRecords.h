// VideoScrubberRecords: the records that cross between the application and the scrubbing group
// (the two effects' options, a scrubber's events and statistics, a shared surface's descriptor)
// with their JSON forms and schema types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <halvard/native_scrubbing/NativeVideoScrubber.h>
#include <halvard/surfaces/SharedSurface.h>
#include <native_bridge/JSType.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace halvard::native_scrubbing {

// An absent count stays nullopt, which is not the same as 0.
// NativeVideoScrubberOptions::fromCounts gives absent counts their defaults, 36 and 6, and lets a
// given prefetch raise the cache: prefetch 40 with cache 20 ends at a cache of 54.
struct VideoScrubberOptions {
  static constexpr std::string_view kTypeName = "VideoScrubberOptions";
  std::string scrubberId;
  std::string videoPath;
  std::optional<std::int64_t> cacheFrameCount;
  std::optional<std::int64_t> prefetchAheadFrameCount;
  static native_bridge::JSType jsType();
};

struct MattedVideoScrubberOptions {
  static constexpr std::string_view kTypeName = "MattedVideoScrubberOptions";
  std::string scrubberId;
  std::string videoPath;
  std::string model;
  std::optional<std::int64_t> cacheFrameCount;
  std::optional<std::int64_t> prefetchAheadFrameCount;
  std::optional<bool> shouldWaitForStoredMattes;
  static native_bridge::JSType jsType();
};

// The string union "bgra" | "nv12".
struct SharedSurfaceFormatType {
  static native_bridge::JSType jsType();
};

// Names a surface without owning it: the record holds only a key and plain values, so keeping one
// does not keep the surface alive.
struct SharedSurfaceDescriptor {
  static constexpr std::string_view kTypeName = "SharedSurfaceDescriptor";
  std::string key;
  std::int64_t surfaceId = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  surfaces::SharedSurface::Format format = surfaces::SharedSurface::Format::kBgra;

  static SharedSurfaceDescriptor of(const surfaces::SharedSurface& surface);
  static native_bridge::JSType jsType();
};

// One flat record serves all five kinds: `kind` tells which group of fields counts, and the other
// groups mean nothing for that event.
struct VideoScrubberEvent {
  static constexpr std::string_view kTypeName = "VideoScrubberEvent";
  // The numbers differ from NativeVideoScrubber::Event::Kind, where kLanded is 1 and not 2, so
  // kinds must be mapped by name and not cast.
  enum class Kind { kOpened = 1, kLanded, kEvicted, kRetired, kProgress };
  Kind kind = Kind::kOpened;
  // opened
  std::int64_t frameCount = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  // Milliseconds, while VideoFrameIndex keeps seconds: a frame at 1.5 s is 1500 here.
  std::vector<double> frameTimesMs;
  // landed, evicted
  std::int64_t frameIndex = 0;
  // landed
  SharedSurfaceDescriptor surface;
  // As text the 64-bit hash keeps all its bits, which a JavaScript number, exact only up to 2^53,
  // would not. In hashText's form 255 is 00000000000000ff.
  std::optional<std::string> contentHash;
  // retired
  std::vector<std::string> surfaceKeys;
  // progress
  std::int64_t storedChunkCount = 0;
  std::int64_t chunkCount = 0;

  // The application's event for a scrubber's event.
  static VideoScrubberEvent from(const NativeVideoScrubber::Event& event);
  // "%016llx".
  static std::string hashText(std::uint64_t hash);
  static native_bridge::JSType jsType();
};

// The scrubber gives its cache counts, processing figures and decode counters through separate
// calls, so a record filled from them can mix slightly different moments.
struct VideoScrubberStats {
  static constexpr std::string_view kTypeName = "VideoScrubberStats";
  std::int64_t cachedFrameCount = 0;
  std::int64_t pendingFrameCount = 0;
  std::int64_t processedFrameCount = 0;
  // The scrubber keeps a total and a count, not a mean: 120 ms over 8 frames is 15. Before the
  // first processed frame the count is 0 and there is nothing to divide by.
  double meanProcessingMs = 0;
  std::int64_t streamRestartCount = 0;
  std::vector<std::string> recentRestarts;
  std::int64_t readFailureCount = 0;
  std::optional<std::string> lastReadError;
  // In CameraMatting::matte() each matte it returns raises just one of three such counters, so
  // their sum is the number of mattes served. Mattes made by the background sweep are not counted.
  std::int64_t mattesComputed = 0;
  std::int64_t mattesFromMemory = 0;
  std::int64_t mattesFromDisk = 0;
  static native_bridge::JSType jsType();
};

void encode(platform::json::Encoder& encoder, const VideoScrubberOptions& options);
void decode(const platform::json::Decoder& decoder, VideoScrubberOptions& options);
void encode(platform::json::Encoder& encoder, const MattedVideoScrubberOptions& options);
void decode(const platform::json::Decoder& decoder, MattedVideoScrubberOptions& options);
void encode(platform::json::Encoder& encoder, const SharedSurfaceDescriptor& descriptor);
void decode(const platform::json::Decoder& decoder, SharedSurfaceDescriptor& descriptor);
void encode(platform::json::Encoder& encoder, const VideoScrubberEvent& event);
void decode(const platform::json::Decoder& decoder, VideoScrubberEvent& event);
void encode(platform::json::Encoder& encoder, const VideoScrubberStats& stats);
void decode(const platform::json::Decoder& decoder, VideoScrubberStats& stats);

}  // namespace halvard::native_scrubbing
