// setCurrentThreadName: names the calling thread for debuggers, top and crash reports.
#pragma once

#include <string_view>

namespace platform::concurrency {

// Sets the name of the calling thread. Linux keeps 15 bytes; longer names are cut.
//
//   std::thread reader([] {
//     setCurrentThreadName("bridge-reader");
//     ...
//   });
void setCurrentThreadName(std::string_view name) noexcept;

}  // namespace platform::concurrency
