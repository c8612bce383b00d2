// Fuzzes the MP4 writer's reading of Annex B access units: splitting, parameter-set ids and
// the sample entry's parameter-set bookkeeping, on arbitrary bytes.
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "mp4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace video_encoder;
  const std::span<const uint8_t> in(data, size);
  for (const auto& [off, len] : mp4::split_annexb(in)) {
    if (off + len > size) __builtin_trap();
    (void)mp4::param_set_id(in.subspan(off, len), 1);
    (void)mp4::param_set_id(in.subspan(off, len), 4);
  }
  mp4::Mp4Writer w;
  if (!mp4::Mp4Writer::make(mp4::File(::open("/dev/null", O_WRONLY)), 64, 48, 30, 1, &w).ok()) {
    return 0;
  }
  // The input as two access units, and its parameter sets.
  (void)w.write_sample(in.subspan(0, size / 2), 1);
  (void)w.write_sample(in.subspan(size / 2), 0);
  (void)w.add_parameter_sets(in);
  mp4::File f;
  (void)w.finish(&f);
  return 0;
}
