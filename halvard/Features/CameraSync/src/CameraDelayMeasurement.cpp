/*
 * Turns a lag estimate into the result handed to JavaScript, and describes and serialises that
 * result. The figures are copied whatever their quality, while the delay passes only if both
 * thresholds are met, so a caller can see why it is absent. The type description, the encoder and
 * the decoder repeat the same four field names and have to change together.
 */
#include "halvard/camera_sync/CameraDelayMeasurement.h"

namespace halvard::camera_sync {

using native_bridge::FieldDescriptor;
using native_bridge::JSType;
using native_bridge::JSTypeDefinition;
using native_bridge::StructureDefinition;

CameraDelayMeasurement CameraDelayMeasurement::from(
    const std::optional<LipSyncLag::Estimate>& estimate) {
  if (!estimate) return {};
  CameraDelayMeasurement m;
  m.correlation = estimate->correlation;
  m.prominence = estimate->prominence;
  m.sampleCount = estimate->sampleCount;
  // Both limits are inclusive: 0.1 with 0.08 keeps the delay, 0.12 with 0.05 does not. Written as
  // >= so that a NaN fails the test.
  if (m.correlation >= kMinCorrelation && m.prominence >= kMinProminence) {
    m.delayMs = estimate->delayMs;
  }
  return m;
}

JSType CameraDelayMeasurement::jsType() {
  return JSType::named("CameraDelayMeasurement", [] {
    return JSTypeDefinition::structure(StructureDefinition{
        "CameraDelayMeasurement",
        std::nullopt,
        {
            FieldDescriptor{"delayMs", JSType::optional(JSType::number()),
                            "Positive: the picture comes after the sound. Nil: not clear enough "
                            "to tell."},
            FieldDescriptor{"correlation", JSType::number(),
                            "The correlation at the measured lag, and how far it stands above "
                            "the typical one (what decides clear enough)."},
            FieldDescriptor{"prominence", JSType::number(), std::nullopt},
            FieldDescriptor{"sampleCount", JSType::number(),
                            "Frame-to-frame mouth changes compared."},
        }});
  });
}

void encode(platform::json::Encoder& encoder, const CameraDelayMeasurement& m) {
  auto c = encoder.container();
  // An absent delay leaves the key out altogether, which matches the optional field in jsType and
  // the decodeIfPresent below.
  c.encodeIfPresent("delayMs", m.delayMs);
  c.encode("correlation", m.correlation);
  c.encode("prominence", m.prominence);
  c.encode("sampleCount", m.sampleCount);
}

void decode(const platform::json::Decoder& decoder, CameraDelayMeasurement& m) {
  auto c = decoder.container();
  m.delayMs = c.decodeIfPresent<double>("delayMs");
  // Unlike the delay, these three are decoded as required fields, as encode writes them every
  // time.
  m.correlation = c.decode<double>("correlation");
  m.prominence = c.decode<double>("prominence");
  m.sampleCount = c.decode<int64_t>("sampleCount");
}

}  // namespace halvard::camera_sync
