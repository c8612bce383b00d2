#include <platform/image/FileIconNames.h>

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <platform/files/FileError.h>
#include <platform/files/OpenFile.h>

namespace platform::image {

namespace {

constexpr std::size_t kSniffBytes = 4096;
constexpr const char* kGenericDocument = "text-x-generic";

void add(std::vector<std::string>& names, const std::string& name) {
  if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
    names.push_back(name);
  }
}

// Up to kSniffBytes from the start of the regular file at `path`; nothing when it cannot be
// read. The open never waits (a FIFO swapped in after the stat is refused, not waited on).
std::string firstBytes(const std::string& path) {
  try {
    const platform::files::FileDescriptor file = platform::files::openRegularFile(path);
    std::string head(kSniffBytes, '\0');
    std::size_t got = 0;
    while (got < head.size()) {
      const ssize_t n = ::read(file.get(), head.data() + got, head.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    head.resize(got);
    return head;
  } catch (const platform::files::FileError&) {
    return {};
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
    // Only a regular file is read, and opened so that nothing swapped in (a FIFO) can hang it;
    // anything else goes by its name alone.
    std::string head;
    if (S_ISREG(info.st_mode)) head = firstBytes(path);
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
