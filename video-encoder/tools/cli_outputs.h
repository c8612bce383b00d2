// Outputs: the files one run of video-encoder-cli writes (the stream, the reconstruction),
// checked before any picture is coded, written beside their targets (or straight into a FIFO or
// device) and put in place together once all are whole; and the removal of their temporary
// names when the run fails or a signal ends it.
//
//   Outputs::catch_signals();                                    // first thing in main
//   if (Status s = Outputs::check(path, "output", Outputs::Content::kMp4); !s.ok()) ...
//   Outputs outputs;
//   if (Status s = outputs.add(path, "output", Outputs::Content::kMp4); !s.ok()) ...
//   ... write through outputs.descriptor(0) ...
//   if (Status s = outputs.put_in_place(); !s.ok()) ...      // else nothing is moved
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "platform/media/ExportFile.h"

namespace video_encoder::cli {

class Outputs {
 public:
  // What an output holds: a stream (Annex B, raw pictures), which may also go into a FIFO or a
  // device as it is written; or an MP4, which is written with seeks and needs a regular file.
  enum class Content { kStream, kMp4 };

  // Blocks the signals that end a program in the calling thread (and so in every thread made
  // after it) and starts the thread that takes them: it removes the temporary names of this run
  // and ends the program by the signal. Call it in main before any other thread exists. Signals
  // that the program was started ignoring stay ignored.
  static void catch_signals();

  // Whether `path` will take the output `what` ("output", "reconstruction"): an error with the
  // reason for a folder, a path that cannot be looked at, an existing file this user may not
  // write or whose mode lets nobody write it (also for root), and a FIFO or device for an MP4.
  // Nothing is made.
  static Status check(const std::string& path, const char* what, Content content);

  Outputs() = default;
  Outputs(const Outputs&) = delete;
  Outputs& operator=(const Outputs&) = delete;
  // Closes the streams; a file not moved into place goes with its name.
  ~Outputs();

  // Checks `path` and opens the output on it: a file beside a regular or missing target, or the
  // target itself when it is a FIFO or a device (opening a FIFO waits for its reader). Outputs
  // are numbered in the order they are added.
  Status add(const std::string& path, const char* what, Content content);
  // Open for writing while this object lives.
  int descriptor(std::size_t i) const;
  // A path at which a writer that opens the file itself (the C interface) reaches output `i`.
  std::string path_for_writer(std::size_t i) const;

  // Checks the targets of the files again and names every file beside its target, and only
  // then moves them into place; closes the streams. On an error no file was moved, unless a
  // target changed between the check and its move.
  Status put_in_place();

  // Removes the temporary names of this run's files, for a run that ends now without
  // unwinding; no file is named after it.
  static void remove_temporaries() noexcept;

 private:
  struct Output {
    std::string path;
    const char* what = "";
    std::optional<platform::media::ExportFile> file;  // beside a regular or missing target
    int stream = -1;                                  // else the target itself
  };
  std::vector<Output> outputs_;
};

}  // namespace video_encoder::cli
