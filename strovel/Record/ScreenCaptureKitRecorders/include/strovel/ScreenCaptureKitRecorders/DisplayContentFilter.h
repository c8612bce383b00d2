// The content filter of a display channel: which display, and which of its windows are
// captured or left out.
#pragma once

#include <cstdint>

#include <platform/capture/CaptureStream.h>
#include <platform/capture/ShareableContent.h>
#include <strovel/Configuration/Display.h>

namespace strovel {

struct DisplayContentFilter {
  platform::capture::DisplayInfo display;
  platform::capture::ContentFilter filter;
};

// The layer of desktop icon windows, and the names of the applications that own them.
inline constexpr std::int64_t kDesktopIconWindowLayer = -1;
inline constexpr const char* kCursorWindowTitle = "Cursor";
inline constexpr const char* kFinderBundleIdentifier = "com.apple.finder";
inline constexpr const char* kDockBundleIdentifier = "com.apple.dock";

// Throws DisplayRecorderError notAvailableDisplay when the content has no such display.
DisplayContentFilter makeDisplayContentFilter(
    const platform::capture::ShareableContentSnapshot& content,
    const configuration::Display& configuration);

}  // namespace strovel
