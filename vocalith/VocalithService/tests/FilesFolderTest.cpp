// The model files folder and the kernel library file, over folders made for each case; and the
// group's descriptor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include <test_support/TempDir.h>
#include <vocalith/SpeechModelError.h>

#include "vocalith_service/AudioEnhancement.h"
#include "vocalith_service/FilesFolder.h"
#include "vocalith_service/KernelLibrary.h"

namespace {

namespace fs = std::filesystem;
using vocalith::SpeechModelError;
using vocalith_service::filesFolder;
using vocalith_service::KernelLibrary;
using vocalith_service::KernelLibraryError;
using vocalith_service::processorDevice;

// Creates missing parent folders and truncates a file already there, so a case can replace the
// contents of an earlier one at the same path.
void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string library() { return KernelLibrary::text(); }

TEST(FilesFolderTest, TheProgramsFolderComesFirstThenArm64BesideIt) {
  test_support::TempDir dir("files-folder");
  const fs::path p = dir / "MacOS", arm64 = dir / "arm64";
  // The program's folder exists but is empty, and "arm64" does not exist yet, so neither candidate
  // can match.
  fs::create_directories(p);
  try {
    filesFolder(p.string(), processorDevice);
    ADD_FAILURE();
  } catch (const SpeechModelError& e) {
    // The error names the program's folder, not the "arm64" one.
    EXPECT_EQ(e, SpeechModelError::filesNotFound(p.string()));
  }
  put(arm64 / "mlx.metallib", library());
  // The program's folder still has no library, so the search falls through to the folder beside
  // it.
  EXPECT_EQ(filesFolder(p.string(), processorDevice), arm64.string());
  put(p / "mlx.metallib", library());
  // Both folders now hold a valid library, and the program's own wins.
  EXPECT_EQ(filesFolder(p.string(), processorDevice), p.string());
  // A file in the program's folder that does not load fails; "arm64" is not tried.
  put(p / "mlx.metallib", "MTLB\x01\x02");
  EXPECT_THROW(filesFolder(p.string(), processorDevice), KernelLibraryError);
  // A dangling link is an entry too: it is found, and fails to load.
  fs::remove(p / "mlx.metallib");
  // "arm64" still holds a good library here. If the search followed the link, it would find
  // nothing, go on to that folder and succeed, and the expectation below would fail.
  fs::create_symlink(dir / "nowhere", p / "mlx.metallib");
  EXPECT_THROW(filesFolder(p.string(), processorDevice), KernelLibraryError);
}

TEST(FilesFolderTest, NoDeviceIsNoGPUBeforeTheLibraryIsRead) {
  test_support::TempDir dir("files-folder");
  // The file is present but not loadable. Were it read before the device was asked for, a
  // KernelLibraryError would escape the catch below and fail the test.
  put(dir / "mlx.metallib", "not a library");
  // The two ways to have no device: a provider that is itself empty, and one that can be called
  // but answers nothing.
  for (const vocalith_service::DeviceProvider& none :
       {vocalith_service::DeviceProvider{}, vocalith_service::DeviceProvider{[] {
          return std::optional<vocalith_service::ComputeDevice>();
        }}}) {
    try {
      filesFolder(dir.path().string(), none);
      ADD_FAILURE();
    } catch (const SpeechModelError& e) {
      EXPECT_EQ(e.kind(), SpeechModelError::Case::noGPU);
    }
  }
}

TEST(FilesFolderTest, TheProgramFolderIsTheProgramsOwnFile) {
  char self[4096];
  // readlink does not terminate its result, so one byte is held back for the zero written below.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  // The expected value comes from the system call directly, apart from the filesystem library that
  // programFolder uses.
  EXPECT_EQ(vocalith_service::programFolder(), fs::path(self).parent_path().string());
  EXPECT_TRUE(fs::path(vocalith_service::programFolder()).is_absolute());
}

TEST(KernelLibraryTest, OnlyTheWholeLibraryLoads) {
  test_support::TempDir dir("kernel-library");
  KernelLibrary::write((dir / "mlx.metallib").string());
  EXPECT_NO_THROW(KernelLibrary::load((dir / "mlx.metallib").string()));
  // The text is spelled out in full instead of being compared with text(), so a renamed, added or
  // moved kernel in the array layer shows up here.
  EXPECT_EQ(test_support::readFile(dir / "mlx.metallib"),
            "vocalith kernel library 1\ntfr_layer_norm\ntfr_winograd_in\ntfr_winograd_glu_in\n"
            "tfr_winograd_out_res\ntfr_attn\n");
  const std::string good = library();
  // The says member tells the two refusals apart: a wrong first line means the file is no kernel
  // library, while a right one with other contents means the kernels differ. The "too long" case
  // goes past the read limit but starts with a good header, so it gets the second message.
  const struct {
    const char* what;
    std::string text;
    const char* says;
  } cases[] = {
      {"empty", "", "is not a kernel library"},
      {"another header", "vocalith kernel library 2\n" + good.substr(good.find('\n') + 1),
       "is not a kernel library"},
      {"a kernel missing", good.substr(0, good.rfind("tfr_attn")), "does not hold the kernels"},
      {"a kernel more", good + "tfr_other\n", "does not hold the kernels"},
      {"kernels reordered",
       std::string(KernelLibrary::kHeader) +
           "\ntfr_attn\ntfr_layer_norm\ntfr_winograd_in\ntfr_winograd_glu_in\n"
           "tfr_winograd_out_res\n",
       "does not hold the kernels"},
      {"too long", good + std::string(5000, 'x'), "does not hold the kernels"},
  };
  // The cases share one path, each overwriting the file of the case before.
  for (const auto& c : cases) {
    put(dir / "case", c.text);
    try {
      KernelLibrary::load((dir / "case").string());
      ADD_FAILURE() << c.what;
    } catch (const KernelLibraryError& e) {
      // The bridge sends the domain as the error's name, so the two must agree, and the message
      // must name the file at fault.
      EXPECT_EQ(e.name(), "KernelLibraryErrorDomain");
      EXPECT_EQ(e.domain(), e.name());
      EXPECT_NE(e.message().find(c.says), std::string::npos) << c.what << ": " << e.message();
      EXPECT_NE(e.message().find((dir / "case").string()), std::string::npos) << c.what;
    }
  }
  // A folder or a missing file under that name: the error says why.
  fs::create_directories(dir / "folder");
  // Neither can be opened as a regular file, so both take the path where the open error is turned
  // into a KernelLibraryError.
  for (const char* name : {"folder", "missing"}) {
    try {
      KernelLibrary::load((dir / name).string());
      ADD_FAILURE() << name;
    } catch (const KernelLibraryError& e) {
      EXPECT_NE(e.message().find(name), std::string::npos) << e.message();
    }
  }
  // Writing never follows or replaces a file in its way half-written.
  EXPECT_THROW(KernelLibrary::write((dir / "nowhere" / "mlx.metallib").string()),
               std::system_error);
}

TEST(AudioEnhancementTest, OneDedicatedGroupWithOneRender) {
  const auto& group = vocalith_service::AudioEnhancement::exposedGroup();
  // Equal addresses show that the descriptor is one shared object, not built anew for each call.
  EXPECT_EQ(&group, &vocalith_service::AudioEnhancement::exposedGroup());
  EXPECT_EQ(group.name, "audioEnhancement");
  EXPECT_EQ(group.isolation, native_bridge::GroupIsolation::kDedicatedProcess);
  EXPECT_EQ(*group.documentation,
            "The same render as halvard's `audioEnhancement.render`, for chains that list a "
            "speech model:\nTF-Restormer and MossFormer2 need macOS 14 and Apple silicon, which "
            "halvard does not. Each call\nruns in a process of its own, so a crash in a model "
            "fails only that render.");
  // Fatal on failure, because the next line reads the first method.
  ASSERT_EQ(group.methods.size(), 1u);
  const auto& render = group.methods[0];
  EXPECT_EQ(render.name, "render");
  EXPECT_EQ(render.kind, native_bridge::MethodKind::kMethod);
  EXPECT_TRUE(render.isThrowing);
  // Reduced to name and default pairs so that a single comparison covers the order, the names and
  // which parameters may be left out. The order matters because the call reads its arguments by
  // position.
  std::vector<std::pair<std::string, bool>> parameters;
  for (const auto& p : render.parameters) parameters.emplace_back(p.name, p.hasDefaultValue);
  EXPECT_EQ(parameters, (std::vector<std::pair<std::string, bool>>{{"inputPath", false},
                                                                   {"outputPath", false},
                                                                   {"processors", false},
                                                                   {"onProgress", true},
                                                                   {"signal", true}}));
}

}  // namespace
