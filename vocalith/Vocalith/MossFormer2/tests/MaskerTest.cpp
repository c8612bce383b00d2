// The mask network on generated weights files: against a float64 numpy reference, the identity
// head, missing tensors, shapes, the load rule and the program's layout digest.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>

#include "platform/arrays/Capture.h"
#include "platform/arrays/Ops.h"
#include "speech_fixture/MaskerWeights.h"
#include "test_support/TempDir.h"
#include "vocalith/ReportedMLXError.h"
#include "vocalith/SpeechModelError.h"
#include "vocalith/mossformer2/Masker.h"
#include "vocalith/mossformer2/MaskerLayout.h"

namespace vocalith::mossformer2 {
namespace {

namespace ar = platform::arrays;
using ar::Array;
using speech_fixture::MaskerContent;
using speech_fixture::MaskerWeightsOptions;

// A generated weights file with the digest of its own layout. Loading needs both, since the
// program's built-in digest does not match these files.
struct File {
  std::string path;
  uint64_t layout;
};

File weightsFile(const test_support::TempDir& dir, const std::string& name,
                 MaskerWeightsOptions options = {}) {
  const std::string path = (dir / name).string();
  return {path, speech_fixture::writeMaskerWeights(path, options)};
}

// Values are spread around -5 with a deviation of 3, and a fixed seed makes a run repeatable.
Array randomFeatures(int64_t b, int64_t t, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> d(0.0f, 3.0f);
  std::vector<float> v(b * t * 180);
  for (float& x : v) x = d(rng) - 5.0f;
  return Array({b, t, 180}, std::move(v));
}

TEST(MaskerLayout, TheProgramsDigestIsTheFullSizeLayout) {
  ar::NamedArrays described;
  // The arrays carry a name, shape and type but no real values, which is enough because the digest
  // depends on the layout alone.
  for (const TensorLayout& t : maskerLayout(MaskerSizes::full()))
    described.emplace(t.name, Array::poisoned(t.shape, t.dtype));
  // 18 tensors lie outside the layers and each of the 24 layers has 37, so 906 in all. A name
  // produced twice would be kept once and lower the count.
  EXPECT_EQ(described.size(), 18u + 24u * 37u);
  EXPECT_EQ(Weights::layout(described), Masker::kLayout);
  // These two shapes pin the order of the dimensions: input before output for a linear map, kernel
  // length before channels for the memory convolution.
  EXPECT_EQ(described.at("mdl.intra_mdl.mossformerM.layers.0.to_hidden.mdl.1.weight").shape(),
            (ar::Shape{512, 2048}));
  EXPECT_EQ(described.at("mdl.intra_mdl.mossformerM.fsmn.23.gated_fsmn.fsmn.conv1.weight").shape(),
            (ar::Shape{39, 256}));
}

TEST(Masker, MatchesAFloat64ReferenceWithGroupsAndSingleFrames) {
  test_support::TempDir dir;
  const File file = weightsFile(dir, "random.safetensors");
  ar::CaptureScope scope;
  const Masker masker(file.path, file.layout);
  struct Case {
    int64_t batch, frames;
  };
  // The cases vary both batch and length, down to a single frame. The first one compares 2 * 300 *
  // 961 = 576600 gains.
  for (const Case c : {Case{2, 300}, Case{1, 1}, Case{1, 256}}) {
    const Array features = randomFeatures(c.batch, c.frames, 7);
    const Array mask = masker(features);
    ASSERT_EQ(mask.shape(), (ar::Shape{c.batch, c.frames, 961}));
    // The mask comes out as float32 although most of the weights are float16.
    EXPECT_EQ(mask.dtype(), ar::Dtype::kFloat32);
    const std::vector<float> got = floats(mask);
    const std::string in = (dir / "features.f32").string(), out = (dir / "mask.f64").string();
    const std::vector<float> fv = features.values();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the script below opens it.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(fv.data()), fv.size() * sizeof(float));
    const std::string script = std::string(MASKER_REFERENCE);
    // The reference runs as a separate process on the same weights and features and writes float64
    // gains. A non-zero exit status ends the test here, before its output is read.
    ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + file.path + " " + in + " " +
                           std::to_string(c.batch) + " " + std::to_string(c.frames) + " " + out)
                              .c_str()),
              0);
    std::vector<double> want(got.size());
    std::ifstream(out, std::ios::binary)
        .read(reinterpret_cast<char*>(want.data()), want.size() * sizeof(double));
    // The comparison is a relative one over the whole mask: the root of the summed squared error
    // over the summed squared reference. Single gains near zero therefore cannot dominate it.
    double err = 0, norm = 0;
    int64_t positive = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_GE(got[i], 0.0f);
      err += (got[i] - want[i]) * (got[i] - want[i]);
      norm += want[i] * want[i];
      positive += want[i] > 0;
    }
    // More than a tenth of the reference gains must be positive. Without this, a mask of almost
    // nothing but zeros could agree and prove little.
    EXPECT_GT(positive, static_cast<int64_t>(got.size() / 10)) << "the head should not be dead";
    // Activations are float16: the answer carries their rounding (about 0.2 %), while a wrong
    // term (a shift, a pairing, a group) moves it by tens of percent.
    EXPECT_LT(std::sqrt(err / norm), 0.01) << c.batch << "x" << c.frames;
  }
  // Array failures are held rather than thrown, so the scope is asked at the end whether one
  // occurred on the way.
  EXPECT_FALSE(scope.holdsFailure());
}

