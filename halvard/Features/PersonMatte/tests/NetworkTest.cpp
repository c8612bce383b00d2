#include <halvard/person_matte/FrameMatter.h>
#include <halvard/person_matte/PersonMatteError.h>
#include <halvard/person_matte/PersonMatteNetwork.h>
#include <platform/ml/Half.h>
#include <platform/ml/MlError.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "MatteTestSupport.h"

namespace halvard::person_matte {
namespace {

namespace fs = std::filesystem;

namespace ml = platform::ml;
using testing::standinModel;

// Replaces the placement check with one that does nothing and leaves the other settings at their
// defaults. GuardsNeuralEngineLoads compares everything captured from stderr, so any extra line
// written while a network is built would fail it.
NetworkLoading quiet() {
  NetworkLoading loading;
  loading.placementCheck = [](const CompiledModels&) {};
  return loading;
}

TEST(PersonMatteNetwork, ReadsGridsFromTheDeclaredShapes) {
  const struct {
    std::string options;
    GridSize coarse;
    std::optional<GridSize> context;
  } cases[] = {
      {"--coarse 320x180", {320, 180}, std::nullopt},
      {"--shallow --coarse 384x216 --context 192x108", {384, 216}, GridSize{192, 108}},
  };
  for (const auto& c : cases) {
    const auto dir = standinModel(c.options);
    PersonMatteNetwork network(PersonMatteModels::locate(dir.string()), quiet());
    EXPECT_EQ(network.coarseSize(), c.coarse) << c.options;
    EXPECT_EQ(network.contextSize(), c.context) << c.options;
    EXPECT_EQ(network.hasShallow(), c.context.has_value());
    // The stand-in's fixed reshapes fail unless every program gets its own grid and the decoder
    // its seven features.
    PersonMatteInputs inputs({0, 0, 1, 1}, network.coarseSize(), network.contextSize());
    // The inputs were never prepared from a frame, so only the shapes and the size of the result
    // are tested here, not the values.
    const auto matte = network.matte(inputs);
    EXPECT_EQ(matte.count(), kMatteBytes);
  }
}

TEST(PersonMatteNetwork, RefusesAModelOfTheWrongShapeOrFeatures) {
  // A decoder of the other form lacks the features it is given.
  const auto shallow = standinModel("--shallow");
  const auto plain = standinModel();
  fs::remove_all(shallow / "decoder.mlmodelc");
  fs::copy(plain / "decoder.mlmodelc", shallow / "decoder.mlmodelc");
  // Construction has to succeed with the wrong decoder: it stands outside the EXPECT_THROW, and
  // the mismatch only shows when matte is called.
  PersonMatteNetwork mixed(PersonMatteModels::locate(shallow.string()), quiet());
  PersonMatteInputs inputs({0, 0, 1, 1}, mixed.coarseSize(), mixed.contextSize());
  EXPECT_THROW(mixed.matte(inputs), ml::MlError);
  // Inputs without context planes for a model with shallow.
  PersonMatteInputs noContext({0, 0, 1, 1}, mixed.coarseSize(), std::nullopt);
  // The decoder is still the wrong one, so getting this message instead of an MlError shows that
  // the absent context is noticed before the decoder fails.
  try {
    mixed.matte(noContext);
    FAIL();
  } catch (const PersonMatteError& error) {
    EXPECT_EQ(error.description(), "No compiled matte program the context grid's input");
  }

  const struct {
    std::string options;
    std::string message;
  } cases[] = {
      {"--image-rank3 backbone",
       "No compiled matte program backbone's [1, 3, height, width] image input (an export from "
       "before 2026-10-05?)"},
      {"--shallow --image-rank3 shallow",
       "No compiled matte program shallow's [1, 3, height, width] image input (an export from "
       "before 2026-10-05?)"},
  };
  for (const auto& c : cases) {
    try {
      PersonMatteNetwork network(PersonMatteModels::locate(standinModel(c.options).string()),
                                 quiet());
      ADD_FAILURE() << c.options;
    } catch (const PersonMatteError& error) {
      EXPECT_EQ(error.description(), c.message);
    }
  }
  // The entry is erased after locate has run on an intact folder, so it is the constructor's own
  // check that fails. Its message names the program, while FrameMatter on a folder without the
  // refiner reports the path.
  CompiledModels missing = PersonMatteModels::locate(plain.string());
  missing.erase("refiner");
  try {
    PersonMatteNetwork network(missing, quiet());
    FAIL();
  } catch (const PersonMatteError& error) {
    EXPECT_EQ(error.description(), "No compiled matte program refiner");
  }
}

TEST(PersonMatteNetwork, RefusesAShortOrMissingMatte) {
  // A matte that is too short and one that is absent are both reported as missingOutput, and only
  // by matte: the network is built outside the try.
  for (const std::string options : {"--matte-rows 575", "--no-output matte"}) {
    PersonMatteNetwork network(PersonMatteModels::locate(standinModel(options).string()), quiet());
    PersonMatteInputs inputs({0, 0, 1, 1}, network.coarseSize(), network.contextSize());
    try {
      network.matte(inputs);
      ADD_FAILURE() << options;
    } catch (const PersonMatteError& error) {
      EXPECT_EQ(error.errorCase(), PersonMatteError::Case::missingOutput) << options;
    }
  }
  EXPECT_THROW(FrameMatter::matteBytes(ml::MultiArray({1, 1, 575, 1024})), PersonMatteError);
}

// A loader that blocks until released, or fails after a delay, for the Neural Engine loads.
struct ScriptedLoader {
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::vector<std::pair<std::string, ml::ComputeUnits>> calls;

