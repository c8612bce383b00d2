/*
 * Turns a model name into a folder beside the running program, and a folder into the map of
 * compiled programs that PersonMatteNetwork loads by name. Both steps check only that paths exist;
 * nothing is opened here.
 */
#include <halvard/person_matte/PersonMatteError.h>
#include <halvard/person_matte/PersonMatteModels.h>
#include <halvard/person_matte/PersonMatteNetwork.h>

#include <filesystem>
#include <system_error>

namespace halvard::person_matte {

namespace fs = std::filesystem;

CompiledModels PersonMatteModels::locate(const std::string& directory) {
  CompiledModels programs;
  // Passing an error code keeps exists from throwing, so a path that cannot be examined counts as
  // absent and ends in missingProgram.
  std::error_code error;
  for (const auto& name : PersonMatteNetwork::programNames()) {
    const fs::path path = fs::path(directory) / (name + ".mlmodelc");
    if (!fs::exists(path, error)) throw PersonMatteError::missingProgram(path.string());
    programs.emplace(name, path.string());
  }
  const fs::path shallow = fs::path(directory) / "shallow.mlmodelc";
  // This entry is optional, and its presence alone makes PersonMatteNetwork take its two-grid
  // route.
  if (fs::exists(shallow, error)) programs.emplace("shallow", shallow.string());
  return programs;
}

std::string PersonMatteModels::bundledDirectory(const std::string& model) {
  return bundledDirectory(model, "/proc/self/exe");
}

std::string PersonMatteModels::bundledDirectory(const std::string& model,
                                                const std::string& programPath) {
  // The name becomes one path component; anything that could leave the models' folder is
  // refused before it is joined to a path.
  const bool plainName = !model.empty() && model.find('/') == std::string::npos &&
                         model.find("..") == std::string::npos &&
                         model.find('\0') == std::string::npos;
  if (!plainName) {
    std::string shown;
    // A NUL is spelled out as \0 so that the message shows it and isn't cut short when read as a C
    // string.
    for (char c : model) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    throw PersonMatteError::missingProgram("person-matte/" + shown + ": not a model name");
  }
  std::error_code error;
  // Resolving links first makes the search start at the real executable's folder, not at the
  // folder of a link to it.
  fs::path program = fs::canonical(programPath, error);
  if (error) program = fs::absolute(programPath, error);
  const fs::path folder = program.parent_path();
  // The program's own folder wins over its parent: for /opt/app/bin/tool,
  // /opt/app/bin/arm64/person-matte is tried before /opt/app/arm64/person-matte.
  for (const fs::path& candidate : {folder, folder.parent_path()}) {
    const fs::path path = candidate / "arm64" / "person-matte" / model;
    if (fs::exists(path, error)) return path.string();
  }
  throw PersonMatteError::missingProgram("person-matte/" + model + " next to " + folder.string());
}

}  // namespace halvard::person_matte