TEST(Masker, IdentityHeadGivesGainsOfExactlyOne) {
  test_support::TempDir dir;
  MaskerWeightsOptions options;
  options.content = MaskerContent::kIdentity;
  const File file = weightsFile(dir, "identity.safetensors", options);
  ar::CaptureScope scope;
  const std::vector<float> mask = floats(Masker(file.path, file.layout)(randomFeatures(2, 40, 3)));
  // The comparison is exact: with these weights the random input must have no influence on the
  // gains, not even by rounding.
  for (float v : mask) ASSERT_EQ(v, 1.0f);
}

// The layout digest covers names, shapes and types but no values, so such a file loads. The bad
// values show up in the mask, which is where MossFormer2::enhance looks for them.
TEST(Masker, NonFiniteWeightsGiveANonFiniteMask) {
  test_support::TempDir dir;
  for (MaskerContent content : {MaskerContent::kNaN, MaskerContent::kInfinity}) {
    MaskerWeightsOptions options;
    options.content = content;
    const File file = weightsFile(dir, "bad.safetensors", options);
    ar::CaptureScope scope;
    EXPECT_FALSE(ar::allFinite(Masker(file.path, file.layout)(randomFeatures(1, 20, 4))));
  }
}

TEST(Masker, MissingTensorsAreNamedInLookupOrder) {
  test_support::TempDir dir;
  struct Case {
    std::vector<std::string> leftOut;
    std::string named;
  };
  // With two tensors left out, the error names the one looked up first. That is the bias before
  // the weight in the second case, and the input norm before the decoder in the third, whatever
  // the order in leftOut.
  const std::vector<Case> cases = {
      {{"mdl.intra_mdl.mossformerM.fsmn.23.conv2.bias"},
       "mdl.intra_mdl.mossformerM.fsmn.23.conv2.bias"},
      {{"mdl.intra_mdl.mossformerM.fsmn.4.conv1.0.weight",
        "mdl.intra_mdl.mossformerM.fsmn.4.conv1.0.bias"},
       "mdl.intra_mdl.mossformerM.fsmn.4.conv1.0.bias"},
      {{"conv1_decoder.weight", "norm.bias"}, "norm.bias"},
  };
  for (const Case& c : cases) {
    MaskerWeightsOptions options;
    options.leaveOut = c.leftOut;
    const File file = weightsFile(dir, "missing.safetensors", options);
    ar::CaptureScope scope;
    // Construction stands outside the try block because it must succeed: the file is loaded under
    // its own digest, and a missing tensor is reported when the network first looks it up.
    const Masker masker(file.path, file.layout);
    try {
      masker(randomFeatures(1, 8, 5));
      ADD_FAILURE() << c.named;
    } catch (const SpeechModelError& e) {
      EXPECT_EQ(e, SpeechModelError::missingWeight(c.named));
      EXPECT_EQ(e.rendered(), "missingWeight(\"" + c.named + "\")");
    }
  }
}

