// Speech-model errors as the bridge renders them, the per-call failure slot, and the helpers.
#include <gtest/gtest.h>

#include "platform/arrays/Ops.h"
#include "vocalith/ReportedMLXError.h"
#include "vocalith/SpeechModelError.h"

namespace vocalith {
namespace {

TEST(SpeechModelError, RendersLikeTheBridge) {
  struct Case {
    SpeechModelError error;
    const char* text;
  } cases[] = {
      {SpeechModelError::mlx("bad \"shape\"\n"), R"(mlx("bad \"shape\"\n"))"},
      {SpeechModelError::notAFile("https://x/y"), "notAFile(https://x/y)"},
      {SpeechModelError::notAFile("/w.bin"), "notAFile(file:///w.bin)"},
      {SpeechModelError::filesNotFound("/opt/v"), "filesNotFound(nextTo: file:///opt/v)"},
      {SpeechModelError::otherWeights("/m/a b.safetensors", 42),
       "otherWeights(file:///m/a%20b.safetensors, layout: 42)"},
      {SpeechModelError::missingWeight("mask.w"), R"(missingWeight("mask.w"))"},
      {SpeechModelError::unexpectedShape("range"), R"(unexpectedShape("range"))"},
      {SpeechModelError::notAFrequency(0.1f), "notAFrequency(0.1)"},
      {SpeechModelError::notWindows(7, 576000), "notWindows(count: 7, samples: 576000)"},
      {SpeechModelError::noGPU(), "noGPU"},
      {SpeechModelError::maskNotFinite(), "maskNotFinite"},
      {SpeechModelError::restoredNotFinite(), "restoredNotFinite"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.rendered(), c.text);
  // Same case and payloads compare equal; a single differing payload is enough to break equality.
  EXPECT_EQ(SpeechModelError::notWindows(2, 5), SpeechModelError::notWindows(2, 5));
  EXPECT_FALSE(SpeechModelError::notWindows(2, 5) == SpeechModelError::notWindows(2, 6));
  EXPECT_STREQ(MLXError("boom").what(), "MLX Error: boom");
}

// Gives the rendered error of one check, or an empty text when nothing was thrown. Calling it also
// empties the slot, so the order of calls in the tests matters.
std::string checkMessage() {
  try {
    ReportedMLXError::check();
  } catch (const SpeechModelError& e) {
    return e.rendered();
  }
  return "";
}

// The slot keeps only the first message of a run, and a check clears it.
TEST(ReportedMLXError, FirstFailureOfACallSurfacesAtTheNextCheck) {
  ReportedMLXError::recording([] {
    EXPECT_EQ(checkMessage(), "");  // an empty slot does nothing
    platform::arrays::reportFailure("first");
    platform::arrays::reportFailure("second");
    EXPECT_EQ(checkMessage(), R"(mlx("first"))");
    EXPECT_EQ(checkMessage(), "");  // the second is lost
    return 0;
  });
  // A failure left in one call's slot is never reported by the next call.
  ReportedMLXError::recording([] {
    // The inner dimensions 2 and 3 do not match, so this fails. No check follows, so the message
    // is still held when the scope ends.
    platform::arrays::matmul(platform::arrays::ones({2, 2}), platform::arrays::ones({3}));
    return 0;
  });
  // A new recording has a scope of its own and starts with an empty slot.
  ReportedMLXError::recording([] {
    EXPECT_EQ(checkMessage(), "");
    return 0;
  });
}

TEST(ReportedMLXError, FloatsChecksBeforeReadingBack) {
  ReportedMLXError::recording([] {
    using namespace platform::arrays;
    // Both numbers are exact in 16-bit floats, so the widened values can be compared without a
    // tolerance.
    EXPECT_EQ(floats(Array({2}, {1.5f, 2}, Dtype::kFloat16)), (std::vector<float>{1.5f, 2}));
    // Lengths 2 and 3 cannot be broadcast together. The failure is held rather than thrown here,
    // and surfaces only in floats, after a further add on the bad result.
    const Array bad = add(ones({2}), ones({3}));
    EXPECT_THROW(floats(add(bad, ones({2}))), SpeechModelError);
    // The check inside floats has already taken the message.
    EXPECT_EQ(checkMessage(), "");
    return 0;
  });
}

TEST(Helpers, ValuesTestsItsBoundsAndIsRoomyItsThreshold) {
  const std::vector<float> list = {0, 1, 2, 3};
  EXPECT_EQ(values(list, 2, 2), std::vector<float>{});
  EXPECT_EQ(values(list, 1, 4), (std::vector<float>{1, 2, 3}));
  // One case for each bound test: an upper end past the list, a negative lower end, and a reversed
  // range.
  for (auto [lo, hi] : {std::pair<int64_t, int64_t>{0, 5}, {-1, 2}, {3, 2}}) {
    try {
      values(list, lo, hi);
      ADD_FAILURE() << lo << ".." << hi;
    } catch (const SpeechModelError& e) {
      EXPECT_EQ(e, SpeechModelError::unexpectedShape("range"));
    }
  }
  // Both sides of the threshold: exactly 12 GiB, then one byte less.
  EXPECT_TRUE(isRoomy(12ull << 30));
  EXPECT_FALSE(isRoomy((12ull << 30) - 1));
}

}  // namespace
}  // namespace vocalith
