/*
 * Builds a Recording from a folder: it decodes "metadata.json", picks one input and one screen
 * recorder, and pairs their sessions by index. Metadata failures leave as RecordingError, whereas
 * a screen video that cannot be built just leaves its session without one. Mouse files are only
 * named here and are read later through each session.
 */
#include <halvard/recordings/Recording.h>

#include <optional>
#include <string>
#include <string_view>

#include <halvard/recordings/RecordingError.h>
#include <halvard/recordings/RecordingMetadata.h>
#include <platform/json/Error.h>

#include "FileContents.h"

namespace halvard::recordings {
namespace {

// The joined path serves the error text only; the read itself takes the folder and the bare name,
// so that the file is opened beneath the folder.
RecordingMetadata readMetadata(const std::filesystem::path& folderURL) {
  const std::filesystem::path metadataPath = folderURL / "metadata.json";
  try {
    return platform::json::fromJSON<RecordingMetadata>(
        readFolderFile(folderURL, "metadata.json", kMaxMetadataBytes));
  } catch (const platform::files::FileError& e) {
    throw RecordingError::unreadableMetadata(metadataPath.string(), e.what());
  } catch (const platform::json::Error& e) {
    throw RecordingError::unreadableMetadata(metadataPath.string(), e.debugDescription());
  }
}

bool isScreenRecorder(std::string_view type) {
  return type == "display" || type == "legacyDisplay" || type == "window";
}

// An absent name stays empty and later gives no events, while a name that leads outside becomes a
// refused FolderFile, which throws only when its events are asked for.
std::optional<FolderFile> folderFile(const std::filesystem::path& folder,
                                     const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  return FolderFile::resolve(folder, *name);
}

}  // namespace

Recording Recording::fromProjectPath(const std::filesystem::path& projectPath) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(projectPath, ec);
  // A path that cannot be made absolute is used as given, leaving the metadata read to succeed or
  // fail on it.
  if (ec) absolute = projectPath;
  return fromFolder(absolute / "recording");
}

Recording Recording::fromFolder(const std::filesystem::path& folderURL) {
  const RecordingMetadata metadata = readMetadata(folderURL);

  // Both point into metadata.recorders, which stays unchanged until the function returns.
  const RecorderEntry* input = nullptr;
  const RecorderEntry* screen = nullptr;
  for (const RecorderEntry& recorder : metadata.recorders) {
    if (input == nullptr && recorder.type == "input") input = &recorder;
    if (screen == nullptr && isScreenRecorder(recorder.type)) screen = &recorder;
  }

  std::vector<RecordingSession> sessions;
  if (input != nullptr && input->sessions) {
    const std::vector<RecorderSessionEntry>& inputSessions = *input->sessions;
    sessions.reserve(inputSessions.size());
    for (std::size_t i = 0; i < inputSessions.size(); ++i) {
      const RecorderSessionEntry& session = inputSessions[i];
      std::optional<ScreenVideo> video;
      // With three input sessions and two screen sessions, the input session at index 2 gets no
      // video.
      if (screen != nullptr && screen->sessions && i < screen->sessions->size()) {
        video = ScreenVideo::make((*screen->sessions)[i], screen->type, folderURL);
      }
      sessions.emplace_back(i, session.processTimeStartMs, session.durationMs.value_or(0),
                            std::move(video), folderFile(folderURL, session.mouseMovesFilename),
                            folderFile(folderURL, session.mouseClicksFilename));
    }
  }
  return Recording(folderURL, std::move(sessions));
}

}  // namespace halvard::recordings
