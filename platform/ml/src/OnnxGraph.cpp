/*
 * Walks the wire format of a serialized ONNX model just far enough to list the graph's real inputs
 * and its outputs, without a protocol-buffer library. One cursor type steps through the fields of
 * a single message; each nested message is a byte range that gets a cursor of its own, from model
 * to graph to value info to type to shape. Fields nobody asks for are stepped over, and bytes that
 * cannot be parsed end in an MlError. The parsing works on views into the caller's buffer, while
 * the signature returned owns its strings.
 */
#include <platform/ml/MlError.h>
#include <platform/ml/OnnxGraph.h>

#include <set>

namespace platform::ml {
namespace {

// Field numbers of onnx.proto that the reader follows.
constexpr std::uint32_t kModelGraph = 7;
constexpr std::uint32_t kGraphInitializer = 5;
constexpr std::uint32_t kGraphInput = 11;
constexpr std::uint32_t kGraphOutput = 12;
constexpr std::uint32_t kTensorName = 8;
// Numbers count within one message type, so the same 1 means something else at each level of
// nesting.
constexpr std::uint32_t kValueInfoName = 1;
constexpr std::uint32_t kValueInfoType = 2;
constexpr std::uint32_t kTypeTensor = 1;
constexpr std::uint32_t kTensorTypeElement = 1;
constexpr std::uint32_t kTensorTypeShape = 2;
constexpr std::uint32_t kShapeDim = 1;
constexpr std::uint32_t kDimValue = 1;

// Being noreturn, it can end next() and varint() on paths that have no value to give.
[[noreturn]] void malformed(const char* what) {
  throw MlError(std::string("not an ONNX model: ") + what);
}

// One protocol-buffer field: its number, wire type and either a varint or a byte range.
struct Field {
  std::uint32_t number = 0;
  std::uint32_t wireType = 0;
  std::uint64_t varint = 0;
  // Filled for wire type 2 only, and a view into the buffer being read, not a copy.
  std::string_view bytes;
};

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool atEnd() const { return position_ >= bytes_.size(); }

  // The key holds the number above its low three bits: 0x3a is 58, or 7 * 8 + 2, which is field 7
  // with wire type 2.
  Field next() {
    Field field;
    const std::uint64_t key = varint();
    field.number = static_cast<std::uint32_t>(key >> 3);
    field.wireType = static_cast<std::uint32_t>(key & 7);
    if (field.number == 0 || key >> 32) malformed("bad field key");
    switch (field.wireType) {
      case 0:
        field.varint = varint();
        break;
      // Fixed-width values are passed over; the caller sees the number and wire type without a
      // value.
      case 1:
        skip(8);
        break;
      case 2: {
        const std::uint64_t length = varint();
        // Compared with what is left rather than added to the position, so a huge length cannot
        // wrap around.
        if (length > bytes_.size() - position_) malformed("field runs past the end");
        field.bytes = bytes_.substr(position_, static_cast<std::size_t>(length));
        position_ += static_cast<std::size_t>(length);
        break;
      }
      case 5:
        skip(4);
        break;
      default:
        malformed("unsupported wire type");
    }
    return field;
  }

 private:
  // Seven bits per byte, lowest group first, with the high bit set while more follow: 0xac 0x02
  // gives 44 + (2 << 7) = 300. Ten bytes are the limit.
  std::uint64_t varint() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (atEnd()) malformed("truncated number");
      const auto byte = static_cast<std::uint8_t>(bytes_[position_++]);
      value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if (!(byte & 0x80)) return value;
    }
    malformed("number too long");
  }
  void skip(std::size_t count) {
    if (count > bytes_.size() - position_) malformed("field runs past the end");
    position_ += count;
  }

  std::string_view bytes_;
  // Stays at or below bytes_.size(), which the subtractions in next() and skip() rely on.
  std::size_t position_ = 0;
};

std::string_view expectBytes(const Field& field) {
  if (field.wireType != 2) malformed("a message field has the wrong wire type");
  return field.bytes;
}

// Empty when the dimension carries no number, as with a named one such as 'h'.
std::optional<std::int64_t> readDimension(std::string_view bytes) {
  std::optional<std::int64_t> value;
  for (Reader reader(bytes); !reader.atEnd();) {
    const Field field = reader.next();
    if (field.number == kDimValue && field.wireType == 0) {
      value = static_cast<std::int64_t>(field.varint);
    }
  }
  return value;
}

void readTensorType(std::string_view bytes, TensorDescription& description) {
  for (Reader reader(bytes); !reader.atEnd();) {
    const Field field = reader.next();
    if (field.number == kTensorTypeElement && field.wireType == 0) {
      description.elementType = static_cast<int>(field.varint);
    } else if (field.number == kTensorTypeShape) {
      // Tells a shape with no dimensions (a scalar) from a type that states no shape at all.
      description.hasShape = true;
      description.shape.clear();
      for (Reader shape(expectBytes(field)); !shape.atEnd();) {
        const Field dim = shape.next();
        if (dim.number == kShapeDim) description.shape.push_back(readDimension(expectBytes(dim)));
      }
    }
  }
}

TensorDescription readValueInfo(std::string_view bytes) {
  TensorDescription description;
  for (Reader reader(bytes); !reader.atEnd();) {
    const Field field = reader.next();
    if (field.number == kValueInfoName) {
      description.name = std::string(expectBytes(field));
    } else if (field.number == kValueInfoType) {
      // Only a tensor type is followed; with another kind the description keeps its name and its
      // defaults.
      for (Reader type(expectBytes(field)); !type.atEnd();) {
        const Field entry = type.next();
        if (entry.number == kTypeTensor) readTensorType(expectBytes(entry), description);
      }
    }
  }
  return description;
}

std::string readInitializerName(std::string_view bytes) {
  std::string name;
  for (Reader reader(bytes); !reader.atEnd();) {
    const Field field = reader.next();
    if (field.number == kTensorName) name = std::string(expectBytes(field));
  }
  return name;
}

}  // namespace

GraphSignature readGraphSignature(std::string_view bytes) {
  std::optional<std::string_view> graph;
  for (Reader reader(bytes); !reader.atEnd();) {
    const Field field = reader.next();
    if (field.number == kModelGraph) graph = expectBytes(field);
  }
  if (!graph) malformed("no graph");
  GraphSignature signature;
  std::vector<TensorDescription> declared;
  // Names of the stored weights, which a graph may list among its inputs too.
  std::set<std::string> constants;
  for (Reader reader(*graph); !reader.atEnd();) {
    const Field field = reader.next();
    if (field.number == kGraphInput) {
      declared.push_back(readValueInfo(expectBytes(field)));
    } else if (field.number == kGraphOutput) {
      signature.outputs.push_back(readValueInfo(expectBytes(field)));
    } else if (field.number == kGraphInitializer) {
      constants.insert(readInitializerName(expectBytes(field)));
    }
  }
  // Filtered after the whole graph is read, since initializers may come after the inputs that name
  // them. Declaration order is kept.
  for (auto& input : declared) {
    if (!constants.count(input.name)) signature.inputs.push_back(std::move(input));
  }
  return signature;
}

}  // namespace platform::ml
