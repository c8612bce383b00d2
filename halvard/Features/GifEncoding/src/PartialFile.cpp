/*
 * Writes a GIF beside its output and renames it over the output once complete, so the previous
 * export stays readable until then. The order is create, write, finish, moveIntoPlace.
 */
#include "halvard/gif_encoding/PartialFile.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <platform/media/PlatformError.h>

#include "halvard/gif_encoding/GifEncodingError.h"

namespace halvard::gif_encoding {

namespace {

constexpr const char* kPartialInfix = ".partial";

}  // namespace

// A folder failure names the partial path, a target failure the output itself.
void PartialFile::checkOutput(const std::string& outputPath) {
  try {
    platform::media::checkExportFolder(outputPath);
  } catch (const platform::media::PlatformError&) {
    throw GifEncodingError::cannotWrite(outputPath + kPartialInfix);
  }
  try {
    platform::media::checkExportTarget(outputPath);
  } catch (const platform::media::PlatformError&) {
    throw GifEncodingError::cannotWrite(outputPath);
  }
}

PartialFile PartialFile::create(const std::string& outputPath) {
  const std::string stem = outputPath + kPartialInfix;
  // The one fixed name of earlier builds.
  platform::media::removeFile(stem);
  try {
    // Keeps the output's extension: clip.gif gives a name ending in ".gif".
    return PartialFile(platform::media::ExportFile::createBeside(
        outputPath, kPartialInfix, std::filesystem::path(outputPath).extension().string()));
  } catch (const platform::media::PlatformError&) {
    throw GifEncodingError::cannotWrite(stem);
  }
}

void PartialFile::finish() {
  // Flushes the data to disk before the rename can expose it. Unlike the other steps, a failure
  // surfaces as a PlatformError.
  if (::fsync(file_.descriptor()) != 0) {
    throw platform::media::PlatformError::posix(errno, file_.targetPath());
  }
}

void PartialFile::moveIntoPlace(const std::string& outputPath) {
  // Only the path given to create is accepted.
  if (outputPath != file_.targetPath()) throw GifEncodingError::cannotWrite(outputPath);
  try {
    platform::media::moveAllIntoPlace({&file_});
  } catch (const platform::media::PlatformError&) {
    throw GifEncodingError::cannotWrite(outputPath);
  }
}

}  // namespace halvard::gif_encoding
