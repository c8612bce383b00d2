#include <platform/image/FileIconNames.h>

#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

namespace platform::image {

namespace {

constexpr std::size_t kSniffBytes = 4096;
constexpr const char* kGenericDocument = "text-x-generic";

void add(std::vector<std::string>& names, const std::string& name) {
  if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
    names.push_back(name);
  }
}

}  // namespace

std::vector<std::string> fileIconNames(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {kGenericDocument};
  std::string contentType;
  if (S_ISDIR(info.st_mode)) {
    contentType = "inode/directory";
  } else {
    std::string head(kSniffBytes, '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    gchar* guessed = g_content_type_guess(
        path.c_str(), reinterpret_cast<const guchar*>(head.data()), head.size(), nullptr);
    if (guessed) contentType = guessed;
    g_free(guessed);
  }
  std::vector<std::string> names;
  if (GIcon* icon = g_content_type_get_icon(contentType.c_str())) {
    if (G_IS_THEMED_ICON(icon)) {
      const gchar* const* themed = g_themed_icon_get_names(G_THEMED_ICON(icon));
      for (; themed && *themed; ++themed) add(names, *themed);
    }
    g_object_unref(icon);
  }
  if (gchar* generic = g_content_type_get_generic_icon_name(contentType.c_str())) {
    add(names, generic);
    g_free(generic);
  }
  add(names, kGenericDocument);
  return names;
}

}  // namespace platform::image
