/*
 * Asks the processor once whether it runs both AVX and F16C; other architectures answer false.
 */
#include "platform/dsp/ProcessorFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace platform::dsp {

bool processorHasF16c() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  static const bool has = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __builtin_cpu_init();
    // The AVX test also covers the operating system's support for the wide registers.
    return __builtin_cpu_supports("avx") && __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 &&
           (ecx & bit_F16C) != 0;
  }();
  return has;
#else
  return false;
#endif
}

}  // namespace platform::dsp
