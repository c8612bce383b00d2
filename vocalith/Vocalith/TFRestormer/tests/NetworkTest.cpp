// The restoration network's layers and forward pass on generated weights files: pass sizes of
// both working sets, the feed-forward unit against a position-domain reference, the
// cross-attention at full band, the mask-token rows appended, missing tensors and shape checks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "platform/arrays/Capture.h"
#include "platform/arrays/Ops.h"
#include "platform/arrays/Safetensors.h"
#include "speech_fixture/PrintSpeechModelError.h"
#include "speech_fixture/RestorerWeights.h"
#include "test_support/TempDir.h"
#include "vocalith/ReportedMLXError.h"
#include "vocalith/SpeechModelError.h"
#include "vocalith/tfrestormer/Network.h"
#include "vocalith/tfrestormer/RestorerLayout.h"

namespace vocalith::tfrestormer {
namespace {

namespace ar = platform::arrays;
using ar::Array;
using ar::Dtype;
using speech_fixture::RestorerWeightsOptions;
using WorkingSet = Network::WorkingSet;

// A weights file on disk and the digest of its tensor layout, as the writer returned it. A file
// with test sizes loads only when that digest is handed to the Network constructor with the path.
struct File {
  std::string path;
  uint64_t layout;
};

// Writing to a name already used in the directory replaces that file, so the loops below build
// their Network right after each write and take the path and digest from the same result.
File weightsFile(const test_support::TempDir& dir, const std::string& name,
                 RestorerWeightsOptions options = {}) {
  const std::string path = (dir / name).string();
  return {path, speech_fixture::writeRestorerWeights(path, options)};
}

// Uniform values rounded to float16 at the end. The seed is fixed per call, so two runs of a test
// see the same input, and different seeds keep the two operands of one call unrelated.
Array randomHalf(const ar::Shape& shape, uint32_t seed, float scale = 1.0f) {
  std::mt19937 rng(seed);
  int64_t n = 1;
  for (int64_t d : shape) n *= d;
  std::vector<float> v(n);
  std::uniform_real_distribution<float> d(-scale, scale);
  for (float& x : v) x = d(rng);
  return ar::astype(Array(shape, std::move(v)), Dtype::kFloat16);
}

// A segment's inputs: a float32 spectrum [1, P, T, 2], a positive scale per frame, positions.
struct Segment {
  Array spectrum, scale, positions;
};

// Scales grow by a quarter per frame (1, 1.25, 1.5 for three frames), so frames differ from each
// other and none is zero. The positions are made for the same number of bins as the spectrum.
Segment segment(int64_t bins, int64_t frames, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(0.0f, 2.0f);
  std::vector<float> s(bins * frames * 2), scale(frames);
  for (float& x : s) x = d(rng);
  for (int64_t t = 0; t < frames; ++t) scale[t] = 1.0f + 0.25f * static_cast<float>(t);
  return {Array({1, bins, frames, 2}, std::move(s)), Array({1, 1, frames, 1}, std::move(scale)),
          Network::frequencyPositions(bins)};
}

// The check stands inside the recording, after the forward pass, so that a failure reported but
// not yet thrown surfaces here and not as odd values in the caller's comparison.
Array run(const Network& network, const Segment& s, int64_t outputBins) {
  return ReportedMLXError::recording([&] {
    Array y = network(s.spectrum, s.scale, s.positions, outputBins);
    ReportedMLXError::check();
    return y;
  });
}

// The weights file is written once for the suite and shared. Tests that need altered weights write
// their own file into their own directory, so the shared one stays as first written whatever the
// test order.
class NetworkLayers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test_support::TempDir("tfrestormer");
    file_ = new File(weightsFile(*dir_, "test.safetensors"));
  }
  static void TearDownTestSuite() {
    delete file_;
    delete dir_;
  }
  // Builds a new Network per call. The digest argument is required: without it the constructor
  // compares against the full-size layout and throws on this smaller file.
  static Network network(WorkingSet set = WorkingSet::roomy) {
    return Network(file_->path, set, file_->layout);
  }
  static test_support::TempDir* dir_;
  static File* file_;
};
test_support::TempDir* NetworkLayers::dir_ = nullptr;
File* NetworkLayers::file_ = nullptr;

