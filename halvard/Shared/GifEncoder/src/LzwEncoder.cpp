/*
 * Compresses palette indices into GIF LZW data, optionally lossily. Known strings are found
 * through a hash table (keys_, codes_), while firstChild_, nextSibling_ and suffix_ hold the same
 * strings as a tree, so the lossy path can list the continuations of a prefix. With a tolerance,
 * encode may replace an index by a close enough one to lengthen a match, and it writes that choice
 * back into indices. The dictionary arrays are reused between calls, so one encoder cannot serve
 * two calls at once.
 */
#include "gif_encoder/LzwEncoder.h"

#include <algorithm>
#include <limits>

#include "CodeWriter.h"
#include "gif_encoder/ColorMath.h"

namespace halvard::gif {

namespace {

// At most 3837 strings (codes 258 to 4094) are live at a time, so the table stays under half full
// and probing reaches an empty slot. A power of two lets the probe wrap with a mask.
constexpr int kSlots = 8192;
constexpr int kCodes = 4096;
constexpr uint32_t kClearCode = 256;
constexpr uint32_t kEndCode = 257;
constexpr int kFirstStringCode = 258;
constexpr int kCodeLimit = 4095;  // never assigned: a clear code comes first
constexpr uint8_t kTransparent = 255;

}  // namespace

LzwEncoder::LzwEncoder()
    : keys_(new int32_t[kSlots]),
      codes_(new int16_t[kSlots]()),
      firstChild_(new int16_t[kCodes]),
      nextSibling_(new int16_t[kCodes]),
      suffix_(new uint8_t[kCodes]()) {
  std::fill_n(keys_.get(), kSlots, -1);
  std::fill_n(firstChild_.get(), kCodes, int16_t{-1});
  std::fill_n(nextSibling_.get(), kCodes, int16_t{-1});
}

void LzwEncoder::resetDictionary(bool allChildren) {
  std::fill_n(keys_.get(), kSlots, -1);
  // After a clear inside a run, resetting the 256 single-index codes is enough: longer strings get
  // their links set when their code is assigned again.
  std::fill_n(firstChild_.get(), allChildren ? kCodes : 256, int16_t{-1});
}

void LzwEncoder::encode(std::span<uint8_t> indices, const LzwTolerance* tolerance,
                        std::vector<uint8_t>& out) {
  out.push_back(8);
  CodeWriter writer;
  writer.write(kClearCode, 9, out);
  if (indices.empty()) {
    writer.write(kEndCode, 9, out);
    writer.finish(out);
    return;
  }
  resetDictionary(true);
  int codeSize = 9;
  int nextCode = kFirstStringCode;
  int prefix = indices[0];
  const size_t count = indices.size();
  for (size_t j = 1; j < count; ++j) {
    const uint8_t d = indices[j];
    // Unique per pair and never negative, so -1 can mark an empty slot: prefix 10 and index 20
    // give 2580.
    const int32_t key = prefix * 256 + d;
    // The shift keeps the top 13 bits of the product, which is a slot from 0 to 8191.
    uint32_t slot = (static_cast<uint32_t>(key) * 0x9E3779B1u) >> 19;
    bool found = false;
    while (keys_[slot] != -1) {
      if (keys_[slot] == key) {
        found = true;
        break;
      }
      slot = (slot + 1) & (kSlots - 1);
    }
    if (found) {
      prefix = codes_[slot];
      continue;
    }
    if (tolerance && firstChild_[prefix] != -1) {
      // Continue the current string with the closest child that stays within budget.
      int best = -1;
      float bestD = std::numeric_limits<float>::max();
      // The tolerance arrays are read by pixel position, so they must cover as many entries as
      // indices.
      const Float3 target = tolerance->targetLab[j];
      const float budget = tolerance->budgetSquared[j];
      for (int c = firstChild_[prefix]; c != -1; c = nextSibling_[c]) {
        const uint8_t s = suffix_[c];
        float dist = std::numeric_limits<float>::infinity();
        // A transparent child leaves the shown colour visible, so that colour is compared. A
        // transparent input never matches an opaque child, whose distance stays infinite.
        if (s == kTransparent) {
          if (tolerance->allowsTransparency) {
            dist = ColorMath::distanceSquared(tolerance->shownLab[j], target);
          }
        } else if (d != kTransparent) {
          dist = ColorMath::distanceSquared(tolerance->paletteLab[s], target);
        }
        // The negated test also rejects a NaN distance or budget.
        if (!(dist <= budget)) dist = std::numeric_limits<float>::infinity();
        // New children go to the head of the list, so on a tie the older code wins. Infinity never
        // passes, as bestD starts at the largest finite float.
        if (dist <= bestD) {
          best = c;
          bestD = dist;
        }
      }
      if (best >= 0) {
        indices[j] = suffix_[best];
        prefix = best;
        continue;
      }
    }
    writer.write(static_cast<uint32_t>(prefix), codeSize, out);
    // The decoder adds its entries one code later, so the width grows when nextCode reaches the
    // power of two, before that code is assigned: at 512 the next code takes 10 bits.
    if (nextCode >= (1 << codeSize) && codeSize < 12) ++codeSize;
    if (nextCode >= kCodeLimit) {
      writer.write(kClearCode, codeSize, out);
      resetDictionary(false);
      codeSize = 9;
      nextCode = kFirstStringCode;
    } else {
      // The failed lookup stopped at an empty slot, which is where this key belongs.
      keys_[slot] = key;
      codes_[slot] = static_cast<int16_t>(nextCode);
      suffix_[nextCode] = d;
      firstChild_[nextCode] = -1;
      nextSibling_[nextCode] = firstChild_[prefix];
      firstChild_[prefix] = static_cast<int16_t>(nextCode);
      ++nextCode;
    }
    prefix = d;
  }
  writer.write(static_cast<uint32_t>(prefix), codeSize, out);
  // The decoder also adds an entry after the last string, so the end code must follow the same
  // width rule.
  if (nextCode >= (1 << codeSize) && codeSize < 12) ++codeSize;
  writer.write(kEndCode, codeSize, out);
  writer.finish(out);
}

}  // namespace halvard::gif
