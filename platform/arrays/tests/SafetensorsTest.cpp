// Safetensors: a file written by python3's json and struct, hostile headers, and writing back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "platform/arrays/Capture.h"
#include "platform/arrays/Ops.h"
#include "platform/arrays/Safetensors.h"
#include "test_support/TempDir.h"

namespace platform::arrays {
namespace {

// Tensors of several dtypes, packed the way the format lays them out.
constexpr const char* kPythonWriter = R"PY(
import json, struct, sys
tensors = [
  ("half", "F16", [3, 4], struct.pack("<12e", 1.0, -2.5, 0.099975586, 65504.0, 2.0 ** -24, -0.0,
                                      float("inf"), 2.0 ** -14, 0.5, -3.0, 1024.0, 0.33325195)),
  ("single", "F32", [3], struct.pack("<3f", 0.1, -7.0, 3.5)),
  ("brain", "BF16", [2], struct.pack("<2H", 0x3f80, 0xc040)),
  ("index", "U32", [2], struct.pack("<2I", 7, 4000000)),
  ("wide", "I64", [1], struct.pack("<q", -12)),
  ("flag", "BOOL", [2], bytes([1, 0])),
  ("double", "F64", [], struct.pack("<d", 2.25)),
  ("pair", "C64", [1], struct.pack("<2f", 1.5, -0.5)),
]
header, data = {"__metadata__": {"format": "pt"}}, b""
for name, dtype, shape, raw in reversed(tensors):
  header[name] = {"dtype": dtype, "shape": shape, "data_offsets": [len(data), len(data) + len(raw)]}
  data += raw
text = json.dumps(header).encode()
open(sys.argv[1], "wb").write(struct.pack("<Q", len(text)) + text + data)
)PY";

// Runs the script above in the given directory and returns the path of the file it made. A failing
// interpreter is only recorded by EXPECT_EQ, so the path comes back even then and the caller's
// load has to be checked too. The file lives as long as the caller's TempDir.
std::string pythonWrites(const test_support::TempDir& dir) {
  const std::string script = (dir / "write.py").string(),
                    file = (dir / "python.safetensors").string();
  // The temporary stream closes at the end of this statement, so the whole script is on disk
  // before the interpreter opens it.
  std::ofstream(script) << kPythonWriter;
  EXPECT_EQ(std::system(("/usr/bin/python3 " + script + " " + file).c_str()), 0);
  return file;
}

TEST(Safetensors, LoadsAFileWrittenByPythonWithItsDtypes) {
  test_support::TempDir dir;
  CaptureScope scope;
  const auto loaded = loadSafetensors(pythonWrites(dir));
  ASSERT_TRUE(loaded) << scope.take().value_or("");
  struct Want {
    const char* name;
    Dtype dtype;
    Shape shape;
    std::vector<float> values;
  } wants[] = {
      // Eight values and a tail: subnormal, signed zero, infinity and the largest half too.
      {"half",
       Dtype::kFloat16,
       {3, 4},
       {1.0f, -2.5f, 0.099975586f, 65504.0f, 5.9604645e-08f, -0.0f, INFINITY, 6.1035156e-05f, 0.5f,
        -3.0f, 1024.0f, 0.33325195f}},
      {"single", Dtype::kFloat32, {3}, {0.1f, -7.0f, 3.5f}},
      {"brain", Dtype::kBFloat16, {2}, {1.0f, -3.0f}},
      {"index", Dtype::kUInt32, {2}, {7.0f, 4000000.0f}},
      {"wide", Dtype::kInt64, {1}, {-12.0f}},
      {"flag", Dtype::kBool, {2}, {1.0f, 0.0f}},
      {"double", Dtype::kFloat64, {}, {2.25f}},
      {"pair", Dtype::kComplex64, {1}, {1.5f, -0.5f}},
  };
  // The header also holds a "__metadata__" entry, so equal sizes show that it was not returned as
  // a ninth tensor.
  EXPECT_EQ(loaded->size(), std::size(wants));
  for (const Want& w : wants) {
    // Stops here on a missing name, because at() would throw.
    ASSERT_TRUE(loaded->count(w.name)) << w.name;
    const Array& a = loaded->at(w.name);
    EXPECT_STREQ(dtypeName(a.dtype()), dtypeName(w.dtype)) << w.name;
    EXPECT_EQ(a.shape(), w.shape) << w.name;
    // Exact comparison works because each expected value is what the stored bits widen to: the
    // brain pattern 0xc040 is -1.5 × 2 = -3, and 4000000 is below 2^24, so a float holds it
    // exactly. The one C64 element yields two floats, real then imaginary.
    EXPECT_EQ(a.values(), w.values) << w.name;
  }
}

// Lays out length field, header and zeroed data, with a declared length that need not match the
// header. The length's bytes are copied in host order, which is the format's little-endian order
// on a little-endian host.
std::string withLength(const std::string& header, uint64_t declaredLength, size_t dataBytes) {
  std::string file(reinterpret_cast<const char*>(&declaredLength), 8);
  return file + header + std::string(dataBytes, '\0');
}

std::string withHeader(const std::string& header, size_t dataBytes) {
  return withLength(header, header.size(), dataBytes);
}

// Each case breaks one thing. With `ok` and 8 data bytes, ok.size() + 8 bytes follow the length
// field, so declaring ok.size() + 9 overruns by exactly one. The huge shape multiplies to 2^64,
// which wraps to 0 in 64 bits, so a plain product check would miss it.
TEST(Safetensors, ShortOrHostileFilesAreErrorsNotAllocations) {
  const std::string ok = R"({"t":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})";
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"short length", std::string(5, '\0')},
      {"header longer than file", withLength(ok, 1ull << 62, 8)},
      {"header past the end by one", withLength(ok, ok.size() + 9, 8)},
      {"not json", withHeader("{nope", 0)},
      {"not an object", withHeader("[1]", 0)},
      {"unknown dtype", withHeader(R"({"t":{"dtype":"F8","shape":[1],"data_offsets":[0,1]}})", 1)},
      {"offsets past the data", withHeader(ok, 4)},
      {"huge shape",
       withHeader(R"({"t":{"dtype":"F32","shape":[4294967296,4294967296],"data_offsets":[0,8]}})",
                  8)},
      {"size differs from shape",
       withHeader(R"({"t":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", 8)},
      {"reversed offsets",
       withHeader(R"({"t":{"dtype":"F32","shape":[0],"data_offsets":[8,0]}})", 8)},
      {"negative dimension",
       withHeader(R"({"t":{"dtype":"F32","shape":[-2],"data_offsets":[0,8]}})", 8)},
      {"missing offsets", withHeader(R"({"t":{"dtype":"F32","shape":[2]}})", 8)},
  };
  test_support::TempDir dir;
  for (const Case& c : cases) {
    const std::string path = (dir / "bad.safetensors").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    // A fresh scope for each case ties the message taken below to this load alone.
    CaptureScope scope;
    EXPECT_FALSE(loadSafetensors(path)) << c.what;
    const auto message = scope.take();
    ASSERT_TRUE(message) << c.what;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(message->rfind("[load_safetensors] ", 0), 0u) << *message;
  }
  CaptureScope scope;
  EXPECT_FALSE(loadSafetensors((dir / "missing.safetensors").string()));
  EXPECT_TRUE(scope.take());
  // The unaltered header with its full 8 bytes must load, which shows that the cases above fail
  // for their alterations and not for the base header.
  const std::string valid = (dir / "valid.safetensors").string();
  std::ofstream(valid, std::ios::binary) << withHeader(ok, 8);
  EXPECT_TRUE(loadSafetensors(valid));
}

