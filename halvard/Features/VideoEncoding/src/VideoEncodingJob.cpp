/*
 * Carries a video job and its results to and from JSON, and describes the same shapes to
 * JavaScript. Four tables pair enum cases with strings; decoding, encoding and the type
 * definitions all read them, so a string is spelled in one place. Structures go field by field,
 * under the keys that their jsType lists, and reach the enums through the overloads here. An
 * unknown enum string throws while decoding, but number ranges are not examined: that is the work
 * of checkVideoEncodingJob.
 */
#include "halvard/video_encoding/VideoEncodingJob.h"

#include <array>
#include <string_view>
#include <utility>

namespace halvard::video_encoding {

namespace {

using native_bridge::FieldDescriptor;
using native_bridge::JSType;
using native_bridge::JSTypeDefinition;
using native_bridge::StringUnionDefinition;

// Finds the case by exact, case-sensitive comparison: "h264" gives kH264, while "H264" throws.
// typeName serves the error text alone. The overloads below assign after this returns, so a throw
// leaves their out value as it was.
template <class E, std::size_t N>
E decodeUnion(const platform::json::Decoder& decoder, const char* typeName,
              const std::array<std::pair<E, const char*>, N>& members) {
  const std::string text = decoder.decodeString();
  for (const auto& [value, raw] : members) {
    if (text == raw) return value;
  }
  throw decoder.dataCorruptedError(std::string("Cannot initialize ") + typeName +
                                   " from invalid String value " + text);
}

// The reverse lookup. A value outside the table gives an empty string rather than null, because
// the encode overloads build a std::string from the result, which a null pointer would not allow.
template <class E, std::size_t N>
const char* rawOf(E value, const std::array<std::pair<E, const char*>, N>& members) {
  for (const auto& [member, raw] : members) {
    if (member == value) return raw;
  }
  return "";
}

// The count 2 is part of the type. A third row without raising it does not compile, while a count
// above the number of rows leaves a null string, which decodeUnion would then compare with.
const std::array<std::pair<VideoHybridSplit, const char*>, 2> kSplits{
    {{VideoHybridSplit::kPlanned, "planned"},
     {VideoHybridSplit::kPlannedWithHelp, "plannedWithHelp"}}};
// These strings also open the job check's refusal of a codec that the linked encoder does not
// take, so a changed string changes that message too.
const std::array<std::pair<VideoExportCodec, const char*>, 2> kCodecs{
    {{VideoExportCodec::kH264, "h264"}, {VideoExportCodec::kH265, "h265"}}};
const std::array<std::pair<VideoEncoderKind, const char*>, 2> kEncoders{
    {{VideoEncoderKind::kVideoEncoder, "video-encoder"},
     {VideoEncoderKind::kHardware, "hardware"}}};
const std::array<std::pair<VideoRateMode, const char*>, 2> kRateModes{
    {{VideoRateMode::kCrf, "crf"}, {VideoRateMode::kBitrate, "bitrate"}}};

// The table and the documentation are copied into the lambda, but name is captured as a bare
// pointer. It has to outlive the returned type, however late the lambda runs, as the string
// literals passed at the end of the file do.
template <class E, std::size_t N>
JSType unionType(const char* name, std::optional<std::string> documentation,
                 const std::array<std::pair<E, const char*>, N>& members) {
  return JSType::named(name, [name, documentation, members] {
    StringUnionDefinition definition{name, documentation, {}};
    for (const auto& [value, raw] : members) definition.members.push_back({raw, std::nullopt});
    return JSTypeDefinition::stringUnion(std::move(definition));
  });
}

}  // namespace

const char* rawValue(VideoHybridSplit value) { return rawOf(value, kSplits); }
const char* rawValue(VideoExportCodec value) { return rawOf(value, kCodecs); }
const char* rawValue(VideoEncoderKind value) { return rawOf(value, kEncoders); }
const char* rawValue(VideoRateMode value) { return rawOf(value, kRateModes); }

void decode(const platform::json::Decoder& decoder, VideoHybridSplit& out) {
  out = decodeUnion(decoder, "VideoHybridSplit", kSplits);
}
void decode(const platform::json::Decoder& decoder, VideoExportCodec& out) {
  out = decodeUnion(decoder, "VideoExportCodec", kCodecs);
}
void decode(const platform::json::Decoder& decoder, VideoEncoderKind& out) {
  out = decodeUnion(decoder, "VideoEncoderKind", kEncoders);
}
void decode(const platform::json::Decoder& decoder, VideoRateMode& out) {
  out = decodeUnion(decoder, "VideoRateMode", kRateModes);
}
void encode(platform::json::Encoder& encoder, VideoHybridSplit value) {
  encoder.encode(std::string(rawValue(value)));
}
void encode(platform::json::Encoder& encoder, VideoExportCodec value) {
  encoder.encode(std::string(rawValue(value)));
}
void encode(platform::json::Encoder& encoder, VideoEncoderKind value) {
  encoder.encode(std::string(rawValue(value)));
}
void encode(platform::json::Encoder& encoder, VideoRateMode value) {
  encoder.encode(std::string(rawValue(value)));
}

// The keys are plain text here, in decode and in encode, and nothing ties the three together at
// compile time. Renaming a field means changing each of them.
JSType VideoEncodeOutput::jsType() {
  return JSType::named("VideoEncodeOutput", [] {
    return JSTypeDefinition::structure(
        {"VideoEncodeOutput",
         std::nullopt,
         {{"outputPath", JSType::string(), std::nullopt},
          {"codec", native_bridge::jsTypeOf<VideoExportCodec>(), std::nullopt},
          {"encoder", native_bridge::jsTypeOf<VideoEncoderKind>(), std::nullopt},
          {"rateMode", native_bridge::jsTypeOf<VideoRateMode>(),
           "`crf`: `rate` is the CRF. `bitrate`: `rate` is bits per second. Hardware\n"
           "outputs are always bitrate; the caller converts a quantizer export first."},
          {"rate", JSType::number(), std::nullopt}}});
  });
}

// The three fields marked optional are the ones read with decodeIfPresent and written with
// encodeIfPresent below. To make one required, change it in all three places.
JSType VideoEncodingJob::jsType() {
  return JSType::named("VideoEncodingJob", [] {
    return JSTypeDefinition::structure(
        {"VideoEncodingJob",
         std::nullopt,
         {{"widthPx", JSType::number(), std::nullopt},
          {"heightPx", JSType::number(), std::nullopt},
          {"framesPerSecond", JSType::number(), std::nullopt},
          {"frameCount", JSType::number(), std::nullopt},
          {"framesAhead", JSType::optional(JSType::number()),
           "Frames asked for before the first of them is done with (see `encode`). Default 1."},
          {"motion", JSType::optional(JSType::array(JSType::number())),
           "A motion score per frame (0...255, higher: more motion), from the project: the "
           "linked encoder's split with the\nhardware encoder is planned from it before the "
           "first frame, so the same frames encode the same way every time."},
          {"hybridSplit", JSType::optional(native_bridge::jsTypeOf<VideoHybridSplit>()),
           "How the linked encoder shares a planned split with the hardware encoder. Default "
           "`planned`."},
          {"outputs", JSType::array(VideoEncodeOutput::jsType()), std::nullopt}}});
  });
}

JSType VideoEncodingOutputResult::jsType() {
  return JSType::named("VideoEncodingOutputResult", [] {
    return JSTypeDefinition::structure({"VideoEncodingOutputResult",
                                        std::nullopt,
                                        {{"outputPath", JSType::string(), std::nullopt},
                                         {"bytes", JSType::number(), std::nullopt}}});
  });
}

// Fields are assigned one at a time, so a throw part way leaves out half filled: with an unknown
// codec, outputPath has already been replaced. Treat out as unusable after a throw.
void decode(const platform::json::Decoder& decoder, VideoEncodeOutput& out) {
  auto c = decoder.container();
  out.outputPath = c.decode<std::string>("outputPath");
  out.codec = c.decode<VideoExportCodec>("codec");
  out.encoder = c.decode<VideoEncoderKind>("encoder");
  out.rateMode = c.decode<VideoRateMode>("rateMode");
  // Read without regard to rateMode: 23 may be a CRF or 23 bits per second. The two are told apart
  // when the job is checked.
  out.rate = c.decode<double>("rate");
}

void decode(const platform::json::Decoder& decoder, VideoEncodingJob& out) {
  auto c = decoder.container();
  // Signed 64-bit fields keep a negative or oversized number as it came, so the job check can
  // refuse it by its own value instead of a wrapped one.
  out.widthPx = c.decode<std::int64_t>("widthPx");
  out.heightPx = c.decode<std::int64_t>("heightPx");
  out.framesPerSecond = c.decode<std::int64_t>("framesPerSecond");
  out.frameCount = c.decode<std::int64_t>("frameCount");
  // Left empty when absent; the default of 1 is applied by effectiveFramesAhead, not here.
  out.framesAhead = c.decodeIfPresent<std::int64_t>("framesAhead");
  // Neither the scores nor their number is compared with anything here.
  // LinkedH264Writer::motionBytes later clamps the scores and drops a list whose length is not
  // frameCount.
  out.motion = c.decodeIfPresent<std::vector<std::int64_t>>("motion");
  out.hybridSplit = c.decodeIfPresent<VideoHybridSplit>("hybridSplit");
  out.outputs = c.decode<std::vector<VideoEncodeOutput>>("outputs");
}

void encode(platform::json::Encoder& encoder, const VideoEncodeOutput& output) {
  auto c = encoder.container();
  c.encode("outputPath", output.outputPath);
  c.encode("codec", output.codec);
  c.encode("encoder", output.encoder);
  c.encode("rateMode", output.rateMode);
  c.encode("rate", output.rate);
}

void encode(platform::json::Encoder& encoder, const VideoEncodingJob& job) {
  auto c = encoder.container();
  c.encode("widthPx", job.widthPx);
  c.encode("heightPx", job.heightPx);
  c.encode("framesPerSecond", job.framesPerSecond);
  c.encode("frameCount", job.frameCount);
  // An absent option is not written as its default, so a job that is decoded and encoded again
  // still shows which options were given.
  c.encodeIfPresent("framesAhead", job.framesAhead);
  c.encodeIfPresent("motion", job.motion);
  c.encodeIfPresent("hybridSplit", job.hybridSplit);
  c.encode("outputs", job.outputs);
}

void encode(platform::json::Encoder& encoder, const VideoEncodingOutputResult& result) {
  auto c = encoder.container();
  c.encode("outputPath", result.outputPath);
  c.encode("bytes", result.bytes);
}

void decode(const platform::json::Decoder& decoder, VideoEncodingOutputResult& out) {
  auto c = decoder.container();
  out.outputPath = c.decode<std::string>("outputPath");
  out.bytes = c.decode<std::int64_t>("bytes");
}

}  // namespace halvard::video_encoding

