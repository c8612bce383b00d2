/*
 * Describes the scan's result types to JavaScript and converts them to and from JSON. Each type
 * has three parts that must agree on key names and value types: a jsType() definition, an encode
 * and a decode. The keys are plain strings, so the compiler does not notice when one part is
 * renamed or left behind. The types nest: a scan holds detections and stats, and a detection holds
 * keyframes, so a change to an inner type also changes the JSON of the outer ones.
 */
#include <halvard/sensitive_data/ScanRecord.h>

#include <native_bridge/JSRepresentable.h>

namespace halvard::sensitive_data {

using native_bridge::FieldDescriptor;
using native_bridge::JSType;
using native_bridge::JSTypeDefinition;
using native_bridge::StructureDefinition;

// A rectangle at one moment. It is stored as a corner and a size, so the right edge is x + width:
// x 100 and width 50 cover up to 150.
JSType SensitiveDataKeyframe::jsType() {
  return JSType::named("SensitiveDataKeyframe", [] {
    return JSTypeDefinition::structure(
        StructureDefinition{"SensitiveDataKeyframe",
                            std::nullopt,
                            {
                                {"timeMs", JSType::number(), std::nullopt},
                                {"x", JSType::number(), std::nullopt},
                                {"y", JSType::number(), std::nullopt},
                                {"width", JSType::number(), std::nullopt},
                                {"height", JSType::number(), std::nullopt},
                            }});
  });
}

// The field descriptions here are part of the definition handed to JavaScript, so they state the
// contract for whoever draws the covers. For example, at 30 frames per second an item shown in
// frames 30 to 59 has startMs 1000 and endMs 2000, the time of frame 60, which is no longer
// covered. With keyframes spanning x 100 to 150 and then x 300 to 350, the cover between them
// spans x 100 to 350.
JSType SensitiveDataDetection::jsType() {
  return JSType::named("SensitiveDataDetection", [] {
    return JSTypeDefinition::structure(StructureDefinition{
        "SensitiveDataDetection",
        "One sensitive item: what it is, and where its cover goes while it is visible.",
        {
            {"id", JSType::number(), std::nullopt},
            {"kind", JSType::string(),
             "email, phone, address, ssn, card, iban, apiKey, secret, privateKey, custom (a "
             "phrase), face."},
            {"text", JSType::string(), "\"face\" for a face."},
            {"startMs", JSType::number(),
             "The first frame showing the item (fractional ms, frame-exact where it sat still)."},
            {"endMs", JSType::number(),
             "The first frame without it: the cover is on up to, NOT including, this time."},
            {"isTyped", JSType::boolean(),
             "It appeared character by character - typed, so keystrokes can tell when its first "
             "one was."},
            {"keyframes", JSType::array(SensitiveDataKeyframe::jsType()),
             "Video pixels, top-left origin, padded past the text. Between two keyframes the item "
             "was moving\nand can be anywhere in the union of both rects; before the first and "
             "after the last it stays\nput. A face's are its cover planned frame by frame: each "
             "holds until the next."},
        }});
  });
}

// JSType::number() stands for both the whole counts and the fractional values, so this definition
// does not tell them apart. The difference shows only in decode, which reads int64_t for counts
// and pixel sizes and double for the rest.
JSType SensitiveDataScanStats::jsType() {
  return JSType::named("SensitiveDataScanStats", [] {
    return JSTypeDefinition::structure(StructureDefinition{
        "SensitiveDataScanStats",
        std::nullopt,
        {
            {"videoDurationSeconds", JSType::number(), std::nullopt},
            {"widthPx", JSType::number(), std::nullopt},
            {"heightPx", JSType::number(), std::nullopt},
            {"decodedFrames", JSType::number(), std::nullopt},
            {"skippedFrames", JSType::number(), std::nullopt},
            {"eventFrames", JSType::number(), std::nullopt},
            {"sampledFrames", JSType::number(), std::nullopt},
            {"changeSamples", JSType::number(), std::nullopt},
            {"ocrReads", JSType::number(), std::nullopt},
            {"ocrFullFrameReads", JSType::number(), std::nullopt},
            {"ocrMegapixels", JSType::number(), std::nullopt},
            {"ocrBusySeconds", JSType::number(), std::nullopt},
            {"ocrAccurateSeconds", JSType::number(), std::nullopt},
            {"ocrAccurateMegapixels", JSType::number(), std::nullopt},
            {"modelWarmUpSeconds", JSType::number(), std::nullopt},
            {"decodePhaseSeconds", JSType::number(), std::nullopt},
            {"ocrTailSeconds", JSType::number(), std::nullopt},
            {"trackingSeconds", JSType::number(), std::nullopt},
            {"faceFollowSeconds", JSType::number(), std::nullopt},
            {"faceFollowDecodedFrames", JSType::number(), std::nullopt},
            {"faceFollowedFrames", JSType::number(), std::nullopt},
            {"edgeSeconds", JSType::number(), std::nullopt},
            {"refinedEdges", JSType::number(), std::nullopt},
            {"edgeDecodedFrames", JSType::number(), std::nullopt},
            {"edgeOcrReads", JSType::number(), std::nullopt},
            {"faceVisionCalls", JSType::number(), std::nullopt},
            {"faceVisionSeconds", JSType::number(), std::nullopt},
            {"facePicoSeconds", JSType::number(), std::nullopt},
            {"faceSearchedRegions", JSType::number(), std::nullopt},
            {"faceReusedRegions", JSType::number(), std::nullopt},
            {"wallSeconds", JSType::number(), std::nullopt},
            {"realtimeFactor", JSType::number(), std::nullopt},
            {"detections", JSType::number(), std::nullopt},
            {"detectionsByKind", JSType::record(JSType::number()), std::nullopt},
        }});
  });
}

// The key "detections" means the list of items here, while inside "stats" the same key is a
// number.
JSType SensitiveDataScan::jsType() {
  return JSType::named("SensitiveDataScan", [] {
    return JSTypeDefinition::structure(StructureDefinition{
        "SensitiveDataScan",
        std::nullopt,
        {
            {"detections", JSType::array(SensitiveDataDetection::jsType()), std::nullopt},
            {"stats", SensitiveDataScanStats::jsType(), std::nullopt},
        }});
  });
}

// Writes the same five keys that decode reads back. Nothing is rounded or clamped here, so the
// values go out as the scan set them.
void encode(platform::json::Encoder& encoder, const SensitiveDataKeyframe& keyframe) {
  auto c = encoder.container();
  c.encode("timeMs", keyframe.timeMs);
  c.encode("x", keyframe.x);
  c.encode("y", keyframe.y);
  c.encode("width", keyframe.width);
  c.encode("height", keyframe.height);
}

void decode(const platform::json::Decoder& decoder, SensitiveDataKeyframe& keyframe) {
  auto c = decoder.container();
  // Read as double because frame times are often fractional: at 30 frames per second, frame 10 is
  // at 333.33 ms, and a whole number would move the keyframe off its frame.
  keyframe.timeMs = c.decode<double>("timeMs");
  keyframe.x = c.decode<double>("x");
  keyframe.y = c.decode<double>("y");
  keyframe.width = c.decode<double>("width");
  keyframe.height = c.decode<double>("height");
}

// Writes the detection as it stands. The text field holds what was found, so the JSON carries the
// sensitive text itself and not just its place.
void encode(platform::json::Encoder& encoder, const SensitiveDataDetection& detection) {
  auto c = encoder.container();
  c.encode("id", detection.id);
  c.encode("kind", detection.kind);
  c.encode("text", detection.text);
  c.encode("startMs", detection.startMs);
  c.encode("endMs", detection.endMs);
  c.encode("isTyped", detection.isTyped);
  // The list goes out in its stored order, which matters because a cover's position is worked out
  // from neighbouring keyframes.
  c.encode("keyframes", detection.keyframes);
}

void decode(const platform::json::Decoder& decoder, SensitiveDataDetection& detection) {
  auto c = decoder.container();
  // A JavaScript number holds whole values exactly only up to 2^53 - 1, so an id beyond that would
  // not survive a trip through JavaScript although int64_t can hold it.
  detection.id = c.decode<int64_t>("id");
  // Any string is accepted: the kind is not compared with the list in jsType(), so code that
  // switches on it has to expect other values.
  detection.kind = c.decode<std::string>("kind");
  detection.text = c.decode<std::string>("text");
  // startMs and endMs are taken as given; this function does not check that the end comes after
  // the start.
  detection.startMs = c.decode<double>("startMs");
  detection.endMs = c.decode<double>("endMs");
  detection.isTyped = c.decode<bool>("isTyped");
  detection.keyframes = c.decode<std::vector<SensitiveDataKeyframe>>("keyframes");
}

// Copies the figures without deriving any of them, so totals and ratios such as realtimeFactor
// must already be filled in when this is called.
void encode(platform::json::Encoder& encoder, const SensitiveDataScanStats& stats) {
  auto c = encoder.container();
  c.encode("videoDurationSeconds", stats.videoDurationSeconds);
  c.encode("widthPx", stats.widthPx);
  c.encode("heightPx", stats.heightPx);
  c.encode("decodedFrames", stats.decodedFrames);
  c.encode("skippedFrames", stats.skippedFrames);
  c.encode("eventFrames", stats.eventFrames);
  c.encode("sampledFrames", stats.sampledFrames);
  c.encode("changeSamples", stats.changeSamples);
  c.encode("ocrReads", stats.ocrReads);
  c.encode("ocrFullFrameReads", stats.ocrFullFrameReads);
  c.encode("ocrMegapixels", stats.ocrMegapixels);
  c.encode("ocrBusySeconds", stats.ocrBusySeconds);
  c.encode("ocrAccurateSeconds", stats.ocrAccurateSeconds);
  c.encode("ocrAccurateMegapixels", stats.ocrAccurateMegapixels);
  c.encode("modelWarmUpSeconds", stats.modelWarmUpSeconds);
  c.encode("decodePhaseSeconds", stats.decodePhaseSeconds);
  c.encode("ocrTailSeconds", stats.ocrTailSeconds);
  c.encode("trackingSeconds", stats.trackingSeconds);
  c.encode("faceFollowSeconds", stats.faceFollowSeconds);
  c.encode("faceFollowDecodedFrames", stats.faceFollowDecodedFrames);
  c.encode("faceFollowedFrames", stats.faceFollowedFrames);
  c.encode("edgeSeconds", stats.edgeSeconds);
  c.encode("refinedEdges", stats.refinedEdges);
  c.encode("edgeDecodedFrames", stats.edgeDecodedFrames);
  c.encode("edgeOcrReads", stats.edgeOcrReads);
  c.encode("faceVisionCalls", stats.faceVisionCalls);
  c.encode("faceVisionSeconds", stats.faceVisionSeconds);
  c.encode("facePicoSeconds", stats.facePicoSeconds);
  c.encode("faceSearchedRegions", stats.faceSearchedRegions);
  c.encode("faceReusedRegions", stats.faceReusedRegions);
  c.encode("wallSeconds", stats.wallSeconds);
  c.encode("realtimeFactor", stats.realtimeFactor);
  c.encode("detections", stats.detections);
  // Written as an object keyed by kind, such as {"email": 3, "face": 1}, to match the record type
  // in jsType().
  c.encode("detectionsByKind", stats.detectionsByKind);
}

// Fills an existing object field by field. If one of the reads throws, the fields above it already
// hold new values and those below it still hold old ones, so the object should then not be used.
void decode(const platform::json::Decoder& decoder, SensitiveDataScanStats& stats) {
  auto c = decoder.container();
  stats.videoDurationSeconds = c.decode<double>("videoDurationSeconds");
  stats.widthPx = c.decode<int64_t>("widthPx");
  stats.heightPx = c.decode<int64_t>("heightPx");
  stats.decodedFrames = c.decode<int64_t>("decodedFrames");
  stats.skippedFrames = c.decode<int64_t>("skippedFrames");
  stats.eventFrames = c.decode<int64_t>("eventFrames");
  stats.sampledFrames = c.decode<int64_t>("sampledFrames");
  stats.changeSamples = c.decode<int64_t>("changeSamples");
  stats.ocrReads = c.decode<int64_t>("ocrReads");
  stats.ocrFullFrameReads = c.decode<int64_t>("ocrFullFrameReads");
  // Megapixels and seconds are fractional and need double; reading them as int64_t, like the
  // counts above, would lose the part after the point.
  stats.ocrMegapixels = c.decode<double>("ocrMegapixels");
  stats.ocrBusySeconds = c.decode<double>("ocrBusySeconds");
  stats.ocrAccurateSeconds = c.decode<double>("ocrAccurateSeconds");
  stats.ocrAccurateMegapixels = c.decode<double>("ocrAccurateMegapixels");
  stats.modelWarmUpSeconds = c.decode<double>("modelWarmUpSeconds");
  stats.decodePhaseSeconds = c.decode<double>("decodePhaseSeconds");
  stats.ocrTailSeconds = c.decode<double>("ocrTailSeconds");
  stats.trackingSeconds = c.decode<double>("trackingSeconds");
  stats.faceFollowSeconds = c.decode<double>("faceFollowSeconds");
  stats.faceFollowDecodedFrames = c.decode<int64_t>("faceFollowDecodedFrames");
  stats.faceFollowedFrames = c.decode<int64_t>("faceFollowedFrames");
  stats.edgeSeconds = c.decode<double>("edgeSeconds");
  stats.refinedEdges = c.decode<int64_t>("refinedEdges");
  stats.edgeDecodedFrames = c.decode<int64_t>("edgeDecodedFrames");
  stats.edgeOcrReads = c.decode<int64_t>("edgeOcrReads");
  stats.faceVisionCalls = c.decode<int64_t>("faceVisionCalls");
  stats.faceVisionSeconds = c.decode<double>("faceVisionSeconds");
  stats.facePicoSeconds = c.decode<double>("facePicoSeconds");
  stats.faceSearchedRegions = c.decode<int64_t>("faceSearchedRegions");
  stats.faceReusedRegions = c.decode<int64_t>("faceReusedRegions");
  stats.wallSeconds = c.decode<double>("wallSeconds");
  stats.realtimeFactor = c.decode<double>("realtimeFactor");
  // Read on its own and not compared with the sum of detectionsByKind or with the length of the
  // scan's list.
  stats.detections = c.decode<int64_t>("detections");
  // The kinds become map keys, so they come back sorted by name, whatever their order in the JSON.
  // An empty object gives an empty map.
  stats.detectionsByKind = c.decode<std::map<std::string, int64_t>>("detectionsByKind");
}

// The nested values take their JSON form from the overloads for their own types, so this one deals
// only with the two outer keys.
void encode(platform::json::Encoder& encoder, const SensitiveDataScan& scan) {
  auto c = encoder.container();
  c.encode("detections", scan.detections);
  c.encode("stats", scan.stats);
}

void decode(const platform::json::Decoder& decoder, SensitiveDataScan& scan) {
  auto c = decoder.container();
  // The whole list is decoded before it is assigned, so a throw while reading one detection leaves
  // the earlier scan.detections in place.
  scan.detections = c.decode<std::vector<SensitiveDataDetection>>("detections");
  scan.stats = c.decode<SensitiveDataScanStats>("stats");
}

}  // namespace halvard::sensitive_data