// Tensor name prefixes. The layer methods take one and append suffixes such as ".net1.weight" to
// find their tensors, so these must match the names in the weights file exactly.
constexpr const char* kDecoderFeedForward = "decoder.tf_block.0.frame_wise_block.block.ffn";
constexpr const char* kDecoderAttention = "decoder.tf_block.0.frame_wise_block.block.sa";
constexpr const char* kCrossAttention = "decoder.tf_block.0.frame_wise_block.block.ca";

// A pass takes as many whole sequences as fit a budget of positions: the budget divided by the
// sequence length, rounded down, but at least one. With 54 sequences of 750 that is 53 and then 1.
// With length 50000 the division gives 0, so two sequences take two passes. The cases sit on both
// sides of the boundary.
TEST_F(NetworkLayers, FeedForwardRunsInPassesOfTheWorkingSetsBudget) {
  struct Case {
    WorkingSet set;
    // A layer that fits one pass never calls sync. Once split, it syncs once per pass, so two
    // passes give 2. The last field is the number of sequences in the final pass and is not
    // checked when there are no syncs.
    int64_t sequences, length, syncs, lastPass;
  };
  const Case cases[] = {
      {WorkingSet::roomy, 41, 961, 0, 0},  // 40000 div 961 = 41: one pass, nothing handed over
      {WorkingSet::roomy, 42, 961, 2, 1},  // passes of 41 and 1
      {WorkingSet::roomy, 53, 750, 0, 0},  // 40000 div 750 = 53
      {WorkingSet::roomy, 54, 750, 2, 1},
      {WorkingSet::tight, 21, 961, 2, 1},   // 20000 div 961 = 20
      {WorkingSet::roomy, 2, 50000, 2, 1},  // longer than the budget: one sequence a pass
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sequences) + " sequences of " + std::to_string(c.length));
    const Network net = network(c.set);
    const Array x = randomHalf({c.sequences, c.length, 64}, 7, 0.5f);
    // A new dispatcher for each case, since its sync count runs on from call to call.
    Dispatcher dispatcher;
    const Array y = ReportedMLXError::recording([&] {
      Array out = net.convolutionFeedForward(x, kDecoderFeedForward, dispatcher);
      ReportedMLXError::check();
      return out;
    });
    EXPECT_EQ(y.shape(), x.shape());
    EXPECT_EQ(dispatcher.syncs(), c.syncs);
    // After a split run the dispatcher still holds the array of the latest sync, which is the
    // final pass. Its first dimension shows how the sequences were divided.
    if (c.syncs) {
      ASSERT_TRUE(dispatcher.pending().has_value());
      EXPECT_EQ(dispatcher.pending()->dim(0), c.lastPass);
    }
    // Passes change nothing: the last sequence is what one pass over it alone gives.
    Dispatcher alone;
    // In the split cases the last sequence falls in the second pass, so a wrong slice offset or
    // joining order shows up here. The comparison has a tolerance because half-precision results
    // need not agree bit for bit between batch sizes.
    const Array last = ar::slice(x, {c.sequences - 1, 0, 0}, {c.sequences, c.length, 64});
    const Array single = net.convolutionFeedForward(last, kDecoderFeedForward, alone);
    const Array joinedLast = ar::slice(y, {c.sequences - 1, 0, 0}, {c.sequences, c.length, 64});
    const std::vector<float> a = single.values(), b = joinedLast.values();
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 0.01) << i;
  }
}

