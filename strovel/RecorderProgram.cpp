#include <strovel/RecorderProgram.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include <platform/files/StandardDescriptors.h>
#include <strovel/Configuration/StrovelError.h>
#include <strovel/Utilities/App.h>

namespace strovel {

std::filesystem::path recorderProgramPath(std::string_view name) {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw std::system_error(error, "/proc/self/exe");
  return self.parent_path().parent_path() / "libexec" / name / name;
}

void becomeRecorderProgram(std::string_view name, char** argv, platform::log::LogLevel level) {
  std::string failure;
  try {
    const std::string path = recorderProgramPath(name).string();
    // The recorder program tells a closed standard descriptor from /dev/null by itself.
    platform::files::closeOpenedStandardDescriptors();
    ::execv(path.c_str(), argv);
    const int error = errno;
    platform::files::openStandardDescriptors();
    failure = "Unable to start the recorder program " + path + ": " + std::strerror(error);
  } catch (const std::exception& e) {
    failure = std::string("Unable to find the recorder program: ") + e.what();
  }
  App::terminate(StrovelError::internal(failure), App::makeCommandLogger(level));
}

}  // namespace strovel
