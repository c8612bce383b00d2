/*
 * Defines the records exchanged with the renderer as JSON: the options for opening a scrubber, its
 * surfaces, its events and its statistics. Each record has a jsType that describes its shape, and
 * an encode and decode pair that writes and reads it; the field names are plain strings repeated
 * in all three, so a change to one needs the same change in the others. Cache events reach the
 * JSON through VideoScrubberEvent::from, which copies the fields their kind uses, and then encode,
 * which writes a type tag beside them.
 */
#include <halvard/native_scrubbing/VideoScrubberRecords.h>

#include <cinttypes>
#include <cstdio>

namespace halvard::native_scrubbing {

using native_bridge::FieldDescriptor;
using native_bridge::JSType;
using native_bridge::JSTypeDefinition;
using native_bridge::StructureDefinition;
using native_bridge::TaggedUnionDefinition;
using surfaces::SharedSurface;

namespace {

JSType optionalNumber() { return JSType::optional(JSType::number()); }

// Makes an owned string for the encoder. decodeFormat is the way back, so what SharedSurface::text
// gives must be known to formatFromText.
std::string formatText(SharedSurface::Format format) {
  return std::string(SharedSurface::text(format));
}

// Text that names no format is an error rather than a default, so a surface is never taken to have
// a pixel layout its sender did not state.
SharedSurface::Format decodeFormat(const platform::json::Decoder& decoder) {
  const std::string text = decoder.decodeString();
  const auto format = SharedSurface::formatFromText(text);
  if (!format) {
    throw decoder.dataCorruptedError(
        "Cannot initialize SharedSurfaceFormat from invalid String "
        "value " +
        text);
  }
  return *format;
}

}  // namespace

// The two counts are optional here because encode leaves them out when they are empty. A field
// made required in this description would also need encode and decode to stop using their
// IfPresent forms.
JSType VideoScrubberOptions::jsType() {
  return JSType::named("VideoScrubberOptions", [] {
    return JSTypeDefinition::structure(StructureDefinition{
        "VideoScrubberOptions",
        std::nullopt,
        {
            FieldDescriptor{"scrubberId", JSType::string(),
                            "The renderer's name for the scrubber, unique per scrubber it opens: "
                            "what demands address."},
            FieldDescriptor{"videoPath", JSType::string(), std::nullopt},
            FieldDescriptor{"cacheFrameCount", optionalNumber(),
                            "Decoded frames kept at most (default 36)."},
            FieldDescriptor{"prefetchAheadFrameCount", optionalNumber(),
                            "Frames decoded ahead of the demand (default 6). An export demands "
                            "every frame in order and wants many; the\ncache grows to hold them."},
        }});
  });
}

// Repeats the fields of VideoScrubberOptions instead of including them, so a field meant for both
// kinds of scrubber has to be added to both records.
JSType MattedVideoScrubberOptions::jsType() {
  return JSType::named("MattedVideoScrubberOptions", [] {
    return JSTypeDefinition::structure(StructureDefinition{
        "MattedVideoScrubberOptions",
        std::nullopt,
        {
            FieldDescriptor{"scrubberId", JSType::string(), std::nullopt},
            FieldDescriptor{"videoPath", JSType::string(), std::nullopt},
            FieldDescriptor{"model", JSType::string(),
                            "The matte model, as bundled (`app/bin/arm64/person-matte/<model>`, "
                            "e.g. `pp-mattingv2-tq9-refined`)."},
            FieldDescriptor{"cacheFrameCount", optionalNumber(), std::nullopt},
            FieldDescriptor{"prefetchAheadFrameCount", optionalNumber(), std::nullopt},
            FieldDescriptor{
                "shouldWaitForStoredMattes", JSType::optional(JSType::boolean()),
                "Whether a frame lands only with its matte as the project's cache stores it, "
                "waiting for the sweep to store its\nchunk, never with the network's (which "
                "differs: the stored matte is filtered over time and kept as H.264). An\nexport "
                "sets it, so its frames are the same whatever the cache held before. Default "
                "false: the editor's frame\nlands with the network's matte at once."},
        }});
  });
}

JSType SharedSurfaceFormatType::jsType() {
  return JSType::named("SharedSurfaceFormat", [] {
    // These names have to be the ones SharedSurface::text produces, since formatText writes that
    // text into the descriptor without checking it against this list.
    return JSTypeDefinition::stringUnion(
        {"SharedSurfaceFormat", std::nullopt, {{"bgra", std::nullopt}, {"nv12", std::nullopt}}});
  });
}

// Copies the surface's identity and size, not its pixels, and takes no ownership. The surface must
// therefore be kept alive elsewhere, as the cache and its quarantine do, for the id to be of use.
// The id is widened to the 64-bit type that decode reads.
SharedSurfaceDescriptor SharedSurfaceDescriptor::of(const SharedSurface& surface) {
  return {surface.key(), static_cast<std::int64_t>(surface.surfaceId()), surface.width(),
          surface.height(), surface.format()};
}

// All five fields are required, matching an encode that writes each one unconditionally. The key
// and the id are separate because a surface id can come back on a different surface: insert in the
// cache then retires the old key and registers a new one for the same id.
JSType SharedSurfaceDescriptor::jsType() {
  return JSType::named("SharedSurfaceDescriptor", [] {
    return JSTypeDefinition::structure(StructureDefinition{
        "SharedSurfaceDescriptor",
        "A shared surface as a renderer imports it.",
        {
            FieldDescriptor{"key", JSType::string(),
                            "Unique per surface for the halvard's life (`SharedSurface.key`): "
                            "what imports are keyed by."},
            FieldDescriptor{"surfaceId", JSType::number(),
                            "What the main process opens it by (`IOSurfaceLookup`)."},
            FieldDescriptor{"width", JSType::number(), std::nullopt},
            FieldDescriptor{"height", JSType::number(), std::nullopt},
            FieldDescriptor{"format", SharedSurfaceFormatType::jsType(), std::nullopt},
        }});
  });
}

// Fixed-width lower-case hex, so equal hashes give equal text: 255 becomes 00000000000000ff. Text
// is used because a JavaScript number cannot hold every 64-bit value exactly; beyond 2 to the
// 53rd, neighbouring hashes could become equal.
std::string VideoScrubberEvent::hashText(std::uint64_t hash) {
  // Sixteen digits and the closing null.
  char text[17];
  // The leading zeros keep the length at 16 for small hashes, and PRIx64 picks the right length
  // modifier for a 64-bit value on each platform.
  std::snprintf(text, sizeof text, "%016" PRIx64, hash);
  return text;
}

// Translates the three kinds the frame cache sends; opened and progress are not produced here.
// Fields a kind does not use keep their defaults, so a reader has to look at the kind first.
VideoScrubberEvent VideoScrubberEvent::from(const NativeVideoScrubber::Event& event) {
  VideoScrubberEvent out;
  switch (event.kind) {
    case NativeVideoScrubber::Event::Kind::kLanded:
      out.kind = Kind::kLanded;
      out.frameIndex = event.frameIndex;
      // A landed event must carry a surface, because the pointer is followed without a test. The
      // cache meets this by creating the shared surface before it sends the event.
      out.surface = SharedSurfaceDescriptor::of(*event.surface);
      // Frames that went through a processor arrive without a hash, and the field then stays empty
      // and is left out of the JSON.
      if (event.contentHash) out.contentHash = hashText(*event.contentHash);
      break;
    case NativeVideoScrubber::Event::Kind::kEvicted:
      out.kind = Kind::kEvicted;
      out.frameIndex = event.frameIndex;
      break;
    case NativeVideoScrubber::Event::Kind::kRetired:
      out.kind = Kind::kRetired;
      // The frame index is not copied: in a retired event it is a filler 0 and names no frame.
      out.surfaceKeys = event.surfaceKeys;
      break;
  }
  return out;
}

// Each variant lists the fields that encode writes for the same kind, beside the type tag. A new
// kind needs a variant here, a case in encode and a branch in decode, and also a case in from if
// the cache is to send it.
JSType VideoScrubberEvent::jsType() {
  return JSType::named("VideoScrubberEvent", [] {
    return JSTypeDefinition::taggedUnion(TaggedUnionDefinition{
        "VideoScrubberEvent",
        std::nullopt,
        {
            {"opened",
             "Once, first: the video's frames (`frameTimesMs`: each frame's presentation time, "
             "ascending).",
             {FieldDescriptor{"frameCount", JSType::number(), std::nullopt},
              FieldDescriptor{"width", JSType::number(), std::nullopt},
              FieldDescriptor{"height", JSType::number(), std::nullopt},
              FieldDescriptor{"frameTimesMs", JSType::array(JSType::number()), std::nullopt}}},
            {"landed",
             "A frame is in the cache, on `surface` (which held another frame before, if the "
             "decoder reused it); a camera's\nframe with its matte in its alpha. `contentHash` "
             "names the frame's pixels (16 hex digits of a 64-bit hash of\nevery byte): two "
             "frames with equal hashes are the same picture. Matted frames carry none.",
             {FieldDescriptor{"frameIndex", JSType::number(), std::nullopt},
              FieldDescriptor{"surface", SharedSurfaceDescriptor::jsType(), std::nullopt},
              FieldDescriptor{"contentHash", JSType::optional(JSType::string()), std::nullopt}}},
            {"evicted",
             "A frame left the cache; its surface may come back holding another frame.",
             {FieldDescriptor{"frameIndex", JSType::number(), std::nullopt}}},
            {"retired",
             "Surfaces no frame is on any more, which the decoder replaced with others: release "
             "their imports.",
             {FieldDescriptor{"surfaceKeys", JSType::array(JSType::string()), std::nullopt}}},
            {"progress",
             "A camera's matte cache: chunks stored of all; reported at the start and after "
             "every stored chunk.",
             {FieldDescriptor{"storedChunkCount", JSType::number(), std::nullopt},
              FieldDescriptor{"chunkCount", JSType::number(), std::nullopt}}},
        }});
  });
}

// A snapshot of counters in which lastReadError alone may be absent. The others are required, so
// zero is sent as a number and never left out.
JSType VideoScrubberStats::jsType() {
  return JSType::named("VideoScrubberStats", [] {
    return JSTypeDefinition::structure(StructureDefinition{
        "VideoScrubberStats",
        std::nullopt,
        {
            FieldDescriptor{"cachedFrameCount", JSType::number(), std::nullopt},
            FieldDescriptor{"pendingFrameCount", JSType::number(), std::nullopt},
            FieldDescriptor{"processedFrameCount", JSType::number(), std::nullopt},
            FieldDescriptor{"meanProcessingMs", JSType::number(), std::nullopt},
            FieldDescriptor{"streamRestartCount", JSType::number(),
                            "Restarts of the decode stream at a keyframe: seeks add one each, "
                            "playback none."},
            FieldDescriptor{"recentRestarts", JSType::array(JSType::string()),
                            "The last restarts' reasons (target, first missing frame, the "
                            "stream's next frame), newest last."},
            FieldDescriptor{"readFailureCount", JSType::number(), std::nullopt},
            FieldDescriptor{"lastReadError", JSType::optional(JSType::string()), std::nullopt},
            FieldDescriptor{"mattesComputed", JSType::number(),
                            "A camera's landed frames by where their matte came from: the "
                            "network, memory, the project's cache."},
            FieldDescriptor{"mattesFromMemory", JSType::number(), std::nullopt},
            FieldDescriptor{"mattesFromDisk", JSType::number(), std::nullopt},
        }});
  });
}

// An empty count is left out rather than written as zero. NativeVideoScrubberOptions::fromCounts
// treats the two differently: an empty cache count takes the default, while zero is raised to the
// minimum.
void encode(platform::json::Encoder& encoder, const VideoScrubberOptions& options) {
  auto c = encoder.container();
  c.encode("scrubberId", options.scrubberId);
  c.encode("videoPath", options.videoPath);
  c.encodeIfPresent("cacheFrameCount", options.cacheFrameCount);
  c.encodeIfPresent("prefetchAheadFrameCount", options.prefetchAheadFrameCount);
}

void decode(const platform::json::Decoder& decoder, VideoScrubberOptions& options) {
  auto c = decoder.container();
  options.scrubberId = c.decode<std::string>("scrubberId");
  options.videoPath = c.decode<std::string>("videoPath");
  // A missing count stays empty, so the choice of a default is left to whoever turns these options
  // into limits. No range is checked here.
  options.cacheFrameCount = c.decodeIfPresent<std::int64_t>("cacheFrameCount");
  options.prefetchAheadFrameCount = c.decodeIfPresent<std::int64_t>("prefetchAheadFrameCount");
}

void encode(platform::json::Encoder& encoder, const MattedVideoScrubberOptions& options) {
  auto c = encoder.container();
  c.encode("scrubberId", options.scrubberId);
  c.encode("videoPath", options.videoPath);
  c.encode("model", options.model);
  c.encodeIfPresent("cacheFrameCount", options.cacheFrameCount);
  c.encodeIfPresent("prefetchAheadFrameCount", options.prefetchAheadFrameCount);
  // Leaving this out when empty keeps "not stated" distinct from an explicit false after a round
  // trip.
  c.encodeIfPresent("shouldWaitForStoredMattes", options.shouldWaitForStoredMattes);
}

// The model name is read as required and passed on as it came; whether such a model exists is not
// checked here.
void decode(const platform::json::Decoder& decoder, MattedVideoScrubberOptions& options) {
  auto c = decoder.container();
  options.scrubberId = c.decode<std::string>("scrubberId");
  options.videoPath = c.decode<std::string>("videoPath");
  options.model = c.decode<std::string>("model");
  options.cacheFrameCount = c.decodeIfPresent<std::int64_t>("cacheFrameCount");
  options.prefetchAheadFrameCount = c.decodeIfPresent<std::int64_t>("prefetchAheadFrameCount");
  options.shouldWaitForStoredMattes = c.decodeIfPresent<bool>("shouldWaitForStoredMattes");
}

void encode(platform::json::Encoder& encoder, const SharedSurfaceDescriptor& descriptor) {
  auto c = encoder.container();
  c.encode("key", descriptor.key);
  c.encode("surfaceId", descriptor.surfaceId);
  c.encode("width", descriptor.width);
  c.encode("height", descriptor.height);
  // The format travels as text rather than as the enum's number, so reordering the enumerators
  // does not change the JSON.
  c.encode("format", formatText(descriptor.format));
}

void decode(const platform::json::Decoder& decoder, SharedSurfaceDescriptor& descriptor) {
  auto c = decoder.container();
  descriptor.key = c.decode<std::string>("key");
  descriptor.surfaceId = c.decode<std::int64_t>("surfaceId");
  descriptor.width = c.decode<std::int64_t>("width");
  descriptor.height = c.decode<std::int64_t>("height");
  // The field's own decoder is passed on, because decodeFormat reads a bare string and not an
  // object, and raises its error on that decoder.
  descriptor.format = decodeFormat(c.superDecoder("format"));
}

// The type tag decides which fields follow, and fields of other kinds are not written even if they
// are set. There is no default case: a kind without one would be written as an object with no
// type, which decode could not tell apart.
void encode(platform::json::Encoder& encoder, const VideoScrubberEvent& event) {
  using Kind = VideoScrubberEvent::Kind;
  auto c = encoder.container();
  switch (event.kind) {
    case Kind::kOpened:
      c.encode("type", std::string("opened"));
      c.encode("frameCount", event.frameCount);
      c.encode("width", event.width);
      c.encode("height", event.height);
      // Times are sent once, in this event, as one list; later events refer to frames by index
      // alone.
      c.encode("frameTimesMs", event.frameTimesMs);
      break;
    case Kind::kLanded:
      c.encode("type", std::string("landed"));
      c.encode("frameIndex", event.frameIndex);
      c.encode("surface", event.surface);
      // Left out when empty, as it is for a frame landed by the processing thread, so a reader
      // must not expect a hash on every landed frame.
      c.encodeIfPresent("contentHash", event.contentHash);
      break;
    case Kind::kEvicted:
      c.encode("type", std::string("evicted"));
      c.encode("frameIndex", event.frameIndex);
      break;
    case Kind::kRetired:
      c.encode("type", std::string("retired"));
      // Several keys can share one event, as retireKeys gathers all it removes in a pass before
      // sending.
      c.encode("surfaceKeys", event.surfaceKeys);
      break;
    case Kind::kProgress:
      c.encode("type", std::string("progress"));
      c.encode("storedChunkCount", event.storedChunkCount);
      c.encode("chunkCount", event.chunkCount);
      break;
  }
}

// Reads the tag first and then just the fields of that kind, the mirror of encode. The tag strings
// must match those written there letter for letter.
void decode(const platform::json::Decoder& decoder, VideoScrubberEvent& event) {
  using Kind = VideoScrubberEvent::Kind;
  auto c = decoder.container();
  const std::string type = c.decode<std::string>("type");
  // Starting from a fresh event clears whatever the caller's object held. Without it, an object
  // reused for an evicted event after a landed one would keep the old surface and hash.
  event = VideoScrubberEvent{};
  if (type == "opened") {
    event.kind = Kind::kOpened;
    event.frameCount = c.decode<std::int64_t>("frameCount");
    event.width = c.decode<std::int64_t>("width");
    event.height = c.decode<std::int64_t>("height");
    event.frameTimesMs = c.decode<std::vector<double>>("frameTimesMs");
  } else if (type == "landed") {
    event.kind = Kind::kLanded;
    event.frameIndex = c.decode<std::int64_t>("frameIndex");
    event.surface = c.decode<SharedSurfaceDescriptor>("surface");
    // Kept as text and not parsed back into a number, so neither its length nor its digits are
    // checked.
    event.contentHash = c.decodeIfPresent<std::string>("contentHash");
  } else if (type == "evicted") {
    event.kind = Kind::kEvicted;
    event.frameIndex = c.decode<std::int64_t>("frameIndex");
  } else if (type == "retired") {
    event.kind = Kind::kRetired;
    event.surfaceKeys = c.decode<std::vector<std::string>>("surfaceKeys");
  } else if (type == "progress") {
    event.kind = Kind::kProgress;
    event.storedChunkCount = c.decode<std::int64_t>("storedChunkCount");
    event.chunkCount = c.decode<std::int64_t>("chunkCount");
  } else {
    // An unknown tag is refused rather than skipped, so a kind added on the sending side needs its
    // branch here before it is sent. The error is raised on the tag's own decoder and includes the
    // text that was read.
    throw c.superDecoder("type").dataCorruptedError(type + " is not a VideoScrubberEvent");
  }
}

// Writes the values as they stand and computes nothing: the mean must already have been worked
// out, including the case where no frame has been processed.
void encode(platform::json::Encoder& encoder, const VideoScrubberStats& stats) {
  auto c = encoder.container();
  c.encode("cachedFrameCount", stats.cachedFrameCount);
  c.encode("pendingFrameCount", stats.pendingFrameCount);
  c.encode("processedFrameCount", stats.processedFrameCount);
  c.encode("meanProcessingMs", stats.meanProcessingMs);
  c.encode("streamRestartCount", stats.streamRestartCount);
  c.encode("recentRestarts", stats.recentRestarts);
  c.encode("readFailureCount", stats.readFailureCount);
  // The sole field left out when empty, which lets a reader tell "no error recorded" from an error
  // with empty text.
  c.encodeIfPresent("lastReadError", stats.lastReadError);
  c.encode("mattesComputed", stats.mattesComputed);
  c.encode("mattesFromMemory", stats.mattesFromMemory);
  c.encode("mattesFromDisk", stats.mattesFromDisk);
}

// Unlike the decode of an event, this does not reset the target first; each field is assigned in
// turn, and an absent lastReadError assigns an empty value over an earlier one.
void decode(const platform::json::Decoder& decoder, VideoScrubberStats& stats) {
  auto c = decoder.container();
  stats.cachedFrameCount = c.decode<std::int64_t>("cachedFrameCount");
  stats.pendingFrameCount = c.decode<std::int64_t>("pendingFrameCount");
  stats.processedFrameCount = c.decode<std::int64_t>("processedFrameCount");
  // The one fractional value in the record, hence read as a double while the counters are read as
  // 64-bit integers.
  stats.meanProcessingMs = c.decode<double>("meanProcessingMs");
  stats.streamRestartCount = c.decode<std::int64_t>("streamRestartCount");
  stats.recentRestarts = c.decode<std::vector<std::string>>("recentRestarts");
  stats.readFailureCount = c.decode<std::int64_t>("readFailureCount");
  stats.lastReadError = c.decodeIfPresent<std::string>("lastReadError");
  stats.mattesComputed = c.decode<std::int64_t>("mattesComputed");
  stats.mattesFromMemory = c.decode<std::int64_t>("mattesFromMemory");
  stats.mattesFromDisk = c.decode<std::int64_t>("mattesFromDisk");
}

}  // namespace halvard::native_scrubbing
