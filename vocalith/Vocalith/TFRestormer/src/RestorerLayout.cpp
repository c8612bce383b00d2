/*
 * Builds the list of tensors that make up the restoration network's weights, each with a name, a
 * shape and half precision. restorerLayout walks the network from the input embedding to the
 * estimators, and small helpers append the groups that recur in its blocks, all into one vector in
 * call order. The encoder width 128 and decoder width 64 are fixed here, while the sizes that vary
 * come from RestorerSizes.
 */
#include "vocalith/tfrestormer/RestorerLayout.h"

namespace vocalith::tfrestormer {

namespace {

using platform::arrays::Dtype;
using platform::arrays::Shape;

void add(std::vector<TensorLayout>& out, const std::string& name, Shape shape) {
  out.push_back({name, std::move(shape), Dtype::kFloat16});
}

void norm(std::vector<TensorLayout>& out, const std::string& prefix, int64_t width) {
  add(out, prefix + ".weight", {width});
  add(out, prefix + ".bias", {width});
}

// net1 yields 2·h channels but net2 takes h, because the gate between them multiplies one half by
// the other. Both weights are [outputs, 7 taps, inputs]: e = 64 and h = 16 give [32, 7, 64] and
// [64, 7, 16].
void feedForward(std::vector<TensorLayout>& out, const std::string& p, int64_t e, int64_t h) {
  norm(out, p + ".layernorm", e);
  add(out, p + ".net1.weight", {2 * h, 7, e});
  add(out, p + ".net1.bias", {2 * h});
  add(out, p + ".net2.weight", {e, 7, h});
  add(out, p + ".net2.bias", {e});
}

// Weights here are [inputs, outputs], the reverse of the convolutions above. One product gives
// queries, keys and values side by side, hence 3·e.
void selfAttention(std::vector<TensorLayout>& out, const std::string& p, int64_t e) {
  norm(out, p + ".layer_norm", e);
  add(out, p + ".block.qkv.weight", {e, 3 * e});
  add(out, p + ".block.aggregate_heads.0.weight", {e, e});
}

}  // namespace

// The result has 303 entries: 32 for each encoder block, 31 for each decoder block and 18 around
// them.
std::vector<TensorLayout> restorerLayout(const RestorerSizes& s) {
  std::vector<TensorLayout> out;
  add(out, "input_embed.embed.weight", {128, 3, 3, 2});
  add(out, "input_embed.embed.bias", {128});
  norm(out, "input_embed.layernorm", 128);
  for (int i = 0; i < 6; ++i) {
    const std::string e = "encoder.tf_block." + std::to_string(i);
    feedForward(out, e + ".frame_wise_block.block.ffn_1", 128, s.encoderHidden);
    selfAttention(out, e + ".frame_wise_block.block.sa", 128);
    feedForward(out, e + ".frame_wise_block.block.ffn_2", 128, s.encoderHidden);
    feedForward(out, e + ".freq_wise_block.block.ffn_1", 128, s.encoderHidden);
    selfAttention(out, e + ".freq_wise_block.block.sa", 128);
    feedForward(out, e + ".freq_wise_block.block.ffn_2", 128, s.encoderHidden);
  }
  norm(out, "encoder.layer_norm", 128);
  add(out, "up.proj.weight", {128, 64});
  add(out, "up.proj.bias", {64});
  add(out, "up.mask_token", {1, s.maskRows, 1, 64});
  norm(out, "up.layernorm", 64);
  for (int i = 0; i < 3; ++i) {
    const std::string d = "decoder.tf_block." + std::to_string(i);
    const std::string ca = d + ".frame_wise_block.block.ca";
    norm(out, ca + ".layer_norm_q", 64);
    add(out, ca + ".block.q.weight", {64, 64});
    // Keys and values are made from the 128-wide encoder side, 64 channels each, to meet the
    // 64-wide queries.
    add(out, ca + ".block.kv.weight", {128, 128});
    add(out, ca + ".block.aggregate_heads.0.weight", {64, 64});
    selfAttention(out, d + ".frame_wise_block.block.sa", 64);
    feedForward(out, d + ".frame_wise_block.block.ffn", 64, s.decoderHidden);
    feedForward(out, d + ".freq_wise_block.block.ffn_1", 64, s.decoderHidden);
    selfAttention(out, d + ".freq_wise_block.block.sa", 64);
    feedForward(out, d + ".freq_wise_block.block.ffn_2", 64, s.decoderHidden);
  }
  norm(out, "decoder.layer_norm", 64);
  add(out, "estimator.mag.out.0.weight", {s.magnitudeOutputs, 3, 3, 64});
  add(out, "estimator.mag.out.0.bias", {s.magnitudeOutputs});
  add(out, "estimator.phase.out.0.weight", {s.phaseOutputs, 3, 3, 64});
  add(out, "estimator.phase.out.0.bias", {s.phaseOutputs});
  add(out, "shared.Ekv1", {s.projectionTables, s.projected, s.longest});
  return out;
}

}  // namespace vocalith::tfrestormer
