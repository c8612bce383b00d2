// Scroll measurement: how far a stripe's content moved vertically between two samples, from its
// row profiles, in eighths of a row; and the pixel test that confirms a measured shift.
#pragma once

#include <cstdint>
#include <functional>

namespace halvard::sensitive_data {

// Answers whether the pixels of rows [rowBegin, rowEnd) confirm a shift of whole rows.
using ShiftConfirmation = std::function<bool(int64_t rowBegin, int64_t rowEnd, int64_t shift)>;

// Positive when the content moved up, kNoShift when no shift explains the change. The coarse
// arrays hold at least height / 4 entries each and are overwritten.
int16_t measureVerticalShift(const int32_t* previous, const int32_t* current, int64_t height,
                             int64_t previousShift, int32_t* coarsePrevious, int32_t* coarseCurrent,
                             const ShiftConfirmation& isShiftConfirmed);

// The pixel test of a stripe: compares the current luma plane with the previous sample's, one
// pixel in nine. Without a previous plane every shift is confirmed.
struct StripeShiftTest {
  const uint8_t* previousLuma = nullptr;  // none when the previous frame is gone
  int64_t previousRowBytes = 0;
  const uint8_t* currentLuma = nullptr;
  int64_t currentRowBytes = 0;
  int64_t stripe = 0;
  int64_t widthPx = 0;
  int64_t heightPx = 0;

  bool operator()(int64_t rowBegin, int64_t rowEnd, int64_t shift) const;
};

}  // namespace halvard::sensitive_data