TEST(Masker, ShapesAndLoadingFailures) {
  test_support::TempDir dir;
  const File file = weightsFile(dir, "random.safetensors");
  ar::CaptureScope scope;
  const Masker masker(file.path, file.layout);
  // The inner catch checks which error it was and rethrows it, so the outer macro still fails the
  // test if nothing is thrown.
  EXPECT_THROW(
      {
        try {
          // The 720 values are four frames of 180 without the batch dimension, so the rank is
          // wrong while the width is right.
          masker(Array({4, 180}, std::vector<float>(720, 0.0f)));
        } catch (const SpeechModelError& e) {
          EXPECT_EQ(e, SpeechModelError::unexpectedShape("features"));
          throw;
        }
      },
      SpeechModelError);
  // The program's own digest refuses test-size files, reporting the digest found.
  try {
    // No digest is passed, so the default one applies and the generated file is refused.
    Masker{file.path};
    ADD_FAILURE();
  } catch (const SpeechModelError& e) {
    EXPECT_EQ(e, SpeechModelError::otherWeights(file.path, file.layout));
  }
  EXPECT_THROW(Masker("https://example.com/w.safetensors", file.layout), SpeechModelError);
  // Changed types and shapes change the digest.
  MaskerWeightsOptions wide, f32;
  // One file changes a shape and the other a type. Each must alter the digest by itself, or a file
  // of the wrong kind could load under the expected one.
  wide.widened = "mdl.intra_mdl.mossformerM.layers.3.to_qk.mdl.1.weight";
  f32.asFloat32 = "norm.weight";
  const File wideFile = weightsFile(dir, "wide.safetensors", wide);
  const File f32File = weightsFile(dir, "f32.safetensors", f32);
  EXPECT_NE(wideFile.layout, file.layout);
  EXPECT_NE(f32File.layout, file.layout);
  EXPECT_THROW(Masker(wideFile.path, file.layout), SpeechModelError);
  // Loaded under its own digest, a tensor that does not fit the others is the library's failure,
  // held until the check.
  const Masker misfit(wideFile.path, wideFile.layout);
  const Array mask = misfit(randomFeatures(1, 8, 6));
  // The call returns normally with a poisoned array; the failure becomes an exception only at the
  // check below.
  EXPECT_TRUE(mask.isPoisoned());
  try {
    ReportedMLXError::check();
    ADD_FAILURE();
  } catch (const SpeechModelError& e) {
    EXPECT_EQ(e.kind(), SpeechModelError::Case::mlx);
  }
}

// Loading is more than reading: some float16 tensors are widened to float32 and the rotary
// frequencies are replaced by their inverses.
TEST(Masker, LoadRuleSetsTypesAndInvertsTheRotaryFrequencies) {
  test_support::TempDir dir;
  const File file = weightsFile(dir, "random.safetensors");
  ar::CaptureScope scope;
  const Masker masker(file.path, file.layout);
  const auto& t = masker.weights().tensors();
  for (const auto& [name, array] : t) {
    // The first pattern covers the memory block's linear, project and conv1 tensors, while to_u
    // and to_v beside it do not match and stay float16.
    const bool wide = name.find(".gated_fsmn.fsmn.") != std::string::npos ||
                      name.find(".norm2.") != std::string::npos;
    EXPECT_EQ(array.dtype(), wide ? ar::Dtype::kFloat32 : ar::Dtype::kFloat16) << name;
  }
  const std::vector<float> freqs = t.at("rotary_pos_emb.freqs").values();
  for (int j = 0; j < 16; ++j) {
    // The file holds values already rounded to float16, and the inverse is rounded again. Both
    // steps are repeated here because the comparison is exact. For j = 4 the stored value is about
    // 0.1 and the loaded one about 10.
    const float stored = ar::roundToFloat16(std::pow(10000.0f, -2.0f * j / 32.0f));
    EXPECT_EQ(freqs[j], ar::roundToFloat16(1.0f / stored)) << j;
  }
}

}  // namespace
}  // namespace vocalith::mossformer2
