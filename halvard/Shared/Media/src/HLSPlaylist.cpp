/*
 * Turns the text of an HLS playlist into the path of its initialization segment and a list of
 * segment paths with durations. read() loads the file and checks that it is UTF-8, then parse()
 * splits it into trimmed lines, collects the names and resolves them against the playlist's
 * folder. File and encoding failures leave read() as PlatformError, while faults in the playlist's
 * content are thrown as MediaError.
 */
#include "halvard/media/HLSPlaylist.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>

#include "FileAccess.h"
#include "halvard/media/MediaError.h"
#include "platform/files/OpenFile.h"
#include "platform/files/ReadFile.h"
#include "platform/media/PlatformError.h"

namespace halvard::media {
namespace {

using platform::media::PlatformError;

// Decodes one UTF-8 code point at `i`; false for an invalid or truncated sequence (overlong
// forms, surrogates and values past U+10FFFF included).
bool decodeUtf8(std::string_view s, size_t i, char32_t& cp, size_t& length) {
  // Callers must pass i < s.size(). On false, length is not set, so the caller chooses how far to
  // move on.
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    cp = b0;
    length = 1;
    return true;
  }
  int extra;
  // The smallest value that needs this many bytes; anything lower is an overlong form. C0 80
  // decodes to 0, which is below 0x80 and so refused.
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  // i + extra is the index of the sequence's last byte, which must lie inside the text.
  if (i + extra >= s.size()) return false;
  for (int k = 1; k <= extra; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  length = static_cast<size_t>(extra) + 1;
  return true;
}

bool isLineBreak(char32_t c) {
  return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

bool isHorizontalSpace(char32_t c) {
  return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// Splits valid UTF-8 text into non-empty lines, each trimmed of horizontal white space.
std::vector<std::string_view> splitLines(std::string_view text) {
  // The lines are views into text, which must outlive them.
  std::vector<std::string_view> lines;
  size_t start = 0, i = 0;
  auto push = [&](size_t end) {
    std::string_view line = text.substr(start, end - start);
    // Trim: walk code points from the front, and back from the end.
    size_t a = 0;
    while (a < line.size()) {
      char32_t cp;
      size_t n;
      if (!decodeUtf8(line, a, cp, n) || !isHorizontalSpace(cp)) break;
      a += n;
    }
    size_t b = line.size();
    // Steps back over continuation bytes (10xxxxxx) to a lead byte, so that a multi-byte space
    // such as U+00A0 is recognized and removed whole.
    while (b > a) {
      size_t k = b - 1;
      while (k > a && (static_cast<unsigned char>(line[k]) & 0xC0) == 0x80) --k;
      char32_t cp;
      size_t n;
      if (!decodeUtf8(line, k, cp, n) || !isHorizontalSpace(cp)) break;
      b = k;
    }
    line = line.substr(a, b - a);
    if (!line.empty()) lines.push_back(line);
  };
  while (i < text.size()) {
    char32_t cp;
    size_t n;
    // An undecodable byte counts as one ordinary character: it neither breaks the line nor gets
    // trimmed, and its raw value stays in the view.
    if (!decodeUtf8(text, i, cp, n)) {
      n = 1;
      cp = 0xFFFD;
    }
    if (isLineBreak(cp)) {
      push(i);
      i += n;
      if (cp == 0x0D && i < text.size() && text[i] == '\n') ++i;
      start = i;
      continue;
    }
    i += n;
  }
  if (start < text.size()) push(text.size());
  return lines;
}

std::optional<double> parseDecimal(std::string_view s) {
  // from_chars takes no leading plus sign. It must also consume the whole text, so "+6.5" gives
  // 6.5 but "6.5s" gives nothing.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// A name from the playlist, resolved in its folder; names that would leave it are refused.
std::filesystem::path resolve(const std::filesystem::path& playlist,
                              const std::filesystem::path& folder, std::string_view name) {
  std::filesystem::path relative(name);
  bool escapes = name.find('\0') != std::string_view::npos || relative.is_absolute() ||
                 relative.has_root_path();
  // Only a whole component counts: "a..b.mp4" passes, while "../a.mp4" is refused, and so is
  // "x/../a.mp4" although it would end up inside the folder.
  for (const auto& part : relative) {
    if (part == "..") escapes = true;
  }
  if (escapes) {
    throw MediaError::unreadable(playlist.string(),
                                 "it names a file outside its folder: " + std::string(name));
  }
  // An absolute right-hand side would replace folder altogether, which is why the test above comes
  // first.
  return folder / relative;
}

}  // namespace

HLSPlaylist HLSPlaylist::parse(const std::filesystem::path& url, std::string_view text) {
  HLSPlaylist playlist;
  playlist.url = url;
  const std::filesystem::path folder = url.parent_path();
  // This and segmentNames hold views into text; they are turned into paths before returning.
  std::optional<std::string_view> initName;
  double pending = 0;  // 0 when none is pending
  std::vector<std::pair<std::string_view, double>> segmentNames;
  constexpr std::string_view kMap = "#EXT-X-MAP:";
  constexpr std::string_view kUri = "URI=\"";
  constexpr std::string_view kInf = "#EXTINF:";
  for (std::string_view line : splitLines(text)) {
    // The two known tags must be tested before the general "#" case, which skips every other tag
    // and comment.
    if (startsWith(line, kMap)) {
      size_t at = line.find(kUri);
      if (at == std::string_view::npos) continue;
      std::string_view rest = line.substr(at + kUri.size());
      size_t close = rest.find('"');
      // A later map tag replaces an earlier one, so the last URI applies to the whole playlist.
      // Without a closing quote the rest of the line is the name.
      initName = close == std::string_view::npos ? rest : rest.substr(0, close);
    } else if (startsWith(line, kInf)) {
      std::string_view value = line.substr(kInf.size());
      value = value.substr(0, value.find(','));
      // Holds for the next name only: "#EXTINF:4.0,title" and then "a.m4s" gives that segment 4.0,
      // and a second name straight after it gets 0. A duration that does not parse also counts as
      // 0.
      pending = parseDecimal(value).value_or(0);
    } else if (startsWith(line, "#")) {
      continue;
    } else {
      segmentNames.emplace_back(line, pending);
      pending = 0;
    }
  }
  // An empty segment list passes here, but a missing init segment does not.
  if (!initName) throw MediaError::notAnFMP4Playlist(url.string());
  playlist.initializationSegmentURL = resolve(url, folder, *initName);
  playlist.segments.reserve(segmentNames.size());
  for (const auto& [name, duration] : segmentNames) {
    playlist.segments.push_back({resolve(url, folder, name), duration});
  }
  return playlist;
}

// Judges by the name alone, ignoring case, without touching the file. A file called just ".m3u8"
// has no extension in std::filesystem and so does not count.
bool HLSPlaylist::namesPlaylist(const std::filesystem::path& url) {
  std::string ext = url.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".m3u8";
}

HLSPlaylist HLSPlaylist::read(const std::filesystem::path& url) {
  const std::string path = url.string();
  std::string text;
  try {
    text = platform::files::readAll(platform::files::openRegularFile(url), kMaxBytes);
  } catch (const platform::files::FileError& error) {
    throw platformFileError(error, path);
  }
  // The whole text is checked first because splitLines would let malformed bytes through into file
  // names.
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    size_t n;
    if (!decodeUtf8(text, i, cp, n)) {
      throw PlatformError("posix", EILSEQ, path + ": not UTF-8 text");
    }
    i += n;
  }
  return parse(url, text);
}

}  // namespace halvard::media
