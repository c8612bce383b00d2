// LineSplitter: cuts the service's input into lines as chunks of it arrive.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace native_bridge {

// Lines end with "\n" or "\r\n"; the end is not part of the line. A chunk may end anywhere, also
// between "\r" and "\n" or inside a UTF-8 sequence: what is not yet a whole line waits for the
// next chunk. Every whole line of a chunk is handed on before append() returns.
//
//   LineSplitter lines;
//   while ((n = read(fd, buffer, size)) > 0) lines.append({buffer, n}, handleLine);
//   lines.finish(handleLine);  // the last line, if the input did not end with a line end
class LineSplitter {
 public:
  template <class OnLine>
  void append(std::string_view chunk, OnLine&& onLine) {
    std::size_t scanFrom = pending_.size();
    pending_.append(chunk);
    std::size_t start = 0;
    for (std::size_t newline; (newline = pending_.find('\n', scanFrom)) != std::string::npos;) {
      onLine(withoutReturn(std::string_view(pending_).substr(start, newline - start)));
      start = newline + 1;
      scanFrom = start;
    }
    pending_.erase(0, start);
  }

  template <class OnLine>
  void finish(OnLine&& onLine) {
    if (pending_.empty()) return;
    std::string last;
    last.swap(pending_);
    onLine(withoutReturn(last));
  }

 private:
  static std::string_view withoutReturn(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  std::string pending_;
};

}  // namespace native_bridge
