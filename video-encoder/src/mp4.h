// mp4::Mp4Writer: writes one H.264 track from Annex B access units into a progressive MP4 file
// (ftyp, mdat written as samples arrive, moov at the end).
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "error.h"

namespace video_encoder::mp4 {

// An owned file descriptor, closed when dropped.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();
  int fd() const { return fd_; }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  // Closes now, reporting the error of close().
  Status close();

 private:
  int fd_ = -1;
};

// Builds nested boxes in memory.
class BoxBuf {
 public:
  void open(const char type[4]);
  void close();
  void u8(uint8_t v) { buf_.push_back(v); }
  void u16(uint16_t v);
  void u32(uint32_t v);
  void u64(uint64_t v);
  void bytes(std::span<const uint8_t> b) { buf_.insert(buf_.end(), b.begin(), b.end()); }
  void fourcc(const char type[4]);
  void matrix();
  const std::vector<uint8_t>& data() const { return buf_; }

 private:
  std::vector<uint8_t> buf_;
  std::vector<size_t> open_;
};

// Byte ranges (offset, length) of the NAL units of an Annex B buffer, start codes removed.
std::vector<std::pair<size_t, size_t>> split_annexb(std::span<const uint8_t> data);

// seq_parameter_set_id of an SPS (header_len 4) or pic_parameter_set_id of a PPS (header_len 1).
uint32_t param_set_id(std::span<const uint8_t> nal, size_t header_len);

// The text of the one error the writer makes itself.
inline constexpr const char* kParamSetConflict =
    "different parameter sets with the same id cannot share one MP4 sample entry";
// Refusal of a 32nd SPS or a 256th PPS, which the sample entry cannot count.
inline constexpr const char* kTooManyParamSets = "too many parameter sets for one MP4 sample entry";

class Mp4Writer {
 public:
  // Writes ftyp and the mdat header at the file's position. On failure the file is closed. A
  // frame rate with a zero numerator or denominator is refused.
  static Status make(File file, uint32_t width, uint32_t height, uint32_t fps_num, uint32_t fps_den,
                     Mp4Writer* out);

  // One access unit in Annex B form, in decoding order, with its position in display order.
  Status write_sample(std::span<const uint8_t> data, uint64_t presentation_index);
  Status add_parameter_set(std::span<const uint8_t> nal);
  Status add_parameter_sets(std::span<const uint8_t> data);
  // Patches the mdat size, writes moov and hands the file back. The writer is spent afterwards.
  Status finish(File* out);

  uint32_t timescale() const { return timescale_; }
  uint32_t sample_delta() const { return sample_delta_; }
  size_t sample_count() const { return sample_sizes_.size(); }

 private:
  std::vector<uint8_t> build_moov() const;

  std::vector<std::vector<uint8_t>> sps_list_;
  std::vector<std::vector<uint8_t>> pps_list_;
  std::vector<uint32_t> sample_sizes_;
  std::vector<uint64_t> presentation_indices_;
  std::vector<uint32_t> sync_samples_;
  uint64_t mdat_start_ = 0;
  uint64_t mdat_size_ = 0;
  File file_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t timescale_ = 0;
  uint32_t sample_delta_ = 0;
};

}  // namespace video_encoder::mp4
