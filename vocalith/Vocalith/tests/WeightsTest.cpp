// Weights: the layout digest and loading with its failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/arrays/Ops.h"
#include "test_support/TempDir.h"
#include "vocalith/ReportedMLXError.h"
#include "vocalith/SpeechModelError.h"
#include "vocalith/Weights.h"

namespace vocalith {
namespace {

using platform::arrays::Array;
using platform::arrays::Dtype;
using platform::arrays::NamedArrays;

// FNV-1a over a text, written out again here as an independent reference.
uint64_t fnv(const std::string& text) {
  // Each byte is mixed in before the multiplication, and the product wraps modulo 2^64. The loop
  // reads unsigned chars because a negative char would sign-extend and change the upper bits of
  // the hash.
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

TEST(WeightsLayout, DigestFollowsTheSortedLines) {
  // No tensors means an empty text, so the digest is the hash's starting value.
  EXPECT_EQ(Weights::layout({}), 14695981039346656037ull);
  const NamedArrays one = {{"a.b", platform::arrays::zeros({2, 3}, Dtype::kFloat16)}};
  EXPECT_EQ(Weights::layoutText(one), "a.b [2, 3] float16");
  EXPECT_EQ(Weights::layout(one), fnv("a.b [2, 3] float16"));
  // The tensors are listed with z first, yet the text starts with a.b. A tensor without dimensions
  // prints as empty brackets, and the newline stands between lines, not after the last.
  const NamedArrays two = {{"z", platform::arrays::zeros({}, Dtype::kFloat32)},
                           {"a.b", platform::arrays::zeros({2, 3}, Dtype::kFloat16)}};
  EXPECT_EQ(Weights::layoutText(two), "a.b [2, 3] float16\nz [] float32");
}

// Writes tensors with python3's json and struct, header entries in the given order.
std::string pythonFile(const test_support::TempDir& dir, const std::string& name,
                       const std::string& entries) {
  const std::string path = (dir / name).string(), script = (dir / (name + ".py")).string();
  // Each entry is a name, a dtype, a shape and the raw bytes. The file is an eight-byte
  // little-endian header length, the JSON header, then the data, with offsets counted from the
  // start of the data. For kForward, w takes bytes 0 to 12 and b bytes 12 to 24. The stream is a
  // temporary, so the script is flushed and closed before python3 runs it.
  std::ofstream(script) << "import json, struct, sys\n"
                           "header, data = {}, b''\n"
                           "for n, d, shape, raw in "
                        << entries
                        << ":\n"
                           "  header[n] = {'dtype': d, 'shape': shape, 'data_offsets': [len(data), "
                           "len(data) + len(raw)]}\n"
                           "  data += raw\n"
                           "t = json.dumps(header).encode()\n"
                           "open(sys.argv[1], 'wb').write(struct.pack('<Q', len(t)) + t + data)\n";
  EXPECT_EQ(std::system(("/usr/bin/python3 " + script + " " + path).c_str()), 0);
  return path;
}

// The same two tensors as kReversed with the same values; just the order of the header entries and
// of the data differs. Python dictionaries keep insertion order, so the order here is the order in
// the file.
const char* kForward =
    "[('w', 'F16', [2, 3], struct.pack('<6e', 1, 2, 3, 4, 5, 6)), ('b', 'F32', [3], "
    "struct.pack('<3f', 1, 2, 3))]";
const char* kReversed =
    "[('b', 'F32', [3], struct.pack('<3f', 1, 2, 3)), ('w', 'F16', [2, 3], struct.pack('<6e', 1, "
    "2, 3, 4, 5, 6))]";

// A preparation that changes nothing, for loads whose failure comes from the path or the file.
Array keep(const std::string&, const Array& a) { return a; }

TEST(WeightsLoading, AcceptsTheExpectedLayoutWhateverTheHeaderOrder) {
  test_support::TempDir dir;
  // The expected lines are sorted by name, so one digest must fit both files, including the one
  // that stores w first.
  const uint64_t expected = fnv("b [3] float32\nw [2, 3] float16");
  ReportedMLXError::recording([&] {
    for (const char* entries : {kForward, kReversed}) {
      // The digest expects w as float16 while the preparation turns it into float32. The load
      // succeeds because the layout is taken from the tensors as stored, not as prepared.
      const Weights w(pythonFile(dir, "w.safetensors", entries), expected,
                      [](const std::string&, const Array& a) {
                        return platform::arrays::astype(a, Dtype::kFloat32);
                      });
      EXPECT_EQ(w.tensors().at("w").dtype(), Dtype::kFloat32);
      EXPECT_EQ(w.tensors().at("w").values(), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    }
    return 0;
  });
}

TEST(WeightsLoading, RefusesOtherLayoutsWithTheDigestFound) {
  test_support::TempDir dir;
  const uint64_t expected = fnv("b [3] float32\nw [2, 3] float16");
  // The layout member is the text of what the file really holds. The error must carry the digest
  // of that text, not the expected one.
  struct Case {
    const char* what;
    const char* entries;
    const char* layout;
  } cases[] = {
      {"other dtype", "[('b', 'F16', [3], b'\\0' * 6), ('w', 'F16', [2, 3], b'\\0' * 12)]",
       "b [3] float16\nw [2, 3] float16"},
      {"other dimension", "[('b', 'F32', [4], b'\\0' * 16), ('w', 'F16', [2, 3], b'\\0' * 12)]",
       "b [4] float32\nw [2, 3] float16"},
      {"extra tensor",
       "[('b', 'F32', [3], b'\\0' * 12), ('w', 'F16', [2, 3], b'\\0' * 12), ('x', 'U32', [], "
       "b'\\0' * 4)]",
       "b [3] float32\nw [2, 3] float16\nx [] uint32"},
      {"missing tensor", "[('w', 'F16', [2, 3], b'\\0' * 12)]", "w [2, 3] float16"},
  };
  for (const Case& c : cases) {
    const std::string path = pythonFile(dir, "other.safetensors", c.entries);
    // Shows that the layout is compared before a tensor reaches the preparation: a refused file
    // must leave this false.
    bool prepared = false;
    try {
      Weights(path, expected, [&](const std::string&, const Array& a) {
        prepared = true;
        return a;
      });
      ADD_FAILURE() << c.what;
    } catch (const SpeechModelError& e) {
      EXPECT_EQ(e, SpeechModelError::otherWeights(path, fnv(c.layout))) << c.what;
    }
    EXPECT_FALSE(prepared) << c.what;
  }
}

TEST(WeightsLoading, FailuresAreTheLoadsOwn) {
  test_support::TempDir dir;
  const std::string hostile = (dir / "hostile.safetensors").string();
  // The first eight bytes are read as the header length, here vastly larger than the two bytes
  // that follow, so the reader has to fail on the length instead of trying to use it.
  std::ofstream(hostile, std::ios::binary) << std::string("\xff\xff\xff\xff\xff\xff\xff\x7f{}", 10);
  ReportedMLXError::recording([&] {
    for (const std::string& path : {hostile, (dir / "missing.safetensors").string()}) {
      try {
        // The expected digest of 0 plays no part, since reading the file fails before there is a
        // layout to compare.
        Weights(path, 0, keep);
        ADD_FAILURE() << path;
      } catch (const MLXError& e) {
        // Searching backwards from position 0 can match at the start alone, so this is a prefix
        // test.
        EXPECT_EQ(std::string(e.what()).rfind("MLX Error: [load_safetensors]", 0), 0u) << e.what();
      }
    }
    ReportedMLXError::check();  // nothing reached the call's slot
    // A web address is refused with the model's own error type, not with the reader's MLXError as
    // for the two files above.
    EXPECT_THROW(Weights("https://example.invalid/w.safetensors", 0, keep), SpeechModelError);

    const std::string path = pythonFile(dir, "w.safetensors", kForward);
    const uint64_t expected = fnv("b [3] float32\nw [2, 3] float16");
    EXPECT_THROW(Weights(path, expected,
                         [](const std::string& name, const Array& a) -> Array {
                           // An exception thrown by the preparation itself comes out of the
                           // constructor with its type kept.
                           if (name == "w") throw SpeechModelError::missingWeight("w.t");
                           return a;
                         }),
                 SpeechModelError);
    // A preparation whose array operation fails makes the load fail with the library's error.
    EXPECT_THROW(Weights(path, expected,
                         [](const std::string&, const Array& a) {
                           // w has 6 elements and b has 3, so a reshape to 7 fails whichever
                           // tensor is prepared first.
                           return platform::arrays::reshape(a, {7});
                         }),
                 MLXError);
    // The failed reshape has already been thrown by the load. Had it also stayed in the recording,
    // it would be raised a second time here.
    ReportedMLXError::check();
    return 0;
  });
}

}  // namespace
}  // namespace vocalith
