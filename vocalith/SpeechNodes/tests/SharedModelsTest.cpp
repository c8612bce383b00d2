// One network per weights file for every user at once: loaded once however many ask together,
// shared while held, loaded again once let go or once the file changed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "speech_nodes/SharedModels.h"

namespace {

namespace fs = std::filesystem;
using speech_nodes::SharedModels;

struct Network {
  int loadedAs;
};

class SharedModelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("shared-models-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    write("weights");
  }
  void TearDown() override { fs::remove_all(folder_); }

  void write(const std::string& text) const { std::ofstream(path()) << text; }
  std::string path() const { return (folder_ / "net.safetensors").string(); }

  // A network of the file, counting the loads.
  std::shared_ptr<Network> get(uint64_t layout = 1) {
    return models_.get<Network>("test", path(), layout, [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a load others wait for
      return std::make_shared<Network>(Network{++loads_});
    });
  }

  fs::path folder_;
  SharedModels models_;
  std::atomic<int> loads_ = 0;
};

TEST_F(SharedModelsTest, OneLoadForEveryoneAtOnceAgainOnceLetGoOrChanged) {
  std::vector<std::shared_ptr<Network>> held(8);
  std::vector<std::thread> threads;
  for (auto& slot : held) threads.emplace_back([&] { slot = get(); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(loads_, 1);
  for (const auto& network : held) EXPECT_EQ(network, held.front());
  EXPECT_NE(get(2), held.front()) << "another layout is another network";

  held.clear();
  EXPECT_EQ(get()->loadedAs, 3) << "let go, it is loaded again";
  const auto kept = get();
  EXPECT_EQ(get(), kept);
  write("other weights");  // another size: another file
  EXPECT_NE(get(), kept);
  EXPECT_EQ(loads_, 5);
}

TEST_F(SharedModelsTest, WhatIsNoRegularFileIsNeverShared) {
  fs::remove(path());
  fs::create_directory(path());
  const auto first = get();
  EXPECT_NE(get(), first);
  EXPECT_EQ(loads_, 2);
}

}  // namespace
