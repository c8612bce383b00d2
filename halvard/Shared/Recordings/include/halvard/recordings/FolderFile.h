// FolderFile: a file that "metadata.json" names, placed in its recording folder.
//
// The recorder writes bare names relative to the folder. A name that is absolute, has a ".."
// component or holds a NUL byte could make the reader open a file outside the folder: such a
// name is refused. A refused file keeps the path it would have had (for messages) and the
// reason, and nothing is ever opened at it. A name that passes is still opened beneath the
// folder (readFolderFile), so a symbolic link on the way cannot lead out of it either.
//
//   FolderFile f = FolderFile::resolve(folder, "mousemoves-0.json");  // folder/mousemoves-0.json
//   FolderFile::resolve(folder, "../secret").isRefused() == true
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace halvard::recordings {

class FolderFile {
 public:
  static FolderFile resolve(const std::filesystem::path& folder, std::string_view name);

  // The folder joined with the name (for an absolute name, the name itself).
  const std::filesystem::path& path() const { return path_; }
  // The recording folder and the name inside it, to open the file beneath the folder.
  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& name() const { return name_; }
  bool isRefused() const { return refusal_.has_value(); }
  // Why the name was refused; empty unless isRefused().
  const std::optional<std::string>& refusal() const { return refusal_; }

  // The text of refusal() for every refused name.
  static constexpr std::string_view kRefusal =
      "the file name is not a path inside the recording folder";

 private:
  FolderFile(std::filesystem::path folder, std::filesystem::path name,
             std::optional<std::string> refusal)
      : path_(folder / name),
        folder_(std::move(folder)),
        name_(std::move(name)),
        refusal_(std::move(refusal)) {}

  std::filesystem::path path_;
  std::filesystem::path folder_;
  std::filesystem::path name_;
  std::optional<std::string> refusal_;
};

}  // namespace halvard::recordings
