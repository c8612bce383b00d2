#include <platform/concurrency/ThreadName.h>

#include <pthread.h>

#include <string>

namespace platform::concurrency {

void setCurrentThreadName(std::string_view name) noexcept {
  // The kernel keeps 16 bytes including the terminating NUL.
  std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace platform::concurrency