// The reference, in double precision: normalise x over its channels, convolve to 2h channels,
// multiply the SiLU of the first h by the last h, convolve back to the input width, then add half
// of that to x.
TEST_F(NetworkLayers, FeedForwardIsHalfAGatedConvolutionPairAddedToItsInput) {
  const Network net = network();
  // Read straight from the file, because the network's own map holds the convolution weights
  // rearranged. The loops below index them as output channel, then kernel tap, then input channel.
  const auto raw = ar::loadSafetensors(file_->path);
  ASSERT_TRUE(raw);
  auto tensor = [&](const std::string& suffix) {
    return raw->at(std::string(kDecoderFeedForward) + suffix).values();
  };
  const std::vector<float> g = tensor(".layernorm.weight"), b = tensor(".layernorm.bias");
  const std::vector<float> w1 = tensor(".net1.weight"), b1 = tensor(".net1.bias");
  const std::vector<float> w2 = tensor(".net2.weight"), b2 = tensor(".net2.bias");
  // The first bias has one entry per output channel, gates and values together, so half its size
  // is h. Thirteen positions cover both window edges and full windows in between, and two
  // sequences show that no window reaches into its neighbour.
  const int64_t e = 64, h = static_cast<int64_t>(b1.size()) / 2, n = 2, l = 13;
  const Array x = randomHalf({n, l, e}, 11, 2.0f);
  Dispatcher dispatcher;
  const std::vector<float> got =
      net.convolutionFeedForward(x, kDecoderFeedForward, dispatcher).values();
  const std::vector<float> xv = x.values();
  std::vector<double> normed(n * l * e);
  for (int64_t r = 0; r < n * l; ++r) {
    double mean = 0, sq = 0;
    for (int64_t c = 0; c < e; ++c) mean += xv[r * e + c];
    mean /= e;
    for (int64_t c = 0; c < e; ++c) sq += (xv[r * e + c] - mean) * (xv[r * e + c] - mean);
    // The variance divides by the channel count, not by one less, and the small constant is added
    // inside the root. A row of equal channels therefore gives zeros and then just the bias.
    const double inv = 1 / std::sqrt(sq / e + 0.00001);
    for (int64_t c = 0; c < e; ++c) normed[r * e + c] = (xv[r * e + c] - mean) * inv * g[c] + b[c];
  }
  // One output channel at one position: a width 7 window centred on j, with the kernel not
  // flipped. The bias is left to the caller.
  auto correlate = [&](const std::vector<double>& in, int64_t cin, const std::vector<float>& w,
                       int64_t cout, int64_t seq, int64_t j, int64_t o) {
    double s = 0;
    for (int64_t k = 0; k < 7; ++k) {
      // Positions outside the sequence count as zero, which keeps the output length equal to the
      // input's. At j = 1 the first two taps fall on -2 and -1 and are skipped, leaving positions
      // 0 to 4.
      const int64_t pos = j - 3 + k;
      if (pos < 0 || pos >= l) continue;
      for (int64_t c = 0; c < cin; ++c)
        s += w[(o * 7 + k) * cin + c] * in[(seq * l + pos) * cin + c];
    }
    (void)cout;
    return s;
  };
  std::vector<double> hidden(n * l * h);
  for (int64_t s = 0; s < n; ++s)
    for (int64_t j = 0; j < l; ++j)
      for (int64_t i = 0; i < h; ++i) {
        // The first h channels are the gate and the next h the values. Swapping them changes the
        // result, since SiLU is applied to the gate alone.
        const double a = correlate(normed, e, w1, 2 * h, s, j, i) + b1[i];
        const double v = correlate(normed, e, w1, 2 * h, s, j, h + i) + b1[h + i];
        hidden[(s * l + j) * h + i] = a / (1 + std::exp(-a)) * v;
      }
  for (int64_t s = 0; s < n; ++s)
    for (int64_t j = 0; j < l; ++j)
      for (int64_t o = 0; o < e; ++o) {
        const size_t at = (s * l + j) * e + o;
        const double want = xv[at] + 0.5 * (correlate(hidden, h, w2, e, s, j, o) + b2[o]);
        // The tolerance grows with the expected value, as float16 rounding does: 0.02 near zero,
        // 0.06 at a magnitude of 2.
        ASSERT_NEAR(got[at], want, 0.02 * (1 + std::abs(want))) << at;
      }
}

// With a projection the limit counts sequences, whatever their length: 100 fit one pass without a
// sync, while 101 run as 100 and 1 with two syncs.
TEST_F(NetworkLayers, ProjectedSelfAttentionRunsInPassesOfOneHundredSequences) {
  const Network net = network();
  const Array& projection = net.weights().tensors().at("shared.Ekv1");
  for (const auto& [sequences, syncs] : {std::pair<int64_t, int64_t>{100, 0}, {101, 2}}) {
    SCOPED_TRACE(sequences);
    const Array x = randomHalf({sequences, 20, 64}, 3);
    Dispatcher dispatcher;
    const Array y = net.selfAttention(x, kDecoderAttention, projection, dispatcher);
    EXPECT_EQ(y.shape(), x.shape());
    EXPECT_EQ(dispatcher.syncs(), syncs);
    if (syncs) {
      // The held array is the second pass, which carries the one sequence left over.
      EXPECT_EQ(dispatcher.pending()->shape(), (ar::Shape{1, 20, 64}));
    }
  }
}

