// platformFileError: a failure of platform/files as the platform's file-reading error. Internal.
#pragma once

#include <string>

#include "platform/files/FileError.h"
#include "platform/media/PlatformError.h"

namespace halvard::media {

// "<path>: <reason>" in the "posix" domain, with the errno-style code of the failure.
inline platform::media::PlatformError platformFileError(const platform::files::FileError& error,
                                                        const std::string& path) {
  return platform::media::PlatformError("posix", error.code(), path + ": " + error.what());
}

}  // namespace halvard::media
