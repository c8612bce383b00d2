#include "halvard/file_icons/FileIcons.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include <halvard/imaging/IconImage.h>
#include <halvard/surfaces/ImageCodingError.h>
#include <native_bridge/JSRepresentable.h>
#include <platform/files/DesktopEntry.h>
#include <platform/image/FileIconNames.h>
#include <platform/image/IconTheme.h>

namespace halvard::file_icons {

using native_bridge::JSType;

namespace {

constexpr std::int64_t kDefaultSizePx = 256;

// What stands at a path, by its own kind (links followed): nothing, a file or folder that has an
// icon, or something else (a FIFO, a socket, a device), which is never opened.
enum class IconSubject { missing, fileOrFolder, other };

IconSubject iconSubjectAt(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return IconSubject::missing;
  return S_ISREG(info.st_mode) || S_ISDIR(info.st_mode) ? IconSubject::fileOrFolder
                                                        : IconSubject::other;
}

// The icon file of a path: an application's desktop entry names its own icon (a theme name or
// an absolute file), anything else goes by its content type.
std::optional<std::filesystem::path> iconFile(const std::string& path, int sizePx) {
  if (std::filesystem::path(path).extension() == ".desktop") {
    if (auto entry = platform::files::DesktopEntry::read(path)) {
      if (auto icon = entry->value("Icon"); icon && !icon->empty()) {
        std::filesystem::path named(*icon);
        if (named.is_absolute()) {
          if (iconSubjectAt(named) == IconSubject::other) return std::nullopt;
          return named;
        }
        if (auto found = platform::image::IconTheme::find({*icon}, sizePx)) return found;
      }
    }
  }
  return platform::image::IconTheme::find(platform::image::fileIconNames(path), sizePx);
}

}  // namespace

surfaces::EncodedImage FileIcons::getFileIcon(const std::string& path, std::int64_t sizePx) {
  auto refusal = [&] {
    return surfaces::ImageCodingError("No " + std::to_string(sizePx) + " px icon for " + path);
  };
  // Sizes are checked before anything is looked up or allocated.
  if (sizePx < 1 || sizePx > imaging::IconImage::kMaxSizePx) throw refusal();
  if (iconSubjectAt(path) == IconSubject::other) {
    throw surfaces::ImageCodingError(
        "No icon for " + path + ": it is not a file or a folder (a FIFO, a socket or a device)");
  }
  auto file = iconFile(path, static_cast<int>(sizePx));
  if (!file) throw refusal();
  auto image = imaging::IconImage::render(*file, sizePx);
  if (!image) throw refusal();
  return surfaces::EncodedImage(*image, surfaces::EncodedImage::Format::png());
}

const native_bridge::GroupDescriptor& FileIcons::exposedGroup() {
  static const native_bridge::GroupDescriptor group{
      "fileIcons",
      "Icons of files and apps, as Finder shows them.",
      native_bridge::GroupIsolation::kShared,
      {native_bridge::MethodDescriptor{
          .name = "getFileIcon",
          .kind = native_bridge::MethodKind::kMethod,
          .documentation =
              "The icon of the file, folder or app bundle at `path`, `sizePx` pixels square, as "
              "a PNG. A path\nthat does not exist gets the generic document icon, as Finder "
              "would show it.",
          .parameters = {{"path", JSType::string(), false}, {"sizePx", JSType::number(), true}},
          .result = native_bridge::jsTypeOf<surfaces::EncodedImage>(),
          .isThrowing = true,
          .prepare = [](native_bridge::ArgumentsContainer& args) {
            auto path = args.next<std::string>();
            auto sizePx = args.next<std::int64_t>([] { return kDefaultSizePx; });
            // Reading the icon theme and decoding or drawing the icon: blocking work.
            return native_bridge::PreparedCall::blockingMethod(
                [path, sizePx](const native_bridge::ResultEncoder& out) {
                  return out.encode(getFileIcon(path, sizePx));
                });
          }}}};
  return group;
}

}  // namespace halvard::file_icons
