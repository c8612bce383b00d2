// walkFileNames: every name beneath a folder, matched and handed on one folder at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace platform::files {

// Walks the tree under `root` depth first without following symbolic links (a link is matched
// by its own name, never entered), skipping folders that cannot be opened or read. For each
// folder, the full paths of its entries whose names `matches` accepts go to `onBatch` together
// when there is at least one. `isStopped` is asked before each entry; the walk returns when it
// answers true. Returns false when `root` itself cannot be opened as a folder.
bool walkFileNames(const std::filesystem::path& root,
                   const std::function<bool(const std::string& name)>& matches,
                   const std::function<void(std::vector<std::string> paths)>& onBatch,
                   const std::function<bool()>& isStopped);

}  // namespace platform::files
