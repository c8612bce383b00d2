#include <strovel/Utilities/Logging/StdioOutputStream.h>

namespace strovel {

std::shared_ptr<StdioOutputStream> StdioOutputStream::standardOutputStream() {
  static const auto stream = std::make_shared<StdioOutputStream>(stdout, FlushMode::always);
  return stream;
}

std::shared_ptr<StdioOutputStream> StdioOutputStream::standardErrorStream() {
  static const auto stream = std::make_shared<StdioOutputStream>(stderr, FlushMode::always);
  return stream;
}

void StdioOutputStream::write(std::string_view text) {
  flockfile(file_);
  fwrite_unlocked(text.data(), 1, text.size(), file_);
  if (flushMode_ == FlushMode::always) fflush_unlocked(file_);
  funlockfile(file_);
}

}  // namespace strovel
