#pragma once
// Real FFTs along the last axis (through FFTW), as the speech networks' spectra use them.

#include <cstdint>

#include "platform/arrays/Array.h"

namespace platform::arrays {

// [..., L] real → [..., n/2 + 1] complex64, unscaled; the last axis is cut or zero-extended to n.
Array rfft(const Array& a, int64_t n);
// [..., n/2 + 1] complex → [..., n] float32, scaled by 1/n (the inverse of rfft).
Array irfft(const Array& a, int64_t n);

}  // namespace platform::arrays
