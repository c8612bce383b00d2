/*
 * Pairs a name with its folder and marks it refused when its text could lead outside.
 */
#include <halvard/recordings/FolderFile.h>

namespace halvard::recordings {
namespace {

bool staysInsideFolder(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  const std::filesystem::path relative(name);
  if (relative.has_root_name() || relative.has_root_directory()) return false;
  // A ".." component is refused wherever it stands, so "a/../b" fails although it stays inside,
  // while "a..b" passes.
  for (const auto& component : relative) {
    if (component == "..") return false;
  }
  return true;
}

}  // namespace

FolderFile FolderFile::resolve(const std::filesystem::path& folder, std::string_view name) {
  std::optional<std::string> refusal;
  if (!staysInsideFolder(name)) refusal = std::string(kRefusal);
  return FolderFile(folder, std::filesystem::path(name), std::move(refusal));
}

}  // namespace halvard::recordings
