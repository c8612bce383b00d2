#include <strovel/compat/CursorRecorder.h>

namespace strovel::compat {

strovel::CursorRecorder::Policy CursorRecorder::policy(
    std::function<std::vector<Cursor>()> systemCursors) {
  strovel::CursorRecorder::Policy policy;
  policy.systemCursors =
      systemCursors ? std::move(systemCursors) : [] { return Cursor::basePublicSystemCursors(); };
  policy.preloadReplaces = true;
  policy.writesAtCleanup = true;
  return policy;
}

std::shared_ptr<CursorRecorder> CursorRecorder::make(
    std::string id, configuration::Cursor configuration,
    const std::filesystem::path& outputDirectory, const platform::log::Logger& logger,
    strovel::CursorRecorder::Backend backend, std::function<std::vector<Cursor>()> systemCursors) {
  auto recorder =
      strovel::CursorRecorder::make(std::move(id), std::move(configuration), outputDirectory,
                                    logger, std::move(backend), policy(std::move(systemCursors)));
  return std::shared_ptr<CursorRecorder>(new CursorRecorder(std::move(recorder)));
}

}  // namespace strovel::compat