TEST(Safetensors, WrittenFilesReadBackAndPythonAgrees) {
  test_support::TempDir dir;
  CaptureScope scope;
  const NamedArrays arrays = {
      {"a.b", Array({2, 3}, {1, 2, 3, 4, 5, 6.5f}, Dtype::kFloat16)},
      {"c", Array({4}, {0.1f, 0.2f, -1e30f, 3}, Dtype::kFloat32)},
      {"d", Array({1}, {1.0f}, Dtype::kBFloat16)},
      {"scalar", Array({}, {42}, Dtype::kUInt32)},
  };
  const std::string path = (dir / "out.safetensors").string();
  ASSERT_TRUE(saveSafetensors(path, arrays));
  const auto back = loadSafetensors(path);
  ASSERT_TRUE(back);
  for (const auto& [name, a] : arrays) {
    EXPECT_EQ(back->at(name).dtype(), a.dtype()) << name;
    EXPECT_EQ(back->at(name).shape(), a.shape()) << name;
    EXPECT_EQ(back->at(name).values(), a.values()) << name;
  }
  // Offsets count from the end of the header, so the tensor's bytes start at 8 + n + o[0]. Six
  // halves fill 12 bytes, and the last must be 6.5. The script's exit status becomes the result of
  // std::system, where 0 means agreement.
  const std::string check =
      "/usr/bin/python3 -c \"import json,struct,sys; b=open(sys.argv[1],'rb').read(); "
      "n=struct.unpack('<Q',b[:8])[0]; h=json.loads(b[8:8+n]); "
      "o=h['a.b']['data_offsets']; "
      "v=struct.unpack('<6e', b[8+n+o[0]:8+n+o[1]]); "
      "sys.exit(0 if h['a.b']['dtype']=='F16' and v[5]==6.5 else 1)\" " +
      path;
  EXPECT_EQ(std::system(check.c_str()), 0);
  // Saves to the path that already holds the good file, so a refused save that had truncated it
  // would make the last load fail.
  EXPECT_FALSE(saveSafetensors(path, {{"bad", Array::poisoned({2})}}));
  EXPECT_TRUE(scope.take());
  EXPECT_TRUE(loadSafetensors(path));  // the earlier file is intact
}

}  // namespace
}  // namespace platform::arrays
