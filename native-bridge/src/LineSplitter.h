// LineSplitter: cuts the service's input into lines as chunks of it arrive.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace native_bridge {

// Lines end with "\n" or "\r\n"; the end is not part of the line. A chunk may end anywhere, also
// between "\r" and "\n" or inside a UTF-8 sequence: what is not yet a whole line waits for the
// next chunk. Every whole line of a chunk is handed on before append() returns. A line longer
// than the splitter's limit is dropped, its bytes let go as they come, and `onDropped` is
// called once its end (or the input's) arrives: an input that never ends a line cannot fill the
// memory.
//
//   LineSplitter lines;
//   while ((n = read(fd, buffer, size)) > 0) lines.append({buffer, n}, handleLine, dropped);
//   lines.finish(handleLine, dropped);  // the last line, if the input did not end with a line end
class LineSplitter {
 public:
  // Far above any line a client makes (a JavaScript string holds at most 2^29 characters).
  static constexpr std::size_t kMaxLineBytes = std::size_t{1} << 30;

  explicit LineSplitter(std::size_t maxLineBytes = kMaxLineBytes) : maxLineBytes_(maxLineBytes) {}

  template <class OnLine, class OnDropped>
  void append(std::string_view chunk, OnLine&& onLine, OnDropped&& onDropped) {
    if (skipping_) {
      const std::size_t end = chunk.find('\n');
      if (end == std::string_view::npos) return;
      skipping_ = false;
      onDropped();
      chunk.remove_prefix(end + 1);
    }
    std::size_t scanFrom = pending_.size();
    pending_.append(chunk);
    std::size_t start = 0;
    for (std::size_t newline; (newline = pending_.find('\n', scanFrom)) != std::string::npos;) {
      handOn(withoutReturn(std::string_view(pending_).substr(start, newline - start)), onLine,
             onDropped);
      start = newline + 1;
      scanFrom = start;
    }
    pending_.erase(0, start);
    // Too long already, even if a "\r" of its end is among the bytes.
    if (pending_.size() > maxLineBytes_ + 1) {
      std::string().swap(pending_);
      skipping_ = true;
    }
  }

  template <class OnLine>
  void append(std::string_view chunk, OnLine&& onLine) {
    append(chunk, onLine, [] {});
  }

  template <class OnLine, class OnDropped>
  void finish(OnLine&& onLine, OnDropped&& onDropped) {
    if (skipping_) {
      skipping_ = false;
      onDropped();
      return;
    }
    if (pending_.empty()) return;
    std::string last;
    last.swap(pending_);
    handOn(withoutReturn(last), onLine, onDropped);
  }

  template <class OnLine>
  void finish(OnLine&& onLine) {
    finish(onLine, [] {});
  }

 private:
  // A whole line: to `onLine`, or dropped when over the limit.
  template <class OnLine, class OnDropped>
  void handOn(std::string_view line, OnLine& onLine, OnDropped& onDropped) const {
    if (line.size() > maxLineBytes_) {
      onDropped();
    } else {
      onLine(line);
    }
  }

  static std::string_view withoutReturn(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  const std::size_t maxLineBytes_;
  std::string pending_;
  bool skipping_ = false;  // in a line that is being dropped
};

}  // namespace native_bridge
