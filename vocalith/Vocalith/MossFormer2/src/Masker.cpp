/*
 * Computes a non-negative gain per STFT bin from log-mel features with a fixed stack of attention
 * and FSMN layers. Tensors get their working type once, in prepare() during loading; after that
 * the methods are const and share only the weights, looked up by name through w(). The call
 * operator normalises and encodes the features, adds a position code, and runs each layer's
 * attention and FSMN block, both of which add their result to their input. A skip from before the
 * layers is added again after them, and a gated output is then decoded to bins. Most steps run in
 * float16, with float32 where range or precision needs it.
 */
#include "vocalith/mossformer2/Masker.h"

#include "platform/arrays/Evaluation.h"
#include "platform/arrays/Ops.h"
#include "vocalith/SpeechModelError.h"
#include "vocalith/mossformer2/MaskerLayout.h"

namespace vocalith::mossformer2 {

namespace ar = platform::arrays;
using ar::Array;
using ar::Dtype;

namespace {

// Fixed here and not read from the file: a file with fewer layers ends in missingWeight at the
// first absent one.
constexpr int kLayers = 24;
constexpr int64_t kGroup = 256;    // frames of one quadratic-attention group
constexpr int64_t kShifted = 256;  // channels the token shift delays by one frame
constexpr int kRotated = 32;       // rotary channels (16 frequencies)

// The caller passes the type of the other operand, so that a float16 step is not mixed with a
// float32 constant.
Array scalar(float value, Dtype dtype) { return ar::full({}, value, dtype); }

// Python-style slice of the last axis of a 3-D array.
Array lastAxis(const Array& x, int64_t from, int64_t to) {
  return ar::slice(x, {0, 0, from}, {x.dim(0), x.dim(1), to});
}

// Head `h` of [B, 4, T, Q] as [B, T, Q].
Array head(const Array& x, int64_t h) {
  const Array one = ar::slice(x, {0, h, 0, 0}, {x.dim(0), h + 1, x.dim(2), x.dim(3)});
  return ar::reshape(one, {x.dim(0), x.dim(2), x.dim(3)});
}

}  // namespace

Array Masker::prepare(const std::string& name, const Array& tensor) {
  // These names must match the steps fsmnBlock() runs in float32, the memory and the last norm;
  // changing one side alone would mix types there.
  const bool wide = name.find(".gated_fsmn.fsmn.") != std::string::npos ||
                    name.find(".norm2.") != std::string::npos;
  Array cast = ar::astype(tensor, wide ? Dtype::kFloat32 : Dtype::kFloat16);
  // Inverted once at load, since attention() hands the tensor straight to the rotary step: 0.5
  // becomes 2.
  if (name == "rotary_pos_emb.freqs") cast = ar::divide(scalar(1.0f, cast.dtype()), cast);
  return cast;
}

Masker::Masker(const std::string& location, uint64_t layout)
    : weights_(location, layout, &Masker::prepare) {}

// The reference points into weights_, so it is good for as long as this object lives.
const Array& Masker::w(const std::string& name) const {
  const auto found = weights_.tensors().find(name);
  if (found == weights_.tensors().end()) throw SpeechModelError::missingWeight(name);
  return found->second;
}

// The bias has a statement of its own because C++ does not fix the order in which arguments are
// evaluated, and the first absent tensor is the one the error names.
Array Masker::linear(const Array& x, const std::string& p) const {
  const Array& bias = w(p + ".bias");  // looked up first, as missing tensors are named
  return ar::linear(x, w(p + ".weight"), bias);
}

// Positive values pass and negative ones are scaled by the learned slope: with a slope of 0.25, 3
// stays 3 and -2 becomes -0.5.
Array Masker::prelu(const Array& x, const std::string& name) const {
  const Array zero = scalar(0.0f, x.dtype());
  return ar::add(ar::maximum(x, zero), ar::multiply(w(name), ar::minimum(x, zero)));
}

Array Masker::layerNorm(const Array& x, const std::string& p) const {
  return ar::layerNorm(x, w(p + ".weight"), w(p + ".bias"), 1e-5f);
}

// Divides each frame by its root mean square, then applies one gain to all channels, so the unit
// weights only switch off per-channel scaling. (3, 4) has an RMS of about 3.54 and becomes about
// (0.85, 1.13) before the gain.
Array Masker::scaleNorm(const Array& x, const std::string& p) const {
  if (x.ndim() != 3) throw SpeechModelError::unexpectedShape("scale norm input");
  return ar::multiply(ar::rmsNorm(x, ar::ones({x.dim(-1)}, x.dtype()), 1e-10f), w(p + ".mdl.0.g"));
}

// Mean and variance run over all frames and channels of a batch item together, so each output
// depends on the whole window. This needs float32: a sum over 1496 × 180 values can pass float16's
// largest number, 65504, and the 1e-8 that guards a constant input would round to zero.
Array Masker::groupNorm(const Array& x, const std::string& p) const {
  const Array xf = ar::astype(x, Dtype::kFloat32);
  const Array mu = ar::mean(xf, {1, 2}, true);
  const Array d = ar::subtract(xf, mu);
  const Array var = ar::mean(ar::multiply(d, d), {1, 2}, true);
  const Array inv = ar::divide(scalar(1.0f, Dtype::kFloat32),
                               ar::sqrt(ar::add(var, scalar(1e-8f, Dtype::kFloat32))));
  const Array y = ar::astype(ar::multiply(d, inv), Dtype::kFloat16);
  const Array& weight = w(p + ".weight");
  return ar::add(ar::multiply(y, weight), w(p + ".bias"));
}

// Leaves normalising to the caller, since attention() puts a scale norm in front and fsmnBlock() a
// layer norm.
Array Masker::feedForward(const Array& x, const std::string& p) const {
  const std::string l = p + ".mdl.1";
  const Array& bias = w(l + ".bias");
  const Array h = ar::linear(x, w(l + ".weight"), bias, ar::Activation::kSilu);
  return ar::addDepthwiseConv1d(h, w(p + ".mdl.3.sequential.1.conv.weight"));
}

Array Masker::positions(int64_t frames) const {
  // Angles are formed in float32, because float16 near frame 1495 has steps of 1, far too coarse
  // for a phase. The result is [T, N] without a batch axis and spreads over the batch when added.
  const Array t = ar::reshape(ar::arange(frames), {frames, 1});
  const Array theta = ar::multiply(t, ar::astype(w("pos_enc.inv_freq"), Dtype::kFloat32));
  const Array e = ar::astype(ar::concatenate({ar::sin(theta), ar::cos(theta)}, 1), Dtype::kFloat16);
  return ar::multiply(e, w("pos_enc.scale"));
}

Array Masker::attention(const Array& x, const std::string& a) const {
  if (x.ndim() != 3) throw SpeechModelError::unexpectedShape("attention input");
  const int64_t b = x.dim(0), t = x.dim(1);
  // Token shift: the first channels are delayed by one frame, the rest stay.
  const Array early = ar::slice(x, {0, 0, 0}, {b, t - 1, kShifted});
  // Frame 0 has no predecessor and gets zeros: frames f0, f1, f2 become 0, f0, f1 in these
  // channels, and the frame count stays the same.
  const Array delayed = ar::concatenate({ar::zeros({b, 1, early.dim(2)}, x.dtype()), early}, 1);
  const Array s = ar::concatenate({delayed, lastAxis(x, kShifted, x.dim(2))}, 2);

  const Array hidden = feedForward(scaleNorm(s, a + ".to_hidden"), a + ".to_hidden");
  const Array qk = feedForward(scaleNorm(s, a + ".to_qk"), a + ".to_qk");
  const int64_t q = qk.dim(2);
  // The added axis of size 1 lets the [4, Q] scales and offsets spread one shared projection into
  // four heads: a query and a key for each of the two attentions.
  Array q4 = ar::multiply(ar::reshape(qk, {b, t, 1, q}), w(a + ".qk_offset_scale.gamma"));
  q4 = ar::transpose(ar::add(q4, w(a + ".qk_offset_scale.beta")), {0, 2, 1, 3});
  q4 = ar::rope(q4, kRotated, true, 1.0f, 0, w("rotary_pos_emb.freqs"));
  const Array quadQ = head(q4, 0), linQ = head(q4, 1), quadK = head(q4, 2), linK = head(q4, 3);

  // Local quadratic attention in groups of frames, the last group extended by zero frames.
  const int64_t padded = (t + kGroup - 1) / kGroup * kGroup, groups = padded / kGroup;
  // For 1496 frames, padded is 1536 and there are 6 groups, the last one with 40 zero frames.
  // Their keys are zero, so they score zero and add nothing to real frames.
  auto grouped = [&](const Array& v) {
    return ar::reshape(ar::pad(v, {{0, 0}, {0, padded - t}, {0, 0}}),
                       {b, groups, kGroup, v.dim(2)});
  };
  const Array scores =
      ar::matmul(grouped(ar::divide(quadQ, scalar(static_cast<float>(kGroup), quadQ.dtype()))),
                 ar::transpose(grouped(quadK), {0, 1, 3, 2}));
  // Squared ReLU takes the place of a softmax, so the weights do not sum to one: -0.5 gives 0 and
  // 0.5 gives 0.25. Dividing the queries by the group size beforehand keeps the sums small in
  // float16.
  const Array relu = ar::maximum(scores, scalar(0.0f, scores.dtype()));
  const Array weights = ar::multiply(relu, relu);
  const Array quadAll =
      ar::reshape(ar::matmul(weights, grouped(hidden)), {b, padded, hidden.dim(2)});
  const Array quad = ar::slice(quadAll, {0, 0, 0}, {b, t, hidden.dim(2)});

  // Global linear attention over the frames themselves.
  const Array scaledK = ar::divide(linK, scalar(static_cast<float>(t), linK.dtype()));
  // Multiplying keys by values first gives a [B, Q, 2H] summary instead of a T × T score table, so
  // the cost grows linearly with the frames. The division by t makes it a mean over time.
  const Array kv = ar::matmul(ar::transpose(scaledK, {0, 2, 1}), hidden);
  const Array att = ar::add(quad, ar::matmul(linQ, kv));

  if (hidden.ndim() != 3) throw SpeechModelError::unexpectedShape("hidden");
  const int64_t v = hidden.dim(2) / 2, width = hidden.dim(2);
  const Array vv = lastAxis(hidden, 0, v), u = lastAxis(hidden, v, width);
  const Array attV = lastAxis(att, 0, v), attU = lastAxis(att, v, width);
  // The halves are passed crosswise: the attention of the second half stands beside the first half
  // of hidden, and the other way round.
  const Array g = ar::sigmoidGate(attU, vv, attV, u);
  // to_out must bring the width back to that of x, or the sum does not fit.
  return ar::add(x, feedForward(scaleNorm(g, a + ".to_out"), a + ".to_out"));
}

Array Masker::fsmnBlock(const Array& x, const std::string& f) const {
  const Array a = prelu(linear(x, f + ".conv1.0"), f + ".conv1.1.weight");
  const Array na = layerNorm(a, f + ".norm1");
  // Widened here because the memory weights that follow are kept in float32.
  const Array xu =
      ar::astype(feedForward(layerNorm(na, f + ".gated_fsmn.to_u.mdl.0"), f + ".gated_fsmn.to_u"),
                 Dtype::kFloat32);
  const Array xv = feedForward(layerNorm(na, f + ".gated_fsmn.to_v.mdl.0"), f + ".gated_fsmn.to_v");
  const std::string memory = f + ".gated_fsmn.fsmn.linear";
  const Array& memoryBias = w(memory + ".bias");
  const Array fm = ar::linear(xu, w(memory + ".weight"), memoryBias, ar::Activation::kRelu);
  const Array pj = ar::matmul(fm, w(f + ".gated_fsmn.fsmn.project.weight"));
  const Array m = ar::addDepthwiseConv1d(pj, w(f + ".gated_fsmn.fsmn.conv1.weight"));
  // xv gates the sum of xu and its memory m, and na is added past the gate, so where xv is zero
  // the block hands na on unchanged.
  const Array z = ar::add(ar::multiply(ar::astype(xv, Dtype::kFloat32), ar::add(xu, m)),
                          ar::astype(na, Dtype::kFloat32));
  // The norm runs in float32 like its weights, and the cast afterwards returns to the float16 of
  // conv2 and of the sum with x.
  const Array normed = ar::astype(
      ar::layerNorm(z, w(f + ".norm2.weight"), w(f + ".norm2.bias"), 1e-5f), Dtype::kFloat16);
  return ar::add(linear(normed, f + ".conv2"), x);
}

Array Masker::operator()(const Array& features) const {
  if (features.ndim() != 3) throw SpeechModelError::unexpectedShape("features");
  const int64_t t = features.dim(1);
  Array x = groupNorm(features, "norm");
  x = ar::add(ar::matmul(x, w("conv1d_encoder.weight")), positions(t));
  // Taken after the position code is added, so the sum behind the layers brings back both the
  // encoding and the positions.
  const Array skip = x;
  for (int i = 0; i < kLayers; ++i) {
    x = attention(x, attentionPrefix(i));
    x = fsmnBlock(x, fsmnPrefix(i));
  }
  // Called directly since this norm uses 1e-6, while the layerNorm() helper is fixed at 1e-5.
  x = ar::layerNorm(x, w("mdl.intra_mdl.norm.weight"), w("mdl.intra_mdl.norm.bias"), 1e-6f);
  x = ar::add(groupNorm(x, "mdl.intra_norm"), skip);
  x = linear(prelu(x, "prelu.weight"), "conv1d_out");
  // Must come before the next line, which overwrites x: the tanh and the sigmoid both read the
  // same projection.
  const Array out = ar::tanh(linear(x, "output.0"));
  x = ar::multiply(out, ar::sigmoid(linear(x, "output_gate.0")));
  const Array decoded = ar::matmul(x, w("conv1_decoder.weight"));
  // The clamp keeps the promise that no gain is negative; there is no upper limit, so a gain may
  // exceed one.
  return ar::astype(ar::maximum(decoded, scalar(0.0f, decoded.dtype())), Dtype::kFloat32);
}

}  // namespace vocalith::mossformer2
