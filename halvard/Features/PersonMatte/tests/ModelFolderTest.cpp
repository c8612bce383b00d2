/*
 * Checks how the compiled programs of a matte model are found in a folder, how a bundled model's
 * name is resolved from the program's own path, how operations off the Neural Engine are reported,
 * and what the errors say. The folder tests build trees of empty directories in scratch folders,
 * so no model is loaded. The placement tests use a hand-made plan and an examiner that throws in
 * place of real compute plans.
 */
#include <halvard/person_matte/PersonMatteError.h>
#include <halvard/person_matte/PersonMatteModels.h>
#include <halvard/person_matte/PlacementCheck.h>

#include <fstream>
#include <future>

#include "MatteTestSupport.h"

namespace halvard::person_matte {
namespace {

namespace fs = std::filesystem;

using testing::scratch;

// Compiled programs are directories, so empty folders are enough for the lookup. Calling it again
// on the same folder adds programs and keeps those already there.
void makePrograms(const fs::path& dir, std::initializer_list<const char*> names) {
  for (const char* name : names) fs::create_directories(dir / (std::string(name) + ".mlmodelc"));
}

TEST(ModelFolder, ListsFourOrFivePrograms) {
  const fs::path four = scratch("four");
  makePrograms(four, {"backbone", "context", "decoder", "refiner"});
  auto programs = PersonMatteModels::locate(four.string());
  EXPECT_EQ(programs.size(), 4u);
  EXPECT_EQ(programs.at("decoder"), (four / "decoder.mlmodelc").string());
  // "shallow" is optional: without it the lookup succeeds and the map simply has no such entry.
  EXPECT_EQ(programs.count("shallow"), 0u);

  // Added to the same folder to show that a second lookup reads the disk again.
  makePrograms(four, {"shallow"});
  programs = PersonMatteModels::locate(four.string());
  EXPECT_EQ(programs.size(), 5u);
  EXPECT_EQ(programs.at("shallow"), (four / "shallow.mlmodelc").string());
}

// Both decoder and refiner are missing, but the error names only the decoder, which is looked for
// first.
TEST(ModelFolder, NamesTheFirstMissingProgram) {
  const fs::path dir = scratch("missing");
  makePrograms(dir, {"backbone", "context"});
  try {
    PersonMatteModels::locate(dir.string());
    FAIL();
  } catch (const PersonMatteError& error) {
    EXPECT_EQ(error.errorCase(), PersonMatteError::Case::missingProgram);
    EXPECT_EQ(error.description(),
              "No compiled matte program " + (dir / "decoder.mlmodelc").string());
  }
}

TEST(ModelFolder, FindsNamedModelsNextToTheProgramOrOneUp) {
  const fs::path root = scratch("bundle");
  fs::create_directories(root / "bin");
  std::ofstream(root / "bin" / "halvard") << "";
  // "upper" exists only one level above bin, while "both" exists in both places, so the result
  // shows that the nearer folder wins.
  fs::create_directories(root / "arm64/person-matte/upper");
  fs::create_directories(root / "arm64/person-matte/both");
  fs::create_directories(root / "bin/arm64/person-matte/both");
  // The link lies outside bin on purpose. If it were not resolved, "next to the program" would
  // mean the root, and "both" would be found in the wrong arm64 folder.
  fs::create_symlink(root / "bin" / "halvard", root / "link");
  const std::string program = (root / "link").string();  // resolved to bin/halvard
  EXPECT_EQ(PersonMatteModels::bundledDirectory("both", program),
            (root / "bin/arm64/person-matte/both").string());
  EXPECT_EQ(PersonMatteModels::bundledDirectory("upper", program),
            (root / "arm64/person-matte/upper").string());
  try {
    PersonMatteModels::bundledDirectory("absent", program);
    FAIL();
  } catch (const PersonMatteError& error) {
    EXPECT_EQ(error.description(),
              "No compiled matte program person-matte/absent next to " + (root / "bin").string());
  }
}

// A name must be a single plain folder name: empty names, separators, absolute paths, embedded
// zero bytes and ".." anywhere, even in "x..y", are refused.
TEST(ModelFolder, RefusesNamesThatAreNotOneFolderName) {
  const fs::path root = scratch("names");
  fs::create_directories(root / "arm64/person-matte");
  fs::create_directories(root / "secret");
  std::ofstream(root / "halvard") << "";
  // The length of 5 keeps the zero byte and what follows; without it the string would end at "ok"
  // and pass as an ordinary name.
  const std::string names[] = {
      "", "..", "../secret", "a/b", "/etc", "x..y", std::string("ok\0no", 5)};
  for (const auto& name : names) {
    try {
      PersonMatteModels::bundledDirectory(name, (root / "halvard").string());
      ADD_FAILURE() << name;
    } catch (const PersonMatteError& error) {
      EXPECT_EQ(error.errorCase(), PersonMatteError::Case::missingProgram);
      // A model that is merely absent gets a "next to" message instead, so this text shows that
      // the name itself was refused.
      EXPECT_NE(error.description().find("not a model name"), std::string::npos);
    }
  }
}

TEST(PlacementCheck, ReportsOperationsOffTheNeuralEngine) {
  std::vector<platform::ml::PlannedOperation> plan(116,
                                                   {"conv", platform::ml::Device::neuralEngine});
  // Inserting in ascending order leaves the four at indices 3, 10, 20 and 30, and 116 + 4 makes
  // 120. The result keeps plan order and repeats.
  plan.insert(plan.begin() + 3, {"softmax", platform::ml::Device::cpu});
  plan.insert(plan.begin() + 10, {"gather", platform::ml::Device::gpu});
  plan.insert(plan.begin() + 20, {"softmax", platform::ml::Device::gpu});
  plan.insert(plan.begin() + 30, {"softmax", platform::ml::Device::cpu});
  const auto result = PlacementCheck::offNeuralEngineOperations(plan);
  EXPECT_EQ(result.total, 120);
  EXPECT_EQ(result.operations,
            (std::vector<std::string>{"softmax", "gather", "softmax", "softmax"}));
  // The report groups equal names with their counts; gather comes before softmax although softmax
  // is both earlier and more frequent in the plan.
  EXPECT_EQ(PlacementCheck::reportLine("backbone", result, "/m/backbone.mlmodelc"),
            "[PersonMatte] backbone: 4 of 120 operations run off the Neural Engine (gather ×1, "
            "softmax ×3) — /m/backbone.mlmodelc");
  // With nothing off the Neural Engine the line is empty, so there is nothing to report.
  EXPECT_EQ(PlacementCheck::reportLine("decoder", {{}, 50}, "/m/decoder.mlmodelc"), "");
}

TEST(PlacementCheck, ExaminesEachFolderOnce) {
  const fs::path dir = scratch("placement");
  const CompiledModels programs = {{"backbone", (dir / "backbone.mlmodelc").string()},
                                   {"context", (dir / "context.mlmodelc").string()},
                                   {"decoder", (dir / "decoder.mlmodelc").string()}};
  // Lets the test wait for the second examination, whichever thread the examiner runs on.
  std::promise<std::vector<std::string>> examined;
  std::vector<std::string> seen;
  auto examiner = [&](const std::string& path) -> PlacementCheck::Result {
    seen.push_back(path);
    if (seen.size() == 2) examined.set_value(seen);
    // A failing examiner must not stop the check: its message goes into the log line and the next
    // program is still examined.
    throw std::runtime_error("no plan here");
  };
  ::testing::internal::CaptureStderr();
  // "shallow" is asked for but is not among the programs, so it is passed over; the other two are
  // examined in the order of this list.
  PlacementCheck::once(programs, {"backbone", "decoder", "shallow"}, examiner);
  PlacementCheck::once(programs, {"backbone", "decoder", "shallow"}, examiner);
  const auto paths = examined.get_future().get();
  const std::string lines = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(paths, (std::vector<std::string>{programs.at("backbone"), programs.at("decoder")}));
  EXPECT_NE(lines.find("[PersonMatte] backbone: no compute plan (no plan here)\n"),
            std::string::npos);
}

TEST(PersonMatteError, DescriptionsCarryTheirPrefixes) {
  // Twelve frames, 0 to 110, but the description lists only the first ten and so ends at 90.
  std::vector<std::int64_t> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back(i * 10);
  const struct {
    PersonMatteError error;
    std::string description;
  } cases[] = {
      {PersonMatteError::missingProgram("backbone"), "No compiled matte program backbone"},
      {PersonMatteError::missingFrames(twelve),
       "The decoder never showed frames [0, 10, 20, 30, 40, 50, 60, 70, 80, 90]"},
      {PersonMatteError::missingFrames({}), "The decoder never showed frames []"},
      {PersonMatteError::noMetal("no sampler"), "Cannot prepare the network's input: no sampler"},
      {PersonMatteError::missingOutput(), "The matte network returned no matte"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.description(), c.description);
}

}  // namespace
}  // namespace halvard::person_matte