namespace hv = halvard::video_encoding;

// These members belong to a template of another namespace, so they are defined outside
// halvard::video_encoding. The helper and tables of its unnamed namespace can still be reached
// through hv, being in the same translation unit.
native_bridge::JSType native_bridge::JSTypeOf<hv::VideoHybridSplit>::get() {
  return hv::unionType(
      "VideoHybridSplit",
      "`planned`: the plan from `motion` alone, so the same frames encode to the same bytes. "
      "`plannedWithHelp`: an encoder\nwhose queue runs dry takes chunks planned for the other "
      "while that one's queue is full: faster where one encoder\nholds up the frames, but timing "
      "then decides those chunks, so the bytes vary run to run.",
      hv::kSplits);
}
native_bridge::JSType native_bridge::JSTypeOf<hv::VideoExportCodec>::get() {
  return hv::unionType("VideoExportCodec", std::nullopt, hv::kCodecs);
}
native_bridge::JSType native_bridge::JSTypeOf<hv::VideoEncoderKind>::get() {
  return hv::unionType("VideoEncoderKind",
                       "`video-encoder` is the linked library. `hardware` is VideoToolbox.",
                       hv::kEncoders);
}
native_bridge::JSType native_bridge::JSTypeOf<hv::VideoRateMode>::get() {
  return hv::unionType("VideoRateMode", std::nullopt, hv::kRateModes);
}