  std::shared_ptr<ml::Model> load(const std::string& folder, ml::ComputeUnits units, bool hang,
                                  bool fail) {
    {
      std::lock_guard lock(mutex);
      // The call is logged before it can block or fail, so a load that hangs still shows up. The
      // lock ends with this block; held during the model load, it would make other loads and
      // releaseAll wait.
      calls.emplace_back(fs::path(folder).filename().string(), units);
    }
    if (ml::includesNeuralEngine(units) && hang) {
      std::unique_lock lock(mutex);
      // The predicate keeps a releaseAll that comes before the wait from being lost.
      released.wait(lock, [&] { return release; });
    }
    if (ml::includesNeuralEngine(units) && fail) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      throw ml::MlError("the load failed");
    }
    return ml::Model::load(folder, units);
  }
  void releaseAll() {
    std::lock_guard lock(mutex);
    release = true;
    released.notify_all();
  }
};

TEST(PersonMatteNetwork, GuardsNeuralEngineLoads) {
  const auto dir = standinModel();
  {
    // A backbone load that never returns: one line naming it, then the CPU-and-GPU load.
    // Shared with the loading thread, which outlives this scope.
    auto shared = std::make_shared<ScriptedLoader>();
    ScriptedLoader& scripted = *shared;
    NetworkLoading loading = quiet();
    loading.neuralEngineGuard = std::chrono::milliseconds(200);
    // Capturing the pointer by value gives each copy of the loader a share in the object, which
    // the blocked thread still uses when it wakes.
    loading.loader = [shared](const std::string& folder, ml::ComputeUnits units) {
      return shared->load(folder, units, folder.ends_with("backbone.mlmodelc"), false);
    };
    ::testing::internal::CaptureStderr();
    PersonMatteNetwork network(PersonMatteModels::locate(dir.string()), loading);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines,
              "[PersonMatte] backbone.mlmodelc: no Neural Engine load in 0.2 s, on the GPU "
              "instead\n");
    // Has to come before the lock below: releaseAll takes the same non-recursive mutex and would
    // deadlock with it held.
    scripted.releaseAll();
    std::lock_guard lock(scripted.mutex);
    const auto fallback =
        std::find(scripted.calls.begin(), scripted.calls.end(),
                  std::make_pair(std::string("backbone.mlmodelc"), ml::ComputeUnits::cpuAndGpu));
    EXPECT_NE(fallback, scripted.calls.end());
  }
  {
    // A load that fails within the guard fails the construction; no fallback load.
    auto shared = std::make_shared<ScriptedLoader>();
    ScriptedLoader& scripted = *shared;
    NetworkLoading loading = quiet();
    loading.neuralEngineGuard = std::chrono::milliseconds(5000);
    loading.loader = [shared](const std::string& folder, ml::ComputeUnits units) {
      return shared->load(folder, units, false, folder.ends_with("backbone.mlmodelc"));
    };
    EXPECT_THROW(PersonMatteNetwork(PersonMatteModels::locate(dir.string()), loading), ml::MlError);
    std::lock_guard lock(scripted.mutex);
    // One call means the backbone was the first program asked for and its failure stopped both a
    // GPU retry and the other programs. The ASSERT also protects the index on the next line.
    ASSERT_EQ(scripted.calls.size(), 1u);
    EXPECT_EQ(scripted.calls[0].second, ml::ComputeUnits::cpuAndNeuralEngine);
  }
}