// The first half uses a file without the layer's query and key-value weights, so touching either
// would throw. The second half uses the complete file and a narrower encoded band.
TEST_F(NetworkLayers, CrossAttentionRebuildsOnlyTheBinsAboveTheEncodedBand) {
  test_support::TempDir dir;
  RestorerWeightsOptions withoutCross;
  withoutCross.leaveOut = {std::string(kCrossAttention) + ".block.q.weight",
                           std::string(kCrossAttention) + ".block.kv.weight"};
  const File file = weightsFile(dir, "without-cross.safetensors", withoutCross);
  const Network without(file.path, WorkingSet::roomy, file.layout);
  // A reference into the weights of this network, also used with the other one further down, so
  // this network has to outlive both calls.
  const Array& projection = without.weights().tensors().at("shared.Ekv1");
  const Array x = randomHalf({3, 961, 64}, 5), encoded = randomHalf({3, 961, 128}, 6);
  // Full band: the input comes back as it was, and no tensor of the layer is read.
  Dispatcher dispatcher;
  const Array same =
      without.crossAttentionAbove(x, encoded, kCrossAttention, projection, dispatcher);
  // Equal data pointers show that the input's own buffer comes back, which is stronger than equal
  // values.
  EXPECT_EQ(same.data(), x.data());
  EXPECT_EQ(dispatcher.syncs(), 0);

  const Network net = network();
  // The encoder's output now covers bins 0 to 160, leaving 961 - 161 = 800 bins to rebuild.
  const Array band = ar::slice(encoded, {0, 0, 0}, {3, 161, 128});
  const Array y = net.crossAttentionAbove(x, band, kCrossAttention, projection, dispatcher);
  ASSERT_EQ(y.shape(), x.shape());
  EXPECT_EQ(dispatcher.syncs(), 1);  // always in passes, even when one covers all
  const std::vector<float> xv = x.values(), yv = y.values();
  for (int64_t s = 0; s < 3; ++s)
    for (int64_t f = 0; f < 961; ++f) {
      const size_t at = (s * 961 + f) * 64;
      // Compares the 64 channels of one bin exactly. Bins below 161 must match bit for bit, and
      // from 161 on at least one channel must differ.
      const bool kept = std::equal(xv.begin() + at, xv.begin() + at + 64, yv.begin() + at);
      ASSERT_EQ(kept, f < 161) << "sequence " << s << " bin " << f;
    }
}

// Mask-token row r belongs to bin 161 + r, whatever the input's width. From 161 to 684 bins the
// rows are 0 to 522. From 330 bins they start at 330 - 161 = 169 and end at 684 - 161 - 1 = 522.
TEST_F(NetworkLayers, ForwardPassAppendsTheMaskTokenRowsOfTheMissingBins) {
  struct Case {
    int64_t bins, out;
    // Rows just outside the used range and at the ends of the table, which must have no effect,
    // and the two rows at the edges of the range, which must have one. Together they pin the range
    // from both sides.
    std::vector<int64_t> unused, firstAndLast;
  };
  const Case cases[] = {
      {161, 684, {523, 799}, {0, 522}},
      {330, 684, {0, 168, 523, 799}, {169, 522}},
  };
  test_support::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bins) + " to " + std::to_string(c.out));
    const Segment s = segment(c.bins, 3, 21);
    const Array base = run(network(), s, c.out);
    ASSERT_EQ(base.shape(), (ar::Shape{1, c.out, 3, 2}));
    EXPECT_EQ(base.dtype(), Dtype::kFloat32);
    EXPECT_TRUE(ar::allFinite(base));
    // Runs the same segment on a file that differs from the shared one in the given mask-token
    // rows, so a difference from the base output comes from those rows.
    auto changed = [&](std::vector<int64_t> rows) {
      RestorerWeightsOptions options;
      options.changedMaskRows = std::move(rows);
      const File f = weightsFile(dir, "changed.safetensors", options);
      return run(Network(f.path, WorkingSet::roomy, f.layout), s, c.out).values();
    };
    // Exact equality is meant here: a row outside the range must not enter the computation at all.
    // It also relies on two runs over the same input giving identical values.
    EXPECT_EQ(changed(c.unused), base.values());
    for (int64_t row : c.firstAndLast) EXPECT_NE(changed({row}), base.values()) << "row " << row;
  }
}

