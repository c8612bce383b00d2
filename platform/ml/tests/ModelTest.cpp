/*
 * Tests the signature reader, the value sharing of MultiArray, and loading and running a model
 * through OpenCV. The fixture has Python write real ONNX files into a temporary folder, laid out
 * as Model::load() expects, while the malformed cases are bytes spelled out by hand. One small
 * graph serves both the signature test and the prediction test, so its shapes and names are relied
 * on in each.
 */
#include <platform/ml/Half.h>
#include <platform/ml/MlError.h>
#include <platform/ml/Model.h>
#include <platform/ml/OnnxGraph.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <test_support/TempDir.h>

namespace platform::ml {
namespace {

namespace fs = std::filesystem;

// Graphs for these tests are written now by python3-onnx, not by our own code.
class GraphFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folders.
    dir_ = fs::temp_directory_path() / ("ml-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs `body` with `helper`, `TP`, `np`, `numpy_helper` in scope; `body` sets `model`.
  fs::path write(const std::string& name, const std::string& body) {
    const fs::path folder = dir_ / (name + ".mlmodelc");
    fs::create_directories(folder);
    const fs::path script = dir_ / (name + ".py");
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before Python starts.
    std::ofstream(script) << "import numpy as np, onnx\n"
                             "from onnx import helper, numpy_helper, TensorProto as TP\n"
                          << body << "\nonnx.save(model, '" << (folder / "model.onnx").string()
                          << "')\n";
    const std::string command = "/usr/bin/python3 " + script.string();
    // An ASSERT would not compile here, as it returns without a value and this function returns a
    // path.
    EXPECT_EQ(std::system(command.c_str()), 0) << body;
    return folder;
  }
  std::string bytes(const fs::path& folder) {
    return test_support::readFile(folder / "model.onnx");
  }

  fs::path dir_;
};

// Computes sum = a + b and scaled = sum * w, with w filled with 2. The weight w is listed as an
// input between a and b, and both results are outputs. 'h' and 'n' are dimensions with a name
// instead of a number.
constexpr const char* kAddGraph = R"(
a = helper.make_tensor_value_info('a', TP.FLOAT, [1, 3, 'h', 4])
b = helper.make_tensor_value_info('b', TP.FLOAT, [1, 3, 2, 4])
w = numpy_helper.from_array(np.full((1, 3, 2, 4), 2.0, dtype=np.float32), 'w')
wi = helper.make_tensor_value_info('w', TP.FLOAT, [1, 3, 2, 4])
s = helper.make_tensor_value_info('sum', TP.FLOAT, [1, 3, 2, 4])
p = helper.make_tensor_value_info('scaled', TP.FLOAT, [1, 3, 2, 'n'])
nodes = [helper.make_node('Add', ['a', 'b'], ['sum']), helper.make_node('Mul', ['sum', 'w'], ['scaled'])]
model = helper.make_model(helper.make_graph(nodes, 'g', [a, wi, b], [s, p], [w]),
                          opset_imports=[helper.make_opsetid('', 11)])
model.ir_version = 6
)";

TEST_F(GraphFolder, ReadsDeclaredInputsAndOutputs) {
  const auto signature = readGraphSignature(bytes(write("add", kAddGraph)));
  ASSERT_EQ(signature.inputs.size(), 2u);  // the initializer listed as an input is left out
  EXPECT_EQ(signature.inputs[0].name, "a");
  // 1 is TP.FLOAT, the type the script declares.
  EXPECT_EQ(signature.inputs[0].elementType, 1);
  ASSERT_EQ(signature.inputs[0].shape.size(), 4u);
  EXPECT_EQ(signature.inputs[0].shape[1], 3);
  EXPECT_FALSE(signature.inputs[0].shape[2].has_value());  // named dimension
  EXPECT_EQ(signature.inputs[0].shape[3], 4);
  EXPECT_EQ(signature.inputs[1].name, "b");
  ASSERT_EQ(signature.outputs.size(), 2u);
  EXPECT_EQ(signature.outputs[0].name, "sum");
  EXPECT_TRUE(signature.outputs[0].hasShape);
  EXPECT_EQ(signature.outputs[1].name, "scaled");
  ASSERT_EQ(signature.outputs[1].shape.size(), 4u);
  EXPECT_FALSE(signature.outputs[1].shape[3].has_value());
}

// 0x3a opens field 7 (the graph) and 0x5a field 11 (an input), both as byte ranges. In the fourth
// case the value info is the single byte 0x0a, a key whose length is missing. In the fifth, ten
// bytes that all ask for another one exhaust the varint.
TEST(OnnxGraph, RefusesMalformedBytes) {
  const std::string cases[] = {
      "",                                      // no graph
      std::string("\x3a\x05\x5a", 3),          // graph longer than the file
      std::string("\x3a\x02\x5f\x00", 4),      // wire type 7 inside the graph
      std::string("\x3a\x03\x5a\x01\x0a", 5),  // input value info runs past its end
      std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 11),  // varint too long
      std::string("\x3b", 1),                                           // wire type 3 at the top
  };
  for (const auto& bytes : cases) {
    EXPECT_THROW(readGraphSignature(bytes), MlError) << testing::PrintToString(bytes);
  }
}

