/*
 * Reads and writes files of named tensors: an 8-byte header length, a JSON header, then the raw
 * tensor bytes. Loading checks every header entry against the file's size before it reads tensor
 * data, then turns each tensor's bytes into floats, whatever type the file stores. Saving runs the
 * other way, encoding the floats by each array's dtype and recording the offsets as the data
 * grows. Both directions share one dtype table. Failures are reported through reportFailure and
 * returned as an empty optional or false.
 */
#include "platform/arrays/Safetensors.h"

#include "platform/dsp/ProcessorFeatures.h"

#include <immintrin.h>
#include <cstdio>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "Storage.h"
#include "platform/arrays/Capture.h"

namespace platform::arrays {
namespace {

// Longest header accepted: far above any weights file's, far below a harmful allocation.
constexpr uint64_t kMaxHeaderBytes = 100u << 20;

struct FileDtype {
  const char* code;
  Dtype dtype;
  int bytes;
};

// byDtype indexes this table by the enum's integer value, so the rows must stay in the order of
// Dtype's enumerators; a new type needs its row at the matching place.
constexpr FileDtype kFileDtypes[] = {
    {"BOOL", Dtype::kBool, 1},     {"U8", Dtype::kUInt8, 1},    {"U16", Dtype::kUInt16, 2},
    {"U32", Dtype::kUInt32, 4},    {"U64", Dtype::kUInt64, 8},  {"I8", Dtype::kInt8, 1},
    {"I16", Dtype::kInt16, 2},     {"I32", Dtype::kInt32, 4},   {"I64", Dtype::kInt64, 8},
    {"F16", Dtype::kFloat16, 2},   {"F32", Dtype::kFloat32, 4}, {"BF16", Dtype::kBFloat16, 2},
    {"C64", Dtype::kComplex64, 8}, {"F64", Dtype::kFloat64, 8},
};

// Null for a code outside the table, which loadSafetensors turns into a failed load.
const FileDtype* byCode(const std::string& code) {
  for (const FileDtype& d : kFileDtypes)
    if (code == d.code) return &d;
  return nullptr;
}

const FileDtype& byDtype(Dtype dtype) { return kFileDtypes[static_cast<int>(dtype)]; }

// Copies the bytes instead of casting the pointer, because p may not be aligned for T. The bytes
// are taken in the processor's own order.
template <typename T>
T readAs(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// One stored element at p as a float. Wide integers and doubles round to the nearest float: an I32
// of 16777217 becomes 16777216.
float decode(Dtype dtype, const unsigned char* p) {
  switch (dtype) {
    case Dtype::kBool:
      return p[0] ? 1.0f : 0.0f;
    case Dtype::kUInt8:
      return p[0];
    case Dtype::kUInt16:
      return readAs<uint16_t>(p);
    case Dtype::kUInt32:
      return static_cast<float>(readAs<uint32_t>(p));
    case Dtype::kUInt64:
      return static_cast<float>(readAs<uint64_t>(p));
    case Dtype::kInt8:
      return readAs<int8_t>(p);
    case Dtype::kInt16:
      return readAs<int16_t>(p);
    case Dtype::kInt32:
      return static_cast<float>(readAs<int32_t>(p));
    case Dtype::kInt64:
      return static_cast<float>(readAs<int64_t>(p));
    case Dtype::kFloat16:
      return static_cast<float>(readAs<_Float16>(p));
    case Dtype::kFloat32:
      return readAs<float>(p);
    case Dtype::kBFloat16: {
      // A bfloat16 is the upper half of a float32, so shifting it up by 16 bits restores the
      // float: 0x3F80 becomes 0x3F800000, which is 1.0.
      const uint32_t bits = static_cast<uint32_t>(readAs<uint16_t>(p)) << 16;
      return readAs<float>(reinterpret_cast<const unsigned char*>(&bits));
    }
    case Dtype::kComplex64:
      return readAs<float>(p);
    case Dtype::kFloat64:
      return static_cast<float>(readAs<double>(p));
  }
  return 0.0f;
}

// Little-endian binary16 values to floats, eight at a time by F16C where the processor has it:
// a weights file holds millions, and the compiler's own conversion is a call per value.
__attribute__((target("avx,f16c"))) void safetensorHalvesF16c(const unsigned char* p, float* out,
                                                              size_t n) {
  size_t i = 0;
  // The bound keeps each 16-byte load inside the input. With n = 19, two passes convert values 0
  // to 15 and the loop below takes the last three one by one.
  for (; i + 8 <= n; i += 8) {
    const __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i));
    _mm256_storeu_ps(out + i, _mm256_cvtph_ps(halves));
  }
  for (; i < n; ++i) {
    out[i] = _mm_cvtss_f32(_mm_cvtph_ps(_mm_cvtsi32_si128(readAs<uint16_t>(p + 2 * i))));
  }
}

// The F16C version may run only after the processor check, since its instructions fault on a
// processor without them.
void safetensorHalvesToFloats(const unsigned char* p, float* out, size_t n) {
  if (platform::dsp::processorHasF16c()) return safetensorHalvesF16c(p, out, n);
  for (size_t i = 0; i < n; ++i) out[i] = decode(Dtype::kFloat16, p + 2 * i);
}

template <typename T>
void put(std::string& out, T v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Appends one element to out. Integer types drop the fraction, so 2.7 is stored as 2.
void encode(Dtype dtype, float v, std::string& out) {
  switch (dtype) {
    case Dtype::kBool:
      out.push_back(v != 0.0f ? 1 : 0);
      break;
    case Dtype::kUInt8:
      put(out, static_cast<uint8_t>(v));
      break;
    case Dtype::kUInt16:
      put(out, static_cast<uint16_t>(v));
      break;
    case Dtype::kUInt32:
      put(out, static_cast<uint32_t>(v));
      break;
    case Dtype::kUInt64:
      put(out, static_cast<uint64_t>(v));
      break;
    case Dtype::kInt8:
      put(out, static_cast<int8_t>(v));
      break;
    case Dtype::kInt16:
      put(out, static_cast<int16_t>(v));
      break;
    case Dtype::kInt32:
      put(out, static_cast<int32_t>(v));
      break;
    case Dtype::kInt64:
      put(out, static_cast<int64_t>(v));
      break;
    case Dtype::kFloat16:
      put(out, static_cast<_Float16>(v));
      break;
    case Dtype::kFloat32:
    case Dtype::kComplex64:
      put(out, v);
      break;
    case Dtype::kBFloat16: {
      uint32_t bits;
      // Rounded first, because the shift below merely cuts off the low 16 bits.
      const float r = roundToBFloat16(v);
      std::memcpy(&bits, &r, 4);
      put(out, static_cast<uint16_t>(bits >> 16));
      break;
    }
    case Dtype::kFloat64:
      put(out, static_cast<double>(v));
      break;
  }
}

// Returns nullopt so that a caller can report and leave in one return statement.
std::nullopt_t failLoad(const std::string& path, const std::string& why) {
  reportFailure("[load_safetensors] " + why + " in " + path);
  return std::nullopt;
}

}  // namespace

std::optional<NamedArrays> loadSafetensors(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return failLoad(path, "Failed to open file");
  in.seekg(0, std::ios::end);
  const auto fileSize = static_cast<uint64_t>(in.tellg());
  in.seekg(0);
  unsigned char lengthBytes[8];
  if (fileSize < 8 || !in.read(reinterpret_cast<char*>(lengthBytes), 8))
    return failLoad(path, "File is too short for a header length");
  const uint64_t headerLength = readAs<uint64_t>(lengthBytes);
  // Compared by subtraction, which the check for 8 bytes above keeps from wrapping; adding 8 to a
  // huge headerLength could overflow. A 100-byte file allows a header of at most 92 bytes. This
  // must precede the allocation of the header string.
  if (headerLength > fileSize - 8 || headerLength > kMaxHeaderBytes)
    return failLoad(path, "Header length " + std::to_string(headerLength) +
                              " does not fit the file of " + std::to_string(fileSize) + " bytes");
  std::string header(headerLength, '\0');
  if (!in.read(header.data(), static_cast<std::streamsize>(headerLength)))
    return failLoad(path, "Header could not be read");
  const uint64_t dataSize = fileSize - 8 - headerLength;

  // With exceptions off, bad JSON gives a discarded value, which fails the object test below.
  const nlohmann::json parsed = nlohmann::json::parse(header, nullptr, false);
  if (!parsed.is_object()) return failLoad(path, "Header is not a JSON object");

  // A checked header entry. begin and end count from the start of the data section, and end is
  // exclusive.
  struct Entry {
    std::string name;
    const FileDtype* dtype;
    Shape shape;
    uint64_t begin, end;
  };
  std::vector<Entry> entries;
  for (const auto& [name, info] : parsed.items()) {
    if (name == "__metadata__") continue;
    // The contains tests come before the lookups, since indexing a const JSON object by an absent
    // key is undefined.
    if (!info.is_object() || !info.contains("dtype") || !info["dtype"].is_string() ||
        !info.contains("shape") || !info["shape"].is_array() || !info.contains("data_offsets") ||
        !info["data_offsets"].is_array() || info["data_offsets"].size() != 2)
      return failLoad(path, "Tensor \"" + name + "\" has a malformed entry");
    Entry e{name, byCode(info["dtype"].get<std::string>()), {}, 0, 0};
    if (!e.dtype) return failLoad(path, "Tensor \"" + name + "\" has an unknown dtype");
    if (info["shape"].size() > kMaxAxes)
      return failLoad(path, "Tensor \"" + name + "\" has more than 5 axes");
    uint64_t elements = 1;
    for (const auto& d : info["shape"]) {
      if (!d.is_number_unsigned()) return failLoad(path, "Tensor \"" + name + "\" has a bad shape");
      const uint64_t dim = d.get<uint64_t>();
      // Dividing keeps the product from overflowing. With 100 data bytes and shape [20, 6], 20
      // exceeds 100 / 6 = 16, so the tensor is refused before multiplying.
      if (dim != 0 && elements > dataSize / dim)
        return failLoad(path, "Tensor \"" + name + "\" is larger than the file");
      elements *= dim;
      e.shape.push_back(static_cast<int64_t>(dim));
    }
    const auto& offsets = info["data_offsets"];
    if (!offsets[0].is_number_unsigned() || !offsets[1].is_number_unsigned())
      return failLoad(path, "Tensor \"" + name + "\" has bad data offsets");
    e.begin = offsets[0].get<uint64_t>();
    e.end = offsets[1].get<uint64_t>();
    if (e.begin > e.end || e.end > dataSize)
      return failLoad(path, "Tensor \"" + name + "\" has data offsets outside the file");
    // The first test keeps the multiplication in the second from overflowing. F32 with shape [2,
    // 3] must span exactly 24 bytes; an empty shape counts as one element.
    if (elements > dataSize / e.dtype->bytes || e.end - e.begin != elements * e.dtype->bytes)
      return failLoad(path, "Tensor \"" + name + "\" has " + std::to_string(e.end - e.begin) +
                                " bytes, not the size of its shape");
    entries.push_back(std::move(e));
  }

  NamedArrays arrays;
  std::vector<unsigned char> bytes;
  for (const Entry& e : entries) {
    bytes.resize(e.end - e.begin);
    in.seekg(static_cast<std::streamoff>(8 + headerLength + e.begin));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
      return failLoad(path, "Tensor \"" + e.name + "\" could not be read");
    const bool complex = e.dtype->dtype == Dtype::kComplex64;
    // A complex element is handled as two floats, so three of them, 24 bytes, give a count of 6.
    const int step = complex ? 4 : e.dtype->bytes;
    if (e.dtype->dtype == Dtype::kFloat16 || e.dtype->dtype == Dtype::kFloat32 || complex) {
      // Straight into a block of its own: the values are exact in their type as they stand.
      const size_t count = bytes.size() / step;
      std::shared_ptr<float> block = detail::allocate(static_cast<int64_t>(count));
      if (e.dtype->dtype == Dtype::kFloat16)
        safetensorHalvesToFloats(bytes.data(), block.get(), count);
      else if (count > 0)
        std::memcpy(block.get(), bytes.data(), count * sizeof(float));
      arrays.emplace(e.name, Array::adopt(e.shape, std::move(block), e.dtype->dtype, true));
      continue;
    }
    std::vector<float> values(bytes.size() / step);
    for (size_t i = 0; i < values.size(); ++i) values[i] = decode(e.dtype->dtype, &bytes[i * step]);
    arrays.emplace(e.name, Array(e.shape, std::move(values), e.dtype->dtype));
  }
  return arrays;
}

bool saveSafetensors(const std::string& path, const NamedArrays& arrays) {
  nlohmann::json header = nlohmann::json::object();
  std::string data;
  for (const auto& [name, array] : arrays) {
    // Checked before any file is opened, so a failure here leaves an existing file at path
    // untouched.
    if (array.isPoisoned()) {
      reportFailure("[save_safetensors] Tensor \"" + name + "\" holds no values");
      return false;
    }
    const FileDtype& d = byDtype(array.dtype());
    // Each tensor starts where the last one ended, so the data has no gaps.
    const uint64_t begin = data.size();
    const bool complex = array.dtype() == Dtype::kComplex64;
    // Complex values go out one F32 component at a time, while the header still records the
    // complex code.
    for (float v : array.values()) encode(complex ? Dtype::kFloat32 : array.dtype(), v, data);
    header[name] = {
        {"dtype", d.code}, {"shape", array.shape()}, {"data_offsets", {begin, data.size()}}};
  }
  // Trailing spaces are valid JSON and make the data start at a multiple of 8: 61 bytes of text
  // grow to 64, putting the data at 72. The stored length includes them.
  std::string text = header.dump();
  while ((8 + text.size()) % 8) text.push_back(' ');
  // Written beside the target and renamed once complete, so a failed write does not damage a file
  // already at path.
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    const uint64_t length = text.size();
    out.write(reinterpret_cast<const char*>(&length), 8);
    out << text << data;
    // Flushed before the test, so that errors from buffered writes show in the stream's state.
    out.flush();
    if (!out) {
      std::remove(partial.c_str());
      reportFailure("[save_safetensors] Could not write " + path);
      return false;
    }
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    std::remove(partial.c_str());
    reportFailure("[save_safetensors] Could not write " + path);
    return false;
  }
  return true;
}

}  // namespace platform::arrays
