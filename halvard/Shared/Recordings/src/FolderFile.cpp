#include <halvard/recordings/FolderFile.h>

namespace halvard::recordings {
namespace {

bool staysInsideFolder(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  const std::filesystem::path relative(name);
  if (relative.has_root_name() || relative.has_root_directory()) return false;
  for (const auto& component : relative) {
    if (component == "..") return false;
  }
  return true;
}

}  // namespace

FolderFile FolderFile::resolve(const std::filesystem::path& folder, std::string_view name) {
  std::filesystem::path path = folder / std::filesystem::path(name);
  if (!staysInsideFolder(name)) return FolderFile(std::move(path), std::string(kRefusal));
  return FolderFile(std::move(path), std::nullopt);
}

}  // namespace halvard::recordings