TEST(FrameMatter, BuildsOneNetworkAtATime) {
  const auto dir = standinModel();
  std::mutex mutex;
  int loading = 0;
  int most = 0;
  NetworkLoading counted = quiet();
  counted.loader = [&](const std::string& folder, ml::ComputeUnits units) {
    {
      std::lock_guard lock(mutex);
      most = std::max(most, ++loading);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto model = ml::Model::load(folder, units);
    std::lock_guard lock(mutex);
    --loading;
    return model;
  };
  auto build = [&] { FrameMatter matter(dir.string(), {0, 0, 1, 1}, counted); };
  std::thread first(build), second(build);
  first.join();
  second.join();
  // Both joins come first, so the builders' updates are visible without the mutex. A 1 rules out
  // overlapping loads within one build as well as between the two.
  EXPECT_EQ(most, 1);
}

TEST(FrameMatter, MissingProgramFailsWithoutTheLock) {
  const auto dir = standinModel();
  fs::remove_all(dir / "refiner.mlmodelc");
  std::lock_guard held(PersonMatteNetwork::firstUseLock());  // would block a builder
  try {
    // Built on the thread that holds the lock: a constructor that took it before looking for the
    // programs would hang the test rather than fail an expectation.
    FrameMatter matter(dir.string(), {0, 0, 1, 1}, quiet());
    FAIL();
  } catch (const PersonMatteError& error) {
    EXPECT_EQ(error.description(),
              "No compiled matte program " + (dir / "refiner.mlmodelc").string());
  }
}

TEST(FrameMatter, ConvertsNetworkValuesToBytes) {
  // Values are held to 0 to 1, scaled by 255 and rounded to the nearest: 0.5 gives 127.5 and so
  // 128, 0.25 gives 63.75 and so 64.
  const struct {
    float value;
    int byte;
  } cases[] = {{1.02f, 255}, {-0.01f, 0}, {0.0f, 0}, {1.0f, 255}, {0.5f, 128}, {0.25f, 64}};
  ml::MultiArray values({1, 1, kMatteHeight, kMatteWidth});
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    values.data()[i * 1000] = ml::floatToHalf(cases[i].value);
  }
  const auto bytes = FrameMatter::matteBytes(values);
  ASSERT_EQ(bytes.size(), kMatteBytes);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(bytes[i * 1000], cases[i].byte) << cases[i].value;
  }
}

TEST(FrameMatter, MattesTheWindowAgainstAScalarReference) {
  const auto dir = standinModel("--coarse 256x144");
  const auto frame = testing::patternFrame(1920, 1080);
  for (const MatteWindow window : {MatteWindow{0, 0, 1, 1}, MatteWindow{0.25, 0, 0.5, 1}}) {
    FrameMatter matter(dir.string(), window, quiet());
    const auto matte = matter.matte(frame.view());
    ASSERT_EQ(matte.size(), kMatteBytes);
    int worst = 0;
    for (int y = 0; y < kMatteHeight; y += 7) {
      for (int x = 0; x < kMatteWidth; x += 5) {
        const double red =
            testing::referencePlane(frame, window, kMatteWidth, kMatteHeight, 2, 2, x, y, 0);
        // Maps the reference's -1 to 1 range to a byte: -1 gives 0, 0 gives 127.5 rounded to 128,
        // and 1 gives 255.
        const int expected = static_cast<int>(std::lround((red + 1) / 2 * 255));
        worst = std::max(worst, std::abs(matte[std::size_t(y) * kMatteWidth + x] - expected));
      }
    }
    EXPECT_LE(worst, 1) << window.x;
  }
}

}  // namespace
}  // namespace halvard::person_matte
