// SmallDisk: a tmpfs of a given size mounted for one test, so that the test can fill a disk;
// unmounted again at the end.
#pragma once

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace test_support {

// Mounting needs the privilege to (root, as the tests run in CI): where it is missing,
// mounted() is false and why() tells the reason for the test's skip.
//
//   SmallDisk disk(dir.path() / "disk", "256k");
//   if (!disk.mounted()) GTEST_SKIP() << disk.why();
//   disk.fill();  // every page taken: the next byte a file needs fails with ENOSPC
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& at, const std::string& size) : at_(at) {
    std::error_code ignored;
    std::filesystem::create_directories(at_, ignored);
    const std::string options = "size=" + size + ",mode=0700";
    if (::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_ = "cannot mount a tmpfs at " + at_.string() + ": " + std::strerror(errno);
    }
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& path() const { return at_; }

  // Takes every page left with the file "filler".
  void fill() const {
    std::ofstream filler(at_ / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  // The bytes still free.
  std::uint64_t freeBytes() const {
    struct statvfs info {};
    if (::statvfs(at_.c_str(), &info) != 0) return 0;
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace test_support
