// TempFolder: a fresh folder under the system's temporary directory, removed with its contents.
#pragma once

#include <filesystem>
#include <string_view>

namespace halvard::recordings::testing {

class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::filesystem::path& path() const { return path_; }
  // Writes `contents` to path() / name, creating folders on the way; returns the file's path.
  std::filesystem::path write(std::string_view name, std::string_view contents) const;

 private:
  std::filesystem::path path_;
};

}  // namespace halvard::recordings::testing