// With 961 bins in and out, nothing is appended and no bin lies above the encoded band. The file
// lacks the mask token and the query weights of the three decoder cross-attentions, so reading one
// of them would throw. One frame makes the sequences along time one element long.
TEST_F(NetworkLayers, FullBandAndSingleFramesRunThrough) {
  test_support::TempDir dir;
  RestorerWeightsOptions options;
  options.leaveOut = {"up.mask_token"};  // needed only when bins are appended
  for (int i = 0; i < 3; ++i)
    options.leaveOut.push_back("decoder.tf_block." + std::to_string(i) +
                               ".frame_wise_block.block.ca.block.q.weight");
  const File file = weightsFile(dir, "full-band.safetensors", options);
  const Network net(file.path, WorkingSet::tight, file.layout);
  const Array y = run(net, segment(961, 1, 4), 961);
  EXPECT_EQ(y.shape(), (ar::Shape{1, 961, 1, 2}));
  EXPECT_TRUE(ar::allFinite(y));
}

// Names from each stage of the forward pass, from the shared projection to the estimator. Going
// from 161 to 200 bins matters: it appends 39 mask-token rows and makes the cross-attention run,
// without which those tensors would not be read.
TEST_F(NetworkLayers, AMissingTensorIsNamedWhenTheForwardPassNeedsIt) {
  const std::string names[] = {
      "shared.Ekv1",
      "input_embed.layernorm.bias",
      "encoder.tf_block.3.freq_wise_block.block.sa.block.aggregate_heads.0.weight",
      "encoder.tf_block.5.frame_wise_block.block.ffn_2.net1.bias",
      "up.mask_token",
      "decoder.tf_block.1.frame_wise_block.block.ca.layer_norm_q.weight",
      "decoder.tf_block.2.freq_wise_block.block.ffn_2.net2.bias",
      "estimator.phase.out.0.bias",
  };
  test_support::TempDir dir;
  const Segment s = segment(161, 2, 9);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    RestorerWeightsOptions options;
    options.leaveOut = {name};
    const File file = weightsFile(dir, "missing.safetensors", options);
    // Built outside the try block: loading must accept the incomplete file, and the error has to
    // come from the forward pass.
    const Network net(file.path, WorkingSet::roomy, file.layout);
    try {
      run(net, s, 200);
      ADD_FAILURE() << "no failure";
    } catch (const SpeechModelError& error) {
      EXPECT_EQ(error, SpeechModelError::missingWeight(name));
    }
  }
}

TEST_F(NetworkLayers, LoadingRefusesOtherLayoutsAndQueryMatricesOfOtherRanks) {
  test_support::TempDir dir;
  // Without a digest argument the constructor expects the full-size layout. The error then carries
  // the path and the digest that was found.
  EXPECT_THROW(Network(file_->path, WorkingSet::roomy), SpeechModelError);  // test sizes
  try {
    Network(file_->path, WorkingSet::roomy);
  } catch (const SpeechModelError& error) {
    EXPECT_EQ(error, SpeechModelError::otherWeights(file_->path, file_->layout));
  }
  for (const std::string name : {"encoder.tf_block.0.frame_wise_block.block.sa.block.qkv.weight",
                                 "decoder.tf_block.2.frame_wise_block.block.ca.block.q.weight"}) {
    RestorerWeightsOptions options;
    // The digest passed below is that of the file with the reshaped tensor, so the layout
    // comparison succeeds and the separate check of the query matrix is what throws.
    options.reshaped = name;
    const File file = weightsFile(dir, "flat.safetensors", options);
    try {
      Network(file.path, WorkingSet::roomy, file.layout);
      ADD_FAILURE() << "no failure for " << name;
    } catch (const SpeechModelError& error) {
      EXPECT_EQ(error, SpeechModelError::unexpectedShape(name));
    }
  }
}

