// ProcessorFeatures: the vector instruction sets this processor runs, for kernels that choose
// their loop at run time.
#pragma once

namespace platform::dsp {

// AVX with F16C (the eight-lane float16 conversions), read once from CPUID itself: not every
// compiler's __builtin_cpu_supports knows F16C's name.
bool processorHasF16c() noexcept;

}  // namespace platform::dsp
