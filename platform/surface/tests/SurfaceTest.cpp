#include <platform/surface/Surface.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <platform/surface/SurfaceError.h>
#include <platform/surface/SurfaceLock.h>

#include "ChildProcess.h"

namespace platform::surface {
namespace {

using testing::ChildProcess;

// Every test of this program uses one registry of its own, shared with the probes it starts.
class SurfaceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { registry_ = testing::useFreshRegistry(); }
  static void TearDownTestSuite() { std::filesystem::remove_all(registry_); }

  static std::size_t registeredCount() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(registry_)) {
      if (entry.path().filename() != "lock") ++count;
    }
    return count;
  }

  // The path of the memory object the registry names under `id` (text such as "7").
  static std::string memoryObjectOf(const std::string& id) {
    std::ifstream entry(registry_ + "/" + id);
    std::string name;
    std::getline(entry, name);
    return "/dev/shm/tesserine-surface-" + name;
  }

  static Surface makeBGRA(std::uint32_t width = 8, std::uint32_t height = 4) {
    return Surface::create(SurfaceLayout::standard(PixelFormat::kBGRA, width, height, 16));
  }

  static inline std::string registry_;
};

const std::string kProbe = SURFACE_PROBE_PATH;

TEST_F(SurfaceTest, LookupInTheSameProcessSharesPixelsAndProperties) {
  Surface made =
      Surface::create(SurfaceLayout::standard(PixelFormat::kBiPlanar420VideoRange, 64, 32, 64));
  made.setProperty("SurfaceHandleKey", "key-1");
  made.planeBaseAddress(1)[5] = 77;

  std::optional<Surface> found = Surface::lookup(made.id());
  ASSERT_TRUE(found);
  EXPECT_TRUE(*found == made);  // the mapping this process holds, not a second one
  EXPECT_EQ(found->layout(), made.layout());
  EXPECT_EQ(found->property("SurfaceHandleKey"), "key-1");
  EXPECT_EQ(found->planeBaseAddress(1)[5], 77);
  EXPECT_EQ(found->planeBaseAddress(1) - found->baseAddress(), 64 * 32);
  EXPECT_EQ(found->planeBaseAddress(2), nullptr);
  EXPECT_EQ(found->property("other"), std::nullopt);

  // Any reference this process still holds is shared, whichever made it; with the last one
  // gone (and no other process holding it) so is the surface.
  const std::uint32_t id = made.id();
  made = makeBGRA();
  std::optional<Surface> again = Surface::lookup(id);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again == *found);
  found.reset();
  again.reset();
  EXPECT_EQ(Surface::lookup(id), std::nullopt);
}