// The first field of a case is both its trace label and the exact text expected in the error, so
// rewording a message in the network means changing it here.
TEST_F(NetworkLayers, EveryLayerShapeCheckHasItsMessage) {
  const Network net = network();
  const Array& projection = net.weights().tensors().at("shared.Ekv1");
  // Operands of rank 2, 3 and 4. Most cases hand a method the wrong one of these, so the check
  // must fire before the values are used.
  const Array flat = randomHalf({20, 64}, 1), rows = randomHalf({2, 20, 64}, 2);
  const Array cube = randomHalf({1, 2, 20, 64}, 3);
  Dispatcher d;
  struct Case {
    const char* what;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"spectrum",
       [&] {
         net(rows, ar::ones({1, 1, 20, 1}), Network::frequencyPositions(2), 2);
       }},
      {"spectrum layout", [&] { Network::alongFrequency(rows); }},
      {"spectrum layout", [&] { Network::alongTime(rows); }},
      {"frequency rows", [&] { Network::fromFrequency(cube, 1); }},
      {"time rows", [&] { Network::fromTime(cube, 1); }},
      {"encoder input", [&] { net.encoderBlock(rows, 0, d); }},
      {"decoder input", [&] { net.decoderBlock(rows, cube, 0, d); }},
      {"feed-forward input", [&] { net.convolutionFeedForward(flat, kDecoderFeedForward, d); }},
      {"passes", [&] { net.selfAttention(flat, kDecoderAttention, projection, d); }},
      {"attention input", [&] { net.selfAttention(flat, kDecoderAttention, std::nullopt, d); }},
      {"keys and values", [&] { net.projectKeysAndValues(projection, flat, 64, 64); }},
      {"qkv", [&] { net.attend(flat, std::nullopt); }},
      {"attention operands",
       [&] {
         // Right rank and type, but 144 channels where the valid operand in the later cases has
         // 192.
         net.attend(randomHalf({2, 20, 144}, 4), std::nullopt);
       }},
      {"attention operands",
       [&] {
         // Right shape, wrong element type: the attention takes float16 operands.
         net.attend(ar::astype(randomHalf({2, 20, 192}, 4), Dtype::kFloat32), std::nullopt);
       }},
      {"projection",
       [&] {
         // The first operand is valid here, so the check reached is the one on the projection's
         // rank. A projection of rank 3 with the wrong element type, as in the next case, falls
         // under the operands message instead.
         net.attend(randomHalf({2, 20, 192}, 4), flat);
       }},
      {"attention operands",
       [&] {
         net.attend(randomHalf({2, 20, 192}, 4), ar::astype(rows, Dtype::kFloat32));
       }},
      {"encoder output",
       [&] { net.crossAttentionAbove(rows, flat, kCrossAttention, projection, d); }},
      {"decoder rows",
       [&] { net.crossAttentionAbove(flat, rows, kCrossAttention, projection, d); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      ReportedMLXError::recording(c.call);
      ADD_FAILURE() << "no failure";
    } catch (const SpeechModelError& error) {
      EXPECT_EQ(error, SpeechModelError::unexpectedShape(c.what));
    }
  }
  // An attention launch that answers no output.
  ar::CustomKernel::failLaunchesForTesting(true);
  // These operands pass the checks above, so the error can only come from the launch, and it is
  // reported as a shape error too.
  try {
    net.attend(randomHalf({2, 20, 192}, 4), std::nullopt);
    ADD_FAILURE() << "no failure";
  } catch (const SpeechModelError& error) {
    EXPECT_EQ(error, SpeechModelError::unexpectedShape("kernel output"));
  }
  // The switch is static and outlasts this test. Left on, it would make kernel launches fail in
  // tests that run later in the same process.
  ar::CustomKernel::failLaunchesForTesting(false);
}

