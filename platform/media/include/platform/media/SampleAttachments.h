// SampleAttachments: named values that travel with a sample buffer and its retimed copies.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <variant>

namespace platform::media {

class PixelBuffer;

// A flag, a text, or an image kept beside the sample's own (a rotated frame keeps the image it
// was captured as).
using SampleAttachmentValue = std::variant<bool, std::string, std::shared_ptr<const PixelBuffer>>;
using SampleAttachments = std::map<std::string, SampleAttachmentValue>;

// Set on a frame that was turned back to the recording's size: true.
inline constexpr const char* kVideoRotatedAttachment = "StrovelVideoRotated";
// The image a turned frame was captured as, before the turn.
inline constexpr const char* kCapturedImageAttachment = "StrovelCapturedImage";
// Why a capture input dropped a sample (a text), and what more it said about it (a text).
inline constexpr const char* kDroppedFrameReasonAttachment = "DroppedFrameReason";
inline constexpr const char* kDroppedFrameReasonInfoAttachment = "DroppedFrameReasonInfo";

}  // namespace platform::media
