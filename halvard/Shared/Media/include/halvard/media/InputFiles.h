// InputFiles: the files a call reads for the media paths it is given (an HLS recording's
// playlist, init segment and media segments, or the one file), so that a call which writes a
// file can refuse an output that is one of them before any work.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace halvard::media {

// Every path in order and, after an HLS recording's playlist (".m3u8"), its init segment and each
// media segment it names. A playlist that cannot be read adds nothing: its reader says why.
std::vector<std::string> filesReadFor(const std::vector<std::string>& mediaPaths);

// "the output <outputPath> names the source <file>" when `outputPath` is one of the files read
// for `mediaPaths` by any spelling or link (platform::media::inputNamedByOutput); none otherwise.
// Looks only.
std::optional<std::string> outputNamingAnInput(const std::string& outputPath,
                                               const std::vector<std::string>& mediaPaths);

}  // namespace halvard::media