// Follows one dispatcher through two failures. A failure is thrown once, by the next sync or
// drain, and that call leaves the pending array and the count as they were, so the caller can call
// again.
TEST(DispatcherTest, AHeldFailureFailsTheNextSyncAndKeepsThePendingArray) {
  ReportedMLXError::recording([] {
    Dispatcher dispatcher;
    const Array first = ar::ones({2}), second = ar::zeros({3});
    EXPECT_EQ(dispatcher.sync(first).data(), first.data());
    ar::reportFailure("[matmul] the first failure");
    // Only the first failure is held until it is thrown. This later one is dropped and must not
    // replace the message.
    ar::reportFailure("[matmul] a later one");
    try {
      dispatcher.sync(second);
      ADD_FAILURE() << "no failure";
    } catch (const SpeechModelError& error) {
      EXPECT_EQ(error, SpeechModelError::mlx("[matmul] the first failure"));
    }
    ASSERT_TRUE(dispatcher.pending().has_value());
    EXPECT_EQ(dispatcher.pending()->data(), first.data());
    EXPECT_EQ(dispatcher.syncs(), 1);
    EXPECT_EQ(dispatcher.sync(second).data(), second.data());  // the slot is empty again
    ar::reportFailure("[eval] at the drain");
    EXPECT_THROW(dispatcher.drain(), SpeechModelError);
    EXPECT_TRUE(dispatcher.pending().has_value());
    // The failed drain used up the held failure, so the same call now succeeds and empties the
    // dispatcher.
    dispatcher.drain();
    EXPECT_FALSE(dispatcher.pending().has_value());
  });
}

// Ties the described layout to the digest constant: a changed name, shape or type in the
// description must come with a new constant, or full-size files are refused at loading.
TEST(RestorerLayoutTest, TheProgramsDigestIsTheFullSizeLayout) {
  ar::NamedArrays described;
  // The digest needs names, shapes and types but no values, so no weights are generated. A name
  // described twice would be dropped by emplace and show up in the count, which adds up to 303.
  for (const TensorLayout& t : restorerLayout(RestorerSizes::full()))
    described.emplace(t.name, Array::poisoned(t.shape, t.dtype));
  EXPECT_EQ(described.size(), 4u + 6u * 32u + 2u + 5u + 3u * 31u + 2u + 4u + 1u);
  EXPECT_EQ(Weights::layout(described), Network::kLayout);
  EXPECT_EQ(described.at("decoder.tf_block.2.frame_wise_block.block.ca.block.kv.weight").shape(),
            (ar::Shape{128, 128}));
  // The 800 rows are the bins from 161 up to the full 961.
  EXPECT_EQ(described.at("up.mask_token").shape(), (ar::Shape{1, 800, 1, 64}));
}

TEST(NetworkStatics, FrequencyPositionsAndTheFullSizeFile) {
  // Position 0 separates the halves: the first 64 columns are sines, all 0, and the last 64 are
  // cosines, all 1.
  const std::vector<float> one = Network::frequencyPositions(1).values();
  ASSERT_EQ(one.size(), 128u);
  for (int j = 0; j < 128; ++j) EXPECT_EQ(one[j], j < 64 ? 0.0f : 1.0f) << j;
  const Array three = Network::frequencyPositions(3);
  EXPECT_EQ(three.shape(), (ar::Shape{3, 1, 128}));
  EXPECT_EQ(three.dtype(), Dtype::kFloat16);
  // Position 2, column 1. The rate falls geometrically from 1 to 1/10000 over 64 columns, so
  // column j has 10000 to the power -j/63, and exp(-0.14619587) is that for j = 1. The next check
  // takes the last cosine, where the rate is 1/10000.
  EXPECT_NEAR(three.values()[2 * 128 + 1], std::sin(2 * std::exp(-0.14619587)), 1e-3);
  EXPECT_NEAR(three.values()[2 * 128 + 64 + 63], std::cos(2 * std::pow(10000.0, -1.0)), 1e-3);

  // The generated full-size file has the layout the program expects and loads.
  test_support::TempDir dir;
  RestorerWeightsOptions options;
  options.sizes = RestorerSizes::full();
  const File file = weightsFile(dir, "tf-restormer.safetensors", options);
  EXPECT_EQ(file.layout, Network::kLayout);
  // No digest is passed, so this takes the default path that refuses the test-size file.
  const Network net(file.path, WorkingSet::roomy);
  EXPECT_EQ(net.weights().tensors().at("shared.Ekv1").shape(), (ar::Shape{4, 64, 961}));
  EXPECT_EQ(net.weights()
                .tensors()
                .at("encoder.tf_block.0.frame_wise_block.block.ffn_1.net1.weight")
                .shape(),
            (ar::Shape{12, 128, 256}));
}

}  // namespace
}  // namespace vocalith::tfrestormer
