// PersonMatteModels: finds a named model folder next to the service program and lists the
// compiled programs ("<name>.mlmodelc") in a model folder.
#pragma once

#include <map>
#include <string>

namespace halvard::person_matte {

// Program name ("backbone", ...) to the path of its compiled folder.
using CompiledModels = std::map<std::string, std::string>;

struct PersonMatteModels {
  // The four required programs and "shallow" when present. Throws PersonMatteError
  // (missingProgram) with the first missing program's full path.
  static CompiledModels locate(const std::string& directory);

  // "arm64/person-matte/<model>" under the program's folder (from /proc/self/exe), else under
  // its parent. Throws PersonMatteError (missingProgram) for a model name that is empty or holds
  // "/", ".." or NUL, and when neither folder exists.
  static std::string bundledDirectory(const std::string& model);
  // The same, for the program at `programPath` (symbolic links resolved).
  static std::string bundledDirectory(const std::string& model, const std::string& programPath);
};

}  // namespace halvard::person_matte
