// libraryDefinition: the definition of a function that the program itself also defines, from the
// first library after it, for the program's stand-ins that pass calls on.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace platform::vision::detail {

// Ends the process, naming the library and the function, when no library after the program
// defines it.
template <typename F>
F libraryDefinition(const char* library, const char* name) {
  void* entry = dlsym(RTLD_NEXT, name);
  if (entry == nullptr) {
    std::fprintf(stderr, "%s has no %s\n", library, name);
    std::abort();
  }
  return reinterpret_cast<F>(entry);
}

}  // namespace platform::vision::detail