TEST_F(SurfaceTest, MemoryObjectsArePrivateAndUnguessable) {
  Surface a = makeBGRA();
  Surface b = makeBGRA();
  auto nameOf = [](const Surface& s) {
    std::ifstream file(registry_ + "/" + std::to_string(s.id()));
    std::string name;
    std::getline(file, name);
    return name;
  };
  for (const std::string& name : {nameOf(a), nameOf(b)}) {
    EXPECT_EQ(name.size(), 32u);  // 128 random bits in hexadecimal
    struct stat st = {};
    ASSERT_EQ(stat(("/dev/shm/tesserine-surface-" + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_NE(nameOf(a), nameOf(b));
  struct stat folder = {};
  ASSERT_EQ(stat(registry_.c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST_F(SurfaceTest, PropertiesAreSetOnceWhenAbsentAndBounded) {
  Surface surface = makeBGRA();
  EXPECT_EQ(surface.setPropertyIfAbsent("SurfaceHandleKey", "first"), "first");
  EXPECT_EQ(surface.setPropertyIfAbsent("SurfaceHandleKey", "second"), "first");
  surface.setProperty("SurfaceHandleKey", "third");
  EXPECT_EQ(Surface::lookup(surface.id())->property("SurfaceHandleKey"), "third");

  EXPECT_THROW(surface.setProperty("", "x"), SurfaceError);
  EXPECT_THROW(surface.setProperty(std::string(64, 'n'), "x"), SurfaceError);
  EXPECT_THROW(surface.setProperty("v", std::string(1024, 'v')), SurfaceError);
  surface.setProperty("v", std::string(1023, 'v'));
  for (int i = 0; i < 6; ++i) surface.setProperty("p" + std::to_string(i), "x");
  try {
    surface.setProperty("ninth", "x");
    ADD_FAILURE() << "a ninth property was stored";
  } catch (const SurfaceError& e) {
    EXPECT_EQ(e.code(), SurfaceError::Code::kPropertyTableFull);
  }
}

TEST_F(SurfaceTest, IdIsHandedOutAgainOnceItsSurfaceIsGone) {
  std::uint32_t firstId;
  {
    Surface first = makeBGRA();
    first.setProperty("SurfaceHandleKey", "old");
    firstId = first.id();
    Surface copy = first;  // copies share the one hold
  }
  EXPECT_EQ(Surface::lookup(firstId), std::nullopt);
  Surface second = makeBGRA(16, 16);
  EXPECT_EQ(second.id(), firstId);
  std::optional<Surface> found = Surface::lookup(firstId);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->widthPx(), 16u);
  EXPECT_EQ(found->property("SurfaceHandleKey"), std::nullopt);
}

// The ids this process holds are passed over without a look at the registry: the gaps between
// them are still filled lowest first, and no held id is handed out twice.
TEST_F(SurfaceTest, GapsBetweenHeldIdsAreFilledLowestFirst) {
  std::vector<std::optional<Surface>> held;
  for (int i = 0; i < 5; ++i) held.push_back(makeBGRA());
  std::vector<std::uint32_t> ids;
  for (const auto& s : held) ids.push_back(s->id());
  ASSERT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  held[3].reset();
  held[1].reset();
  EXPECT_EQ(makeBGRA().id(), ids[1]);  // let go of at once: the same gap again
  Surface second = makeBGRA();
  Surface fourth = makeBGRA();
  Surface beyond = makeBGRA();
  EXPECT_EQ(second.id(), ids[1]);
  EXPECT_EQ(fourth.id(), ids[3]);
  EXPECT_GT(beyond.id(), ids[4]);
  for (std::size_t i : {0u, 2u, 4u}) EXPECT_EQ(Surface::lookup(ids[i])->id(), held[i]->id());
  EXPECT_EQ(registeredCount(), 6u);
}

TEST_F(SurfaceTest, SurfaceLivesWhileAnyProcessHoldsIt) {
  std::uint32_t id;
  std::optional<ChildProcess> holder;
  {
    Surface surface = makeBGRA(4, 2);
    surface.setProperty("owner", "test");
    std::memset(surface.baseAddress(), 1, surface.layout().allocationBytes);
    id = surface.id();
    holder.emplace(kProbe, std::vector<std::string>{"hold", std::to_string(id)});
    EXPECT_EQ(holder->readLine(), "4x2 test");
    EXPECT_EQ(holder->readLine(), "32");  // 2 rows of 16 bytes, each byte 1
  }
  // The probe still holds it after this process let go.
  std::optional<Surface> again = Surface::lookup(id);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->property("owner"), "test");
  again.reset();
  holder.reset();  // the probe ends; nobody holds the surface now
  EXPECT_EQ(Surface::lookup(id), std::nullopt);
  EXPECT_EQ(registeredCount(), 0u);
}

TEST_F(SurfaceTest, SurfaceOfAProcessThatWasKilledIsGone) {
  ChildProcess creator(kProbe, {"create", "4", "4"});
  const auto id = static_cast<std::uint32_t>(std::stoul(creator.readLine()));
  {
    std::optional<Surface> found = Surface::lookup(id);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->property("owner"), "probe");
    EXPECT_EQ(found->baseAddress()[3], 0x5a);
  }
  creator.kill();
  creator.wait();
  EXPECT_EQ(Surface::lookup(id), std::nullopt);
  // Its id is free again.
  Surface next = makeBGRA();
  EXPECT_EQ(next.id(), id);
}

// A holder that ends in order (exit, quick_exit) while it still holds its surfaces takes with it
// those nobody else holds, entries and memory objects, without waiting for a later creation; one
// that another process holds stays until that one lets go. A child forked from a holder shares
// its locks, and its end takes nothing of the holder's.
TEST_F(SurfaceTest, AHolderThatEndsInOrderTakesWithItTheSurfacesNobodyElseHolds) {
  for (const char* how : {"exit", "quick_exit"}) {
    ChildProcess holder(kProbe, {"end", "4", "4", "3", how});
    std::vector<std::string> objects;
    std::optional<Surface> kept;
    for (int i = 0; i < 3; ++i) {
      const std::string id = holder.readLine();
      objects.push_back(memoryObjectOf(id));
      if (i == 1) kept = Surface::lookup(static_cast<std::uint32_t>(std::stoul(id)));
    }
    ASSERT_TRUE(kept);
    holder.closeInput();
    EXPECT_EQ(holder.wait(), 0) << how;
    EXPECT_FALSE(std::filesystem::exists(objects[0])) << how;
    EXPECT_FALSE(std::filesystem::exists(objects[2])) << how;
    EXPECT_EQ(registeredCount(), 1u) << how;
    ASSERT_TRUE(std::filesystem::exists(objects[1])) << how;
    EXPECT_EQ(Surface::lookup(kept->id())->widthPx(), 4u);
    kept.reset();
    EXPECT_FALSE(std::filesystem::exists(objects[1])) << how;
    for (const std::string& object : objects) ::unlink(object.c_str());
  }

  Surface mine = makeBGRA();
  const std::string object = memoryObjectOf(std::to_string(mine.id()));
  const pid_t child = fork();
  if (child == 0) std::quick_exit(0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(std::filesystem::exists(object));
  EXPECT_EQ(Surface::lookup(mine.id())->widthPx(), 8u);
}

// Every surface of a killed holder goes with the next creation, whatever its id, and with it
// its memory object; surfaces still held stay.
TEST_F(SurfaceTest, AKilledHoldersSurfacesAreAllCollectedByTheNextCreation) {
  Surface kept = makeBGRA();
  ChildProcess creator(kProbe, {"create", "256", "256", "20"});
  std::vector<std::string> objects;
  for (int i = 0; i < 20; ++i) {
    const std::string id = creator.readLine();
    objects.push_back(memoryObjectOf(id));
    ASSERT_EQ(objects.back().size(), std::string("/dev/shm/tesserine-surface-").size() + 32) << id;
    ASSERT_TRUE(std::filesystem::exists(objects.back()));
  }
  EXPECT_EQ(registeredCount(), 21u);
  creator.kill();
  creator.wait();

  Surface next = makeBGRA();
  for (const std::string& object : objects) EXPECT_FALSE(std::filesystem::exists(object)) << object;
  EXPECT_EQ(registeredCount(), 2u);  // `kept` and `next`
  EXPECT_EQ(Surface::lookup(kept.id())->widthPx(), 8u);
}

// A holder killed right after it started threads and made its surfaces: the kernel may tear down
// its address space, mappings and all, only after it was reaped. Its surfaces still go with the
// next creation (three of them, let go at once), entries and memory objects alike.
TEST_F(SurfaceTest, SurfacesOfAHolderKilledRightAfterMakingThemGoWithTheNextCreation) {
  for (int round = 0; round < 4; ++round) {
    ChildProcess burst(kProbe, {"burst", "640", "360", "12"});
    std::vector<std::string> objects;
    for (int i = 0; i < 12; ++i) objects.push_back(memoryObjectOf(burst.readLine()));
    EXPECT_TRUE(WIFSIGNALED(burst.wait()));
    for (int i = 0; i < 3; ++i) makeBGRA();
    EXPECT_EQ(registeredCount(), 0u) << "round " << round;
    for (const std::string& object : objects) {
      EXPECT_FALSE(std::filesystem::exists(object)) << object;
      ::unlink(object.c_str());
    }
  }
}

// Ids count per registry: a surface this process holds under id 1 of one registry does not keep
// the next creation in another from collecting that registry's id 1.
TEST_F(SurfaceTest, IdsHeldInOneRegistryDoNotHoldUpTheSweepOfAnother) {
  const std::string first = testing::useFreshRegistry();
  std::optional<Surface> kept = makeBGRA();
  ASSERT_EQ(kept->id(), 1u);
  const std::string second = testing::useFreshRegistry();
  ChildProcess creator(kProbe, {"create", "4", "4"});
  ASSERT_EQ(creator.readLine(), "1");
  std::ifstream entry(second + "/1");
  std::string name;
  std::getline(entry, name);
  creator.kill();
  creator.wait();
  std::optional<Surface> next = makeBGRA();
  EXPECT_EQ(next->id(), 1u);  // the killed creator's id, collected
  EXPECT_FALSE(std::filesystem::exists("/dev/shm/tesserine-surface-" + name)) << name;
  setenv("TESSERINE_SURFACE_REGISTRY", first.c_str(), 1);
  EXPECT_EQ(Surface::lookup(1)->widthPx(), 8u);
  setenv("TESSERINE_SURFACE_REGISTRY", registry_.c_str(), 1);
  // Let go of in their own registries, before those go.
  kept.reset();
  next.reset();
  std::filesystem::remove_all(first);
  std::filesystem::remove_all(second);
}

// A surface let go after the environment names another registry leaves its entry in its own
// registry, and neither touches nor makes the other.
TEST_F(SurfaceTest, ASurfaceLetGoGoesFromTheRegistryItWasMadeIn) {
  const std::string first = testing::useFreshRegistry();
  std::optional<Surface> made = makeBGRA();
  std::optional<Surface> found = Surface::lookup(made->id());
  ASSERT_TRUE(found);
  const std::string entry = first + "/" + std::to_string(made->id());
  ASSERT_TRUE(std::filesystem::exists(entry));
  const std::string elsewhere = first + "-moved";
  setenv("TESSERINE_SURFACE_REGISTRY", elsewhere.c_str(), 1);
  made.reset();
  found.reset();
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(std::filesystem::exists(elsewhere));
  setenv("TESSERINE_SURFACE_REGISTRY", registry_.c_str(), 1);
  std::filesystem::remove_all(first);
  std::filesystem::remove_all(elsewhere);
}

TEST_F(SurfaceTest, ReaderWaitsForAWriterInAnotherProcess) {
  Surface surface = makeBGRA();
  std::memset(surface.baseAddress(), 1, surface.layout().allocationBytes);
  ChildProcess writer(kProbe, {"write", std::to_string(surface.id()), "9"});
  ASSERT_EQ(writer.readLine(), "locked");
  std::uint8_t seen = 0;
  std::thread reader([&] {
    SurfaceReadLock lock(surface);
    seen = surface.baseAddress()[surface.layout().allocationBytes - 1];
  });
  writer.writeLine("go");
  EXPECT_EQ(writer.readLine(), "done");
  reader.join();
  EXPECT_EQ(seen, 9);  // the read lock was granted only after the write
}

// Another process cuts the memory short while this one waits to read: every lock and property
// access fails with kTruncated from then on, instead of faulting on the missing pages.
TEST_F(SurfaceTest, ASurfaceCutShortByAnotherProcessFailsItsLocksInsteadOfFaulting) {
  Surface surface = makeBGRA(64, 64);
  surface.setProperty("owner", "test");
  ChildProcess cutter(kProbe, {"truncate", std::to_string(surface.id()), "100"});
  ASSERT_EQ(cutter.readLine(), "locked");
  std::optional<SurfaceError::Code> readerSaw;
  std::thread reader([&] {
    try {
      SurfaceReadLock lock(surface);
      volatile std::uint8_t last = surface.baseAddress()[surface.layout().allocationBytes - 1];
      (void)last;
    } catch (const SurfaceError& error) {
      readerSaw = error.code();
    }
  });
  cutter.writeLine("go");
  EXPECT_EQ(cutter.readLine(), "done");
  reader.join();
  EXPECT_EQ(readerSaw, SurfaceError::Code::kTruncated);

  const std::vector<std::pair<const char*, std::function<void()>>> accesses = {
      {"read lock", [&] { SurfaceReadLock lock(surface); }},
      {"write lock", [&] { SurfaceWriteLock lock(surface); }},
      {"property", [&] { surface.property("owner"); }},
      {"set property", [&] { surface.setProperty("owner", "x"); }},
  };
  // A look-up does not hand out the cut mapping this process holds: it opens the object again
  // and finds it corrupt.
  try {
    Surface::lookup(surface.id());
    ADD_FAILURE() << "a look-up of a cut surface worked";
  } catch (const SurfaceError& error) {
    EXPECT_EQ(error.code(), SurfaceError::Code::kCorrupt) << error.message();
  }
  for (const auto& [what, access] : accesses) {
    try {
      access();
      ADD_FAILURE() << what << " of a cut surface worked";
    } catch (const SurfaceError& error) {
      EXPECT_EQ(error.code(), SurfaceError::Code::kTruncated) << what;
      EXPECT_NE(error.message().find("was cut short to 100 of its"), std::string::npos)
          << error.message();
    }
  }
}

// The cut lands while this process reads (no lock keeps another process from it): the read
// gives zeros instead of faulting, and the surface fails from then on.
TEST_F(SurfaceTest, ACutWhileReadingGivesZerosAndFailsTheSurfaceInsteadOfFaulting) {
  Surface surface = makeBGRA(64, 64);
  std::memset(surface.baseAddress(), 7, surface.layout().allocationBytes);
  const std::string object = memoryObjectOf(std::to_string(surface.id()));
  {
    SurfaceReadLock lock(surface);
    ASSERT_EQ(::truncate(object.c_str(), 0), 0);
    volatile const std::uint8_t* pixels = surface.baseAddress();
    EXPECT_EQ(pixels[surface.layout().allocationBytes - 1], 0);
    try {
      surface.checkIntact();
      ADD_FAILURE() << "a cut surface passed its check";
    } catch (const SurfaceError& error) {
      EXPECT_EQ(error.code(), SurfaceError::Code::kTruncated);
      EXPECT_EQ(error.message(), "Surface " + std::to_string(surface.id()) +
                                     " was cut short by another process while it was in use");
    }
  }
  EXPECT_THROW(surface.lockForReading(), SurfaceError);
  // Faults elsewhere are not taken for a surface's.
  EXPECT_DEATH(std::raise(SIGBUS), "");
}

// However many surfaces the process holds, each is guarded: a cut of the last of 1,100 while it is
// read gives zeros and fails it, while other threads make and let go of surfaces meanwhile.
TEST_F(SurfaceTest, ACutFailsTheSurfaceInsteadOfFaultingHoweverManyAreHeld) {
  constexpr std::size_t kHeld = 1100;
  struct rlimit files = {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_max < kHeld + 200) GTEST_SKIP() << "at most " << files.rlim_max << " files";
  const rlim_t before = files.rlim_cur;
  files.rlim_cur = files.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  {
    std::vector<Surface> held;
    for (std::size_t i = 0; i < kHeld; ++i) held.push_back(makeBGRA(2, 2));
    held.back().baseAddress()[0] = 9;
    Surface surface = makeBGRA(64, 64);
    std::memset(surface.baseAddress(), 7, surface.layout().allocationBytes);
    const std::string object = memoryObjectOf(std::to_string(surface.id()));

    std::atomic<bool> done = false;
    std::vector<std::thread> churn;
    for (int i = 0; i < 4; ++i) {
      churn.emplace_back([&] {
        while (!done) {
          Surface first = makeBGRA(2, 2);
          Surface second = makeBGRA(2, 2);
        }
      });
    }
    {
      SurfaceReadLock lock(surface);
      ASSERT_EQ(::truncate(object.c_str(), 0), 0);
      volatile const std::uint8_t* pixels = surface.baseAddress();
      EXPECT_EQ(pixels[surface.layout().allocationBytes - 1], 0);
      EXPECT_THROW(surface.checkIntact(), SurfaceError);
    }
    done = true;
    for (std::thread& thread : churn) thread.join();
    EXPECT_THROW(surface.lockForWriting(), SurfaceError);
    SurfaceReadLock whole(held.back());  // the others are as they were
    EXPECT_EQ(held.back().baseAddress()[0], 9);
  }
  files.rlim_cur = before;
  setrlimit(RLIMIT_NOFILE, &files);
}

TEST_F(SurfaceTest, ReadersShareTheLockWithinAProcess) {
  Surface surface = makeBGRA();
  Surface other = *Surface::lookup(surface.id());
  SurfaceReadLock a(surface);
  SurfaceReadLock b(surface);
  SurfaceReadLock c(other);  // another mapping, also shared
  SUCCEED();
}

TEST_F(SurfaceTest, RefusesARegistryThatOthersCanEnter) {
  std::string open = registry_ + "-open";
  std::filesystem::create_directory(open);
  chmod(open.c_str(), 0777);
  setenv("TESSERINE_SURFACE_REGISTRY", open.c_str(), 1);
  try {
    makeBGRA();
    ADD_FAILURE() << "a world-writable registry was used";
  } catch (const SurfaceError& e) {
    EXPECT_EQ(e.code(), SurfaceError::Code::kRegistryUnsafe);
  }
  setenv("TESSERINE_SURFACE_REGISTRY", registry_.c_str(), 1);
  std::filesystem::remove_all(open);
}

}  // namespace
}  // namespace platform::surface
