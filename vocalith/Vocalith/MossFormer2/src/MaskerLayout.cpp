/*
 * Describes the tensors of the mask network, by name, shape and type, for a given set of sizes.
 * Small helpers append a linear map, a norm or a whole feed-forward unit to one growing list, and
 * the two prefix functions supply the numbered part of the per-layer names. No weights are read
 * here; the result is a plain description that can be turned into a layout digest and compared
 * with a file's.
 */
#include "vocalith/mossformer2/MaskerLayout.h"

namespace vocalith::mossformer2 {

std::string attentionPrefix(int layer) {
  return "mdl.intra_mdl.mossformerM.layers." + std::to_string(layer);
}

std::string fsmnPrefix(int layer) {
  return "mdl.intra_mdl.mossformerM.fsmn." + std::to_string(layer);
}

std::vector<TensorLayout> maskerLayout(const MaskerSizes& s) {
  using platform::arrays::Dtype;
  std::vector<TensorLayout> t;
  auto add = [&](std::string name, platform::arrays::Shape shape) {
    t.push_back({std::move(name), std::move(shape), Dtype::kFloat16});
  };
  // Weights are stored input first: at full size, to_hidden maps 512 to 2048 and its weight is
  // {512, 2048}.
  auto linear = [&](const std::string& p, int64_t in, int64_t out) {
    add(p + ".weight", {in, out});
    add(p + ".bias", {out});
  };
  auto norm = [&](const std::string& p, int64_t width) {
    add(p + ".weight", {width});
    add(p + ".bias", {width});
  };
  // A feed-forward unit: its norm (a scale-norm gain, or a layer norm), linear map and kernel.
  auto unit = [&](const std::string& p, int64_t in, int64_t out, bool scaleNorm) {
    if (scaleNorm)
      add(p + ".mdl.0.g", {1});
    else
      norm(p + ".mdl.0", in);
    linear(p + ".mdl.1", in, out);
    add(p + ".mdl.3.sequential.1.conv.weight", {s.kernel, out});
  };
  norm("norm", 180);
  add("conv1d_encoder.weight", {180, s.model});
  add("pos_enc.inv_freq", {s.model / 2});
  add("pos_enc.scale", {1});
  add("rotary_pos_emb.freqs", {16});
  for (int i = 0; i < s.layers; ++i) {
    const std::string a = attentionPrefix(i);
    unit(a + ".to_hidden", s.model, s.hidden, true);
    unit(a + ".to_qk", s.model, s.queryKey, true);
    // The input is half the hidden width, so a hidden size of 2048 gives this map 1024 inputs.
    unit(a + ".to_out", s.hidden / 2, s.model, true);
    add(a + ".qk_offset_scale.gamma", {4, s.queryKey});
    add(a + ".qk_offset_scale.beta", {4, s.queryKey});
    const std::string f = fsmnPrefix(i);
    linear(f + ".conv1.0", s.model, s.fsmn);
    add(f + ".conv1.1.weight", {1});
    norm(f + ".norm1", s.fsmn);
    // Passing false selects the layer norm, so this unit adds five tensors where a scale-norm unit
    // adds four.
    unit(f + ".gated_fsmn.to_u", s.fsmn, s.fsmn, false);
    unit(f + ".gated_fsmn.to_v", s.fsmn, s.fsmn, false);
    linear(f + ".gated_fsmn.fsmn.linear", s.fsmn, s.fsmn);
    add(f + ".gated_fsmn.fsmn.project.weight", {s.fsmn, s.fsmn});
    add(f + ".gated_fsmn.fsmn.conv1.weight", {s.memoryKernel, s.fsmn});
    norm(f + ".norm2", s.fsmn);
    linear(f + ".conv2", s.fsmn, s.model);
  }
  norm("mdl.intra_mdl.norm", s.model);
  norm("mdl.intra_norm", s.model);
  add("prelu.weight", {1});
  linear("conv1d_out", s.model, s.model);
  linear("output.0", s.model, s.model);
  linear("output_gate.0", s.model, s.model);
  add("conv1_decoder.weight", {s.model, 961});
  return t;
}

}  // namespace vocalith::mossformer2
