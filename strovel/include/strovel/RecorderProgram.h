// RecorderProgram: the whole recorder program beside the command-line program, which `record`
// becomes.
#pragma once

#include <filesystem>
#include <string_view>

#include <platform/log/LogLevel.h>

namespace strovel {

// The command-line program (bin/<name>) lists and crashes by itself and so loads only what
// those need; the whole program, with the recorders and the media libraries they load, lies
// at libexec/<name>/<name> under the same folder as bin/.
//
// The whole program of the build `name` beside the running program: <folder of this
// program's file, links resolved>/../libexec/<name>/<name>. Throws std::system_error when the
// program's own file cannot be read.
std::filesystem::path recorderProgramPath(std::string_view name);

// Replaces this process with the whole program `name`, with the same arguments and
// environment; the process keeps its id, its blocked signals and the signals pending for it,
// so a control signal sent meanwhile reaches the recording, and the whole program finds closed
// the standard descriptors this one was started without. Returns only when that fails: then
// writes the error record (an internalError naming the program) to standard error at `level`'s
// logger and exits with 1.
[[noreturn]] void becomeRecorderProgram(std::string_view name, char** argv,
                                        platform::log::LogLevel level);

}  // namespace strovel
