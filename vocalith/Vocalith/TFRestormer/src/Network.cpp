/*
 * Runs one segment's spectrum through the restoration network. The constructor gives `prepare` to
 * the weight loader, so the forward pass finds its tensors already transformed, scaled and in
 * float16. The call operator embeds the scaled spectrum, runs six encoder blocks, appends token
 * rows for the missing bins, runs three decoder blocks and multiplies a magnitude by a two-channel
 * phase. Each block treats the bins of a frame as a sequence first and the frames of a bin second,
 * with the layout helpers in between. Long batches are cut into passes by the working set, and
 * each pass into groups that suit the caches.
 */
#include "vocalith/tfrestormer/Network.h"

#include <cmath>

#include "platform/arrays/Ops.h"
#include "platform/arrays/Workers.h"
#include "vocalith/SpeechModelError.h"

namespace vocalith::tfrestormer {

namespace ar = platform::arrays;
using ar::Array;
using ar::Dtype;

namespace {

// Channel widths 64 and 128 thus give head widths 16 and 32, the two that the attention methods
// accept.
constexpr int64_t kHeads = 4;
constexpr int64_t kBand = 100;         // frames on each side that attention along time sees
constexpr int64_t kFirstMasked = 161;  // the bin of mask-token row 0
constexpr int64_t kCachedRows = 1024;  // rows per worker of a layer's group (inCachedGroups)

// The size test comes first because the unsigned subtraction would wrap around for a name shorter
// than the tail.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

Array scalar(float value, Dtype dtype = Dtype::kFloat32) { return ar::full({}, value, dtype); }

Array slice3(const Array& x, int64_t from, int64_t to) {
  return ar::slice(x, {from, 0, 0}, {to, x.dim(1), x.dim(2)});
}

// log2(e)/√D for a matrix whose first dimension n is 4·D wide.
float queryScale(int64_t n) { return std::pow(static_cast<float>(n / 4), -0.5f) * 1.442695f; }

// The values pass through floats before they become unsigned integers, so each must be at most
// 2^24 to arrive exactly.
Array geometry(std::initializer_list<int64_t> values) {
  std::vector<float> v;
  for (int64_t x : values) v.push_back(static_cast<float>(x));
  const int64_t n = static_cast<int64_t>(v.size());
  return Array({n}, std::move(v), Dtype::kUInt32);
}

// Slabs and threads per threadgroup of the attention kernel for a head width.
std::pair<int64_t, int64_t> slabsAndThreads(int64_t d) {
  return d == 16 ? std::pair<int64_t, int64_t>{2, 256} : std::pair<int64_t, int64_t>{3, 128};
}

// Query rows covered by one threadgroup: 128 for 2 slabs and 256 threads, 96 for 3 slabs and 128
// threads. The launch sizes below divide by this number and round up.
int64_t queryRows(int64_t slabs, int64_t threads) { return 8 * (threads / 32) * slabs; }

// A layer's stages over groups of x's sequences of about kCachedRows rows per worker, so that a
// group's intermediate values (a feed-forward's transform-domain points, an attention's queries,
// keys and values) are still in the caches when the next stage reads them. Sequences are
// independent of one another, so the grouping changes no value.
template <typename Stages>
Array inCachedGroups(const Array& x, const Stages& stages) {
  if (x.ndim() != 3) return stages(x);  // which reports the shape
  const int64_t count = x.dim(0);
  // With 8 workers and sequences of 750 rows this gives 8192 / 750 = 10 sequences. The inner
  // maximum keeps an empty length from dividing by zero, the outer one keeps the loop moving when
  // a single sequence exceeds the budget.
  const int64_t group =
      std::max<int64_t>(1, kCachedRows * ar::workerCount() / std::max<int64_t>(x.dim(1), 1));
  // This also takes an empty batch, so there is at least one part to concatenate below.
  if (group >= count) return stages(x);
  std::vector<Array> parts;
  for (int64_t s = 0; s < count; s += group)
    parts.push_back(stages(slice3(x, s, std::min(s + group, count))));
  return ar::concatenate(parts, 0);
}

}  // namespace

// Sums over the seven taps for each point and swaps the channel axes, so that a [12, rows, in]
// array can be multiplied by the result directly, one matrix product per point.
Array Network::winogradWeight(const Array& w) {
  std::vector<float> g;
  for (const auto& row : Kernels::winogradWeightTransform())
    g.insert(g.end(), row.begin(), row.end());
  return ar::einsum("pk,okc->pco", Array({12, 7}, std::move(g)), w);
}

// Chooses the change by the end of the name. The tails begin with a dot and hold the whole last
// parts, so ".block.q.weight" does not match a ".block.qkv.weight" tensor. Names that match no
// tail, such as those of the kv matrices, are only cast.
Array Network::prepare(const std::string& name, const Array& tensor) {
  Array a = tensor;
  if (endsWith(name, ".net2.weight")) {
    // Convolution is linear, so halving both weight and bias halves the whole branch that is added
    // to the residual, with no multiplication at run time. The bias below must be halved along
    // with it.
    a = winogradWeight(ar::multiply(a, scalar(0.5f)));
  } else if (endsWith(name, ".net2.bias")) {
    a = ar::multiply(a, scalar(0.5f));
  } else if (endsWith(name, ".net1.weight")) {
    a = winogradWeight(a);
  } else if (endsWith(name, ".block.qkv.weight")) {
    if (a.ndim() != 2) throw SpeechModelError::unexpectedShape(name);
    const int64_t n = a.dim(0);
    // The matrix is [n, 3n] with the queries in its first n columns; keys and values stay
    // unscaled. For n = 64 the factor is 1.442695 / 4, about 0.361. With it, 2 to the power of q·k
    // equals e to the power of q·k/√D.
    const Array queries = ar::slice(a, {0, 0}, {n, n});
    const Array rest = ar::slice(a, {0, n}, {n, a.dim(1)});
    a = ar::concatenate({ar::multiply(queries, scalar(queryScale(n))), rest}, 1);
  } else if (endsWith(name, ".block.q.weight")) {
    if (a.ndim() != 2) throw SpeechModelError::unexpectedShape(name);
    a = ar::multiply(a, scalar(queryScale(a.dim(0))));
  }
  // The cast comes last, after the arithmetic, and gives the type that the kernel entry points
  // check for.
  return ar::astype(a, Dtype::kFloat16);
}

Array Network::frequencyPositions(int64_t bins) {
  std::vector<float> v(static_cast<size_t>(std::max<int64_t>(bins, 0)) * 128);
  for (int64_t i = 0; i < bins; ++i)
    for (int64_t j = 0; j < 64; ++j) {
      // The constant is ln(10000) / 63, so channel 0 turns by one radian per bin and channel 63 by
      // 1/10000. Bin 0 gets 64 zeros followed by 64 ones.
      const float a = std::exp(-0.14619587f * static_cast<float>(j));
      const float angle = static_cast<float>(i) * a;
      v[i * 128 + j] = std::sin(angle);
      v[i * 128 + 64 + j] = std::cos(angle);
    }
  return ar::astype(Array({bins, 1, 128}, std::move(v)), Dtype::kFloat16);
}

Network::Network(const std::string& location, WorkingSet workingSet, uint64_t layout)
    : weights_(location, layout, &Network::prepare), kernels_(), workingSet_(workingSet) {}

// Counted in positions, not sequences: at 750 frames per sequence, 40000 allows 53 sequences in a
// pass and 20000 allows 26.
int64_t Network::feedForwardRows() const {
  return workingSet_ == WorkingSet::roomy ? 40000 : 20000;
}

int64_t Network::attentionSequences() const { return workingSet_ == WorkingSet::roomy ? 100 : 50; }

// The reference points into weights_ and lives as long as the network does. An unknown name
// throws, so a misspelt prefix shows at its first use.
const Array& Network::w(const std::string& name) const {
  const auto found = weights_.tensors().find(name);
  if (found == weights_.tensors().end()) throw SpeechModelError::missingWeight(name);
  return found->second;
}

Array Network::layerNorm(const Array& x, const std::string& name) const {
  const Array& gain = w(name + ".weight");
  const Array& bias = w(name + ".bias");
  return kernels_.layerNorm(x, gain, bias);
}

Array Network::convolutionFeedForward(const Array& x, const std::string& prefix,
                                      Dispatcher& dispatcher) const {
  if (x.ndim() != 3) throw SpeechModelError::unexpectedShape("feed-forward input");
  // At least one sequence per pass, so that the loop below advances even when one sequence is
  // longer than the budget.
  const int64_t n = std::max<int64_t>(1, feedForwardRows() / x.dim(1)), count = x.dim(0);
  if (n >= count) return feedForwardPass(x, prefix);
  std::vector<Array> parts;
  // Each pass is handed to the dispatcher before the next one starts, so a held failure is noticed
  // between passes. A batch that fits one pass returns without this, and the blocks hand over its
  // result themselves.
  for (int64_t s = 0; s < count; s += n)
    parts.push_back(dispatcher.sync(feedForwardPass(slice3(x, s, std::min(s + n, count)), prefix)));
  return ar::concatenate(parts, 0);
}

Array Network::feedForwardPass(const Array& x, const std::string& prefix) const {
  if (x.ndim() != 3) throw SpeechModelError::unexpectedShape("feed-forward pass");
  return inCachedGroups(x, [&](const Array& g) { return feedForwardGroup(g, prefix); });
}

Array Network::feedForwardGroup(const Array& x, const std::string& prefix) const {
  const Array& gain = w(prefix + ".layernorm.weight");
  const Array& bias = w(prefix + ".layernorm.bias");
  // The kernel normalises while it transforms, so x itself stays unnormalised and can serve as the
  // residual in the last step.
  const Array v = kernels_.winogradInput(x, Kernels::Norm{gain, bias});
  // One matrix product for each of the 12 points. A tile needs 12 multiplications per channel pair
  // for its 6 outputs, where the direct convolution needs 6·7 = 42.
  const Array m1 = ar::matmul(v, w(prefix + ".net1.weight"));
  // Takes the 2H channels of the first convolution to H and leaves them in the transform domain,
  // ready for the second product.
  const Array v2 = kernels_.winogradGateInput(m1, w(prefix + ".net1.bias"), x.dim(0), x.dim(1));
  const Array m2 = ar::matmul(v2, w(prefix + ".net2.weight"));
  return kernels_.winogradOutput(m2, w(prefix + ".net2.bias"), x);
}

Array Network::selfAttention(const Array& x, const std::string& prefix,
                             const std::optional<Array>& projection, Dispatcher& dispatcher) const {
  // Attention along time has no projection and is divided only into cached groups. Along
  // frequency, 750 frames on a roomy machine make eight passes, seven of 100 sequences and one of
  // 50.
  if (!projection) return selfAttentionPass(x, prefix, projection);
  if (x.ndim() != 3) throw SpeechModelError::unexpectedShape("passes");
  const int64_t n = attentionSequences(), count = x.dim(0);
  if (n >= count) return selfAttentionPass(x, prefix, projection);
  std::vector<Array> parts;
  for (int64_t s = 0; s < count; s += n)
    parts.push_back(dispatcher.sync(
        selfAttentionPass(slice3(x, s, std::min(s + n, count)), prefix, projection)));
  return ar::concatenate(parts, 0);
}

Array Network::selfAttentionPass(const Array& x, const std::string& prefix,
                                 const std::optional<Array>& projection) const {
  return inCachedGroups(x,
                        [&](const Array& g) { return selfAttentionGroup(g, prefix, projection); });
}

Array Network::selfAttentionGroup(const Array& x, const std::string& prefix,
                                  const std::optional<Array>& projection) const {
  const Array y = layerNorm(x, prefix + ".layer_norm");
  const Array qkv = ar::matmul(y, w(prefix + ".block.qkv.weight"));
  if (x.ndim() != 3) throw SpeechModelError::unexpectedShape("attention input");
  const int64_t e = x.dim(2);
  std::optional<Array> kv;
  // Channels 0 to e − 1 of qkv are the queries, so keys and values start at e.
  if (projection) kv = projectKeysAndValues(*projection, qkv, e, e);
  const Array o = attend(qkv, kv);
  // Adds the mixed heads to the input as it was before the normalisation.
  return ar::addmm(x, o, w(prefix + ".block.aggregate_heads.0.weight"));
}

// Shortens keys and values from l rows to the projection's R rows. `from` is the channel where the
// keys begin; the values must follow them directly, each `width` channels wide.
Array Network::projectKeysAndValues(const Array& projection, const Array& a, int64_t from,
                                    int64_t width) const {
  if (a.ndim() != 3) throw SpeechModelError::unexpectedShape("keys and values");
  const int64_t n = a.dim(0), l = a.dim(1), d = width / kHeads;
  Array kv = ar::slice(a, {0, 0, from}, {n, l, from + 2 * width});
  kv = ar::reshape(kv, {n, l, 2, kHeads, d});
  // Puts the heads first and lays the keys and values of all sequences side by side as columns, so
  // one product per head serves the whole batch. For 100 sequences of 161 rows and width 64 this
  // is [4, 161, 3200], and a projection of 64 rows makes it [4, 64, 3200].
  kv = ar::reshape(ar::transpose(kv, {3, 1, 0, 2, 4}), {kHeads, l, n * 2 * d});
  // Only the columns for the l rows present are used, so l may not exceed the projection's last
  // dimension. A single table serves all heads; otherwise there is one per head.
  const Array table = ar::slice(projection, {0, 0, 0}, {projection.dim(0), projection.dim(1), l});
  return ar::matmul(table, kv);
}

Array Network::attend(const Array& qkv, const std::optional<Array>& projected) const {
  if (qkv.ndim() != 3) throw SpeechModelError::unexpectedShape("qkv");
  // The last dimension holds queries, keys and values of e channels each, so a head's width is a
  // third of a quarter of it.
  const int64_t n = qkv.dim(0), l = qkv.dim(1), e3 = qkv.dim(2), e = e3 / 3, d = e3 / 12;
  std::vector<Array> out;
  if (!projected) {
    if ((d != 16 && d != 32) || qkv.dtype() != Dtype::kFloat16)
      throw SpeechModelError::unexpectedShape("attention operands");
    // After the query rows, key rows and heads come four groups of offset, sequence step, head
    // step and row step, for queries, keys, values and output. All three operands are the same
    // array here, told apart by the offsets 0, e and 2e. A change to the layout of qkv must be
    // repeated in these numbers.
    const Array geo = geometry(
        {l, l, kHeads, 0, l * e3, d, e3, e, l * e3, d, e3, 2 * e, l * e3, d, e3, 0, l * e, d, e});
    // Rounded up, so that a partly filled block is launched too: 750 rows make 8 blocks of 96.
    const int64_t blocks = (l + queryRows(3, 128) - 1) / queryRows(3, 128);
    out = kernels_.attentionKernel()(
        {qkv, qkv, qkv, geo}, {{"D", d}, {"BAND", kBand}, {"ROPE", 1}, {"SLABS", 3}, {"TG", 128}},
        n * kHeads * blocks * 128, 128, {{n, l, e}}, {Dtype::kFloat16});
  } else {
    const Array& p = *projected;
    if (p.ndim() != 3) throw SpeechModelError::unexpectedShape("projection");
    if ((d != 16 && d != 32) || qkv.dtype() != Dtype::kFloat16 || p.dtype() != Dtype::kFloat16)
      throw SpeechModelError::unexpectedShape("attention operands");
    const auto [slabs, threads] = slabsAndThreads(d);
    const int64_t r = p.dim(1), rows = queryRows(slabs, threads);
    // Keys and values now lie in [heads, r, n·2·d]: the next sequence is 2·d further on, the next
    // row n·2·d and the next head r·n·2·d. The keys start at 0 and the values at d within each
    // sequence's columns.
    const Array geo = geometry({l, r, kHeads, 0, l * e3, d, e3, 0, 2 * d, r * n * 2 * d, n * 2 * d,
                                d, 2 * d, r * n * 2 * d, n * 2 * d, 0, l * e, d, e});
    out = kernels_.attentionKernel()(
        {qkv, p, p, geo}, {{"D", d}, {"BAND", 0}, {"ROPE", 0}, {"SLABS", slabs}, {"TG", threads}},
        n * kHeads * ((l + rows - 1) / rows) * threads, threads, {{n, l, e}}, {Dtype::kFloat16});
  }
  if (out.empty()) throw SpeechModelError::unexpectedShape("kernel output");
  return out.front();
}

// Lets the rows above the encoder's highest bin query the encoder's output, while the rows below
// pass through unchanged. Both inputs are laid out along frequency and must hold the same
// sequences in the same order.
Array Network::crossAttentionAbove(const Array& x, const Array& encoded, const std::string& prefix,
                                   const Array& projection, Dispatcher& dispatcher) const {
  if (encoded.ndim() != 3) throw SpeechModelError::unexpectedShape("encoder output");
  if (x.ndim() != 3) throw SpeechModelError::unexpectedShape("decoder rows");
  const int64_t fe = encoded.dim(1), f = x.dim(1), e = x.dim(2), count = x.dim(0);
  // Nothing was appended above the encoder's bins, so there is nothing to fill.
  if (fe >= f) return x;
  const int64_t step = attentionSequences(), rowsAbove = f - fe;
  std::vector<Array> parts;
  for (int64_t s = 0; s < count; s += step) {
    const int64_t n = std::min(s + step, count) - s;
    const Array xc = slice3(x, s, s + n);
    const Array above = ar::slice(xc, {0, fe, 0}, {n, f, e});
    const Array& gain = w(prefix + ".layer_norm_q.weight");
    const Array& bias = w(prefix + ".layer_norm_q.bias");
    const Array normed = ar::layerNorm(above, gain, bias, 0.00001f);
    const Array q = ar::matmul(normed, w(prefix + ".block.q.weight"));
    const Array kv = ar::matmul(slice3(encoded, s, s + n), w(prefix + ".block.kv.weight"));
    // This matrix yields keys and values without queries, so the keys begin at channel 0.
    const Array p = projectKeysAndValues(projection, kv, 0, e);
    if (p.ndim() != 3) throw SpeechModelError::unexpectedShape("projection");
    const int64_t d = e / kHeads;
    if ((d != 16 && d != 32) || e % kHeads || q.dtype() != Dtype::kFloat16 ||
        p.dtype() != Dtype::kFloat16)
      throw SpeechModelError::unexpectedShape("attention operands");
    // The same choice as slabsAndThreads, made by the full width: 64 channels mean a head width of
    // 16.
    const auto [slabs, threads] =
        e == 64 ? std::pair<int64_t, int64_t>{2, 256} : std::pair<int64_t, int64_t>{3, 128};
    const int64_t r = p.dim(1), rows = queryRows(slabs, threads);
    // The queries are an array of their own with e channels per row, so their steps use e where
    // attend uses 3·e. Keys and values are laid out as in attend's projected case.
    const Array geo =
        geometry({rowsAbove, r, kHeads, 0, rowsAbove * e, d, e, 0, 2 * d, r * n * 2 * d, n * 2 * d,
                  d, 2 * d, r * n * 2 * d, n * 2 * d, 0, rowsAbove * e, d, e});
    // For 684 output bins over 161 encoder bins there are 523 rows above, which take 5 blocks of
    // 128 at width 64.
    const std::vector<Array> o = kernels_.attentionKernel()(
        {q, p, p, geo}, {{"D", d}, {"BAND", 0}, {"ROPE", 0}, {"SLABS", slabs}, {"TG", threads}},
        n * kHeads * ((rowsAbove + rows - 1) / rows) * threads, threads, {{n, rowsAbove, e}},
        {Dtype::kFloat16});
    if (o.empty()) throw SpeechModelError::unexpectedShape("kernel output");
    // The residual is the rows above before normalisation. The untouched lower rows are put back
    // in front of them, which keeps the bin order.
    const Array y = ar::addmm(above, o.front(), w(prefix + ".block.aggregate_heads.0.weight"));
    parts.push_back(dispatcher.sync(ar::concatenate({ar::slice(xc, {0, 0, 0}, {n, fe, e}), y}, 1)));
  }
  return parts.size() == 1 ? parts.front() : ar::concatenate(parts, 0);
}

// [B, F, T, C] becomes [B·T, F, C], one sequence of bins per frame. The transpose must precede the
// reshape, or bins of different frames would mix.
Array Network::alongFrequency(const Array& x) {
  if (x.ndim() != 4) throw SpeechModelError::unexpectedShape("spectrum layout");
  return ar::reshape(ar::transpose(x, {0, 2, 1, 3}), {x.dim(0) * x.dim(2), x.dim(1), x.dim(3)});
}

// Undoes alongFrequency. The batch size must be given, because B·T alone does not tell how it
// divides.
Array Network::fromFrequency(const Array& x, int64_t batch) {
  if (x.ndim() != 3) throw SpeechModelError::unexpectedShape("frequency rows");
  return ar::transpose(ar::reshape(x, {batch, x.dim(0) / batch, x.dim(1), x.dim(2)}), {0, 2, 1, 3});
}

// Frames already lie next to the channels, so merging batch and bins needs no transpose.
Array Network::alongTime(const Array& x) {
  if (x.ndim() != 4) throw SpeechModelError::unexpectedShape("spectrum layout");
  return ar::reshape(x, {x.dim(0) * x.dim(1), x.dim(2), x.dim(3)});
}

Array Network::fromTime(const Array& x, int64_t batch) {
  if (x.ndim() != 3) throw SpeechModelError::unexpectedShape("time rows");
  return ar::reshape(x, {batch, x.dim(0) / batch, x.dim(1), x.dim(2)});
}

// Tensors under "frame_wise_block" serve the sequences along the bins, one per frame, and those
// under "freq_wise_block" the sequences along the frames, one per bin. Only the first kind of
// attention uses the projection, which all encoder and decoder blocks share.
Array Network::encoderBlock(const Array& x, int index, Dispatcher& dispatcher) const {
  const std::string p = "encoder.tf_block." + std::to_string(index);
  const Array& projection = w("shared.Ekv1");
  if (x.ndim() != 4) throw SpeechModelError::unexpectedShape("encoder input");
  const int64_t batch = x.dim(0);
  Array a = dispatcher.sync(alongFrequency(x));
  a = dispatcher.sync(convolutionFeedForward(a, p + ".frame_wise_block.block.ffn_1", dispatcher));
  a = dispatcher.sync(selfAttention(a, p + ".frame_wise_block.block.sa", projection, dispatcher));
  a = dispatcher.sync(convolutionFeedForward(a, p + ".frame_wise_block.block.ffn_2", dispatcher));
  Array b = dispatcher.sync(alongTime(fromFrequency(a, batch)));
  b = dispatcher.sync(convolutionFeedForward(b, p + ".freq_wise_block.block.ffn_1", dispatcher));
  b = dispatcher.sync(selfAttention(b, p + ".freq_wise_block.block.sa", std::nullopt, dispatcher));
  b = dispatcher.sync(convolutionFeedForward(b, p + ".freq_wise_block.block.ffn_2", dispatcher));
  return fromTime(b, batch);
}

Array Network::decoderBlock(const Array& y, const Array& encoded, int index,
                            Dispatcher& dispatcher) const {
  const std::string p = "decoder.tf_block." + std::to_string(index);
  const Array& projection = w("shared.Ekv1");
  if (y.ndim() != 4) throw SpeechModelError::unexpectedShape("decoder input");
  const int64_t batch = y.dim(0);
  Array a = dispatcher.sync(alongFrequency(y));
  const Array e = alongFrequency(encoded);
  // Comes before the self-attention, so that the appended rows have taken in encoder content by
  // the time all bins attend to each other. Unlike the encoder, this half has a single
  // feed-forward unit.
  a = dispatcher.sync(
      crossAttentionAbove(a, e, p + ".frame_wise_block.block.ca", projection, dispatcher));
  a = dispatcher.sync(selfAttention(a, p + ".frame_wise_block.block.sa", projection, dispatcher));
  a = dispatcher.sync(convolutionFeedForward(a, p + ".frame_wise_block.block.ffn", dispatcher));
  Array b = dispatcher.sync(alongTime(fromFrequency(a, batch)));
  b = dispatcher.sync(convolutionFeedForward(b, p + ".freq_wise_block.block.ffn_1", dispatcher));
  b = dispatcher.sync(selfAttention(b, p + ".freq_wise_block.block.sa", std::nullopt, dispatcher));
  b = dispatcher.sync(convolutionFeedForward(b, p + ".freq_wise_block.block.ffn_2", dispatcher));
  return fromTime(b, batch);
}

Array Network::operator()(const Array& spectrum, const Array& scale, const Array& positions,
                          int64_t outputBins) const {
  Dispatcher dispatcher;
  if (spectrum.ndim() != 4) throw SpeechModelError::unexpectedShape("spectrum");
  const int64_t batch = spectrum.dim(0), bins = spectrum.dim(1), frames = spectrum.dim(2);
  // The scale is divided out in float32, before the narrowing to float16, and is multiplied back
  // in the last step. Its single bin and channel spread over the whole spectrum.
  Array x = ar::astype(ar::divide(spectrum, scale), Dtype::kFloat16);
  x = ar::add(ar::conv2d(x, w("input_embed.embed.weight"), 1, 1), w("input_embed.embed.bias"));
  x = ar::add(layerNorm(x, "input_embed.layernorm"), positions);
  x = dispatcher.sync(x);
  for (int i = 0; i < 6; ++i) x = dispatcher.sync(encoderBlock(x, i, dispatcher));
  const Array encoded = layerNorm(x, "encoder.layer_norm");
  // Brings the encoder's channels to the 64 of the token rows, which are joined to it below.
  Array u = ar::add(ar::matmul(encoded, w("up.proj.weight")), w("up.proj.bias"));
  if (bins < outputBins) {
    const Array& tokens = w("up.mask_token");
    // Token row 0 belongs to bin 161. With 161 bins in and 684 out, rows 0 to 522 are taken; 800
    // rows reach up to 961 bins.
    const int64_t first = bins - kFirstMasked, last = outputBins - kFirstMasked;
    // Every appended bin needs its own token row.
    if (tokens.ndim() != 4 || first < 0 || last > tokens.dim(1))
      throw SpeechModelError::unexpectedShape("mask tokens");
    Array rows = ar::slice(tokens, {0, first, 0, 0}, {1, last, 1, tokens.dim(3)});
    // A token depends on its bin alone, so the same row is repeated for every frame and batch
    // entry.
    rows = ar::broadcastTo(ar::reshape(rows, {1, last - first, 1, 64}),
                           {batch, last - first, frames, 64});
    u = ar::concatenate({u, rows}, 1);
  }
  Array y = dispatcher.sync(layerNorm(u, "up.layernorm"));
  for (int i = 0; i < 3; ++i) y = dispatcher.sync(decoderBlock(y, encoded, i, dispatcher));
  // Checks for held failures once more and lets go of the last array handed over, before the
  // output heads run.
  dispatcher.drain();
  y = layerNorm(y, "decoder.layer_norm");
  Array mag =
      ar::add(ar::conv2d(y, w("estimator.mag.out.0.weight"), 1, 1), w("estimator.mag.out.0.bias"));
  // log(e^m + 1) keeps the magnitude from going negative; an output of 0 becomes about 0.693.
  mag = ar::logaddexp(ar::astype(mag, Dtype::kFloat32), scalar(0.0f));
  // tanh holds both the real and the imaginary factor between −1 and 1, so neither part of a bin
  // exceeds magnitude times scale.
  const Array phase =
      ar::astype(ar::tanh(ar::add(ar::conv2d(y, w("estimator.phase.out.0.weight"), 1, 1),
                                  w("estimator.phase.out.0.bias"))),
                 Dtype::kFloat32);
  return dispatcher.sync(ar::multiply(ar::multiply(mag, phase), scale));
}

}  // namespace vocalith::tfrestormer