// Copies share their values until one is written; the written one then holds its own.
TEST(MultiArray, CopiesShareValuesUntilOneIsWritten) {
  MultiArray a({2, 3});
  a.data()[4] = 0x3c00;
  const MultiArray b = a;
  MultiArray c = a;
  // The cast selects the const data(). The non-const one would see three owners and give a its own
  // copy, so the pointers would differ.
  EXPECT_EQ(b.data(), static_cast<const MultiArray&>(a).data()) << "no copy of the values";
  c.data()[4] = 0x4000;
  EXPECT_EQ(static_cast<const MultiArray&>(a).data()[4], 0x3c00);
  EXPECT_EQ(b.data()[4], 0x3c00);
  EXPECT_EQ(static_cast<const MultiArray&>(c).data()[4], 0x4000);
  // c has already split off, but b still holds the first buffer, so this write must leave b's zero
  // alone.
  a.data()[0] = 1;  // a still shares with b: it takes its own copy
  EXPECT_EQ(b.data()[0], 0);
  EXPECT_EQ(MultiArray().count(), 0u);
}

TEST_F(GraphFolder, RunsAGraphWithNamedHalfValues) {
  auto model = Model::load(write("add", kAddGraph).string(), ComputeUnits::cpuOnly);
  // The 2 stands in for 'h' and has to match b, since Add works element by element.
  MultiArray a({1, 3, 2, 4}), b({1, 3, 2, 4});
  for (std::size_t i = 0; i < a.count(); ++i) {
    // Quarter steps from 0 to 5.75 are exact in half precision, and so are the results, from -2 to
    // 9.5; that is why the check below can ask for equality.
    a.data()[i] = floatToHalf(static_cast<float>(i) * 0.25f);
    b.data()[i] = floatToHalf(-1.0f);
  }
  auto outputs = model->predict({{"a", a}, {"b", b}});
  ASSERT_EQ(outputs.count("sum"), 1u);
  ASSERT_EQ(outputs.count("scaled"), 1u);
  // Through a const reference data() only reads and never detaches.
  const MultiArray& scaled = outputs["scaled"];
  EXPECT_EQ(scaled.shape(), (std::vector<int>{1, 3, 2, 4}));
  for (std::size_t i = 0; i < scaled.count(); ++i) {
    EXPECT_EQ(halfToFloat(scaled.data()[i]), (i * 0.25 - 1.0) * 2.0) << i;
  }
  // b is missing, which predict() notices before it runs the network. No value for w is ever asked
  // for, as it is an initializer.
  EXPECT_THROW(model->predict({{"a", a}}), MlError);
  const auto plan = model->computePlan();
  ASSERT_FALSE(plan.empty());
  for (const auto& operation : plan) {
    EXPECT_NE(operation.type, "Const");
    EXPECT_EQ(operation.device, Device::cpu);
  }
}

TEST_F(GraphFolder, LoadErrorsNameTheFile) {
  // The folder exists but holds no model.onnx, so load() fails on opening the file.
  const fs::path empty = dir_ / "empty.mlmodelc";
  fs::create_directories(empty);
  try {
    Model::load(empty.string(), ComputeUnits::cpuAndGpu);
    FAIL();
  } catch (const MlError& error) {
    EXPECT_NE(std::string(error.what()).find("empty.mlmodelc/model.onnx"), std::string::npos);
  }
  // The first byte, 'n' (0x6e), reads as field 13 with wire type 6, so the signature reader
  // refuses the file before OpenCV gets it.
  std::ofstream(empty / "model.onnx") << "not a graph";
  EXPECT_THROW(Model::load(empty.string(), ComputeUnits::cpuOnly), MlError);
}

}  // namespace
}  // namespace platform::ml
