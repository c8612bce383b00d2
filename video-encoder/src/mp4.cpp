// Progressive MP4 writing (ISO/IEC 14496-12 boxes, avcC of ISO/IEC 14496-15).
#include "mp4.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace video_encoder::mp4 {
namespace {

// errno is saved first, because building the message may overwrite it.
Error io_error(const char* what) {
  const int e = errno;
  return Error::io(e, std::string(what) + ": " + strerror(e));
}

// write() may take only part of the buffer, so the loop advances by what was accepted, and a call
// interrupted by a signal is repeated. On failure, some bytes may already be in the file.
Status write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return io_error("write");
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

// lseek fails on a pipe or socket, so make and finish both need a seekable file.
Status position(int fd, uint64_t* pos) {
  const off_t o = ::lseek(fd, 0, SEEK_CUR);
  if (o < 0) return io_error("seek");
  *pos = static_cast<uint64_t>(o);
  return {};
}

Status seek(int fd, uint64_t pos) {
  if (::lseek(fd, static_cast<off_t>(pos), SEEK_SET) < 0) return io_error("seek");
  return {};
}

// Appends the low bytes of x, most significant first: put_be(v, 0x0102, 4) adds 00 00 01 02.
// Higher bits are dropped.
void put_be(std::vector<uint8_t>& v, uint64_t x, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

}  // namespace

File& File::operator=(File&& o) noexcept {
  // Assigning an object to itself must not close the descriptor it still owns.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Status File::close() {
  if (fd_ < 0) return {};
  // fd_ is cleared before the result is known, so neither the destructor nor a second close() can
  // close a number the system may have reused.
  const int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0) return io_error("close");
  return {};
}

// Remembers where the box starts and writes a size of 0, which the matching close() replaces.
// Boxes nest, so the starts form a stack.
void BoxBuf::open(const char type[4]) {
  open_.push_back(buf_.size());
  u32(0);
  fourcc(type);
}

// Ends the innermost open box. The size counts the 8 header bytes too, so a box with no content
// gets size 8. A close without an open is a programming error and aborts.
void BoxBuf::close() {
  if (open_.empty()) std::abort();
  const size_t start = open_.back();
  open_.pop_back();
  const uint32_t size = static_cast<uint32_t>(buf_.size() - start);
  for (int i = 0; i < 4; ++i) buf_[start + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
}

void BoxBuf::u16(uint16_t v) { put_be(buf_, v, 2); }
void BoxBuf::u32(uint32_t v) { put_be(buf_, v, 4); }
void BoxBuf::u64(uint64_t v) { put_be(buf_, v, 8); }
void BoxBuf::fourcc(const char type[4]) { buf_.insert(buf_.end(), type, type + 4); }

void BoxBuf::matrix() {
  for (uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) u32(v);
}

// Scans for 00 00 01; bytes before the first start code belong to no unit. For 00 00 00 01 67 AA
// 00 00 01 68 BB CC the result is (4, 2) and (9, 3).
std::vector<std::pair<size_t, size_t>> split_annexb(std::span<const uint8_t> d) {
  std::vector<std::pair<size_t, size_t>> units;
  const size_t n = d.size();
  if (n <= 2) return units;
  bool open = false;
  size_t start = 0;
  size_t i = 0;
  while (true) {
    if (i + 3 <= n && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
      if (open) {
        // Zeros just before a start code are padding or the first byte of a four-byte start code,
        // not part of the unit.
        size_t end = i;
        while (end > start && d[end - 1] == 0) --end;
        units.emplace_back(start, end - start);
      }
      open = true;
      start = i + 3;
      // Fewer than three bytes cannot hold another start code, so the rest is the last unit,
      // possibly an empty one.
      if (n - start < 3) break;
      i += 3;
      continue;
    }
    if (n - i < 4) break;
    ++i;
  }
  if (open) units.emplace_back(start, n - start);
  return units;
}

// Reads the first Exp-Golomb number after header_len bytes. Only a short prefix is unescaped,
// which is enough for an id of ordinary size.
uint32_t param_set_id(std::span<const uint8_t> nal, size_t header_len) {
  // Up to header_len + 8 bytes with emulation prevention removed.
  std::vector<uint8_t> raw;
  int zeros = 0;
  for (size_t i = 0; i < nal.size() && i < header_len + 8; ++i) {
    const uint8_t b = nal[i];
    // In a NAL unit, a 3 after two zeros is an escape byte and carries no data; left in, it would
    // shift the bits that follow.
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    raw.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  uint64_t bitpos = 8 * header_len;
  auto bit = [&](uint64_t p) -> uint32_t {
    // Bits past the end read as 0, so truncated input gives some number instead of an access out
    // of bounds. The limit of 32 leading zeros then ends the search below.
    return p / 8 < raw.size() ? (raw[p / 8] >> (7 - p % 8)) & 1 : 0;
  };
  uint32_t lz = 0;
  while (lz < 32 && bit(bitpos) == 0) {
    ++lz;
    ++bitpos;
  }
  if (lz == 0) return 0;
  ++bitpos;  // the 1 bit
  uint64_t v = 0;
  for (uint32_t k = 0; k < lz; ++k) v = (v << 1) | bit(bitpos++);
  // For the bits 00101, lz is 2 and the two bits after the 1 give 1, so the id is 1 + 3 = 4.
  return static_cast<uint32_t>(v + ((uint64_t{1} << lz) - 1));
}

Status Mp4Writer::make(File file, uint32_t width, uint32_t height, uint32_t fps_num,
                       uint32_t fps_den, Mp4Writer* out) {
  if (fps_num == 0 || fps_den == 0) {
    // A zero rate would make a timescale or sample duration of 0: no player can time the file.
    return Error::invalid_argument("invalid frame rate " + std::to_string(fps_num) + "/" +
                                   std::to_string(fps_den));
  }
  Mp4Writer w;
  w.file_ = std::move(file);
  w.width_ = width;
  w.height_ = height;
  // A fine timescale for low rates, as long as one picture's duration still fits in 32 bits.
  const uint32_t step = std::max(1u, std::min(15360u / fps_num, UINT32_MAX / fps_den));
  w.timescale_ = fps_num * step;
  w.sample_delta_ = fps_den * step;
  BoxBuf head;
  head.open("ftyp");
  head.fourcc("isom");
  head.u32(512);
  for (const char* b : {"isom", "iso2", "avc1", "mp41"}) head.fourcc(b);
  head.close();
  Status s = write_all(w.file_.fd(), head.data().data(), head.data().size());
  // Taken after ftyp, so the later patch and the chunk offset also hold if the file did not start
  // at position 0.
  if (s.ok()) s = position(w.file_.fd(), &w.mdat_start_);
  if (s.ok()) {
    std::vector<uint8_t> mdat;
    // A box size of 1 says that a 64-bit size follows the type. That field is written as 0 here
    // and filled in by finish, so mdat may grow past 4 GiB.
    put_be(mdat, 1, 4);
    mdat.insert(mdat.end(), {'m', 'd', 'a', 't'});
    put_be(mdat, 0, 8);
    s = write_all(w.file_.fd(), mdat.data(), mdat.size());
  }
  if (!s.ok()) return s;  // the file closes with w
  // The box size includes its own 16-byte header.
  w.mdat_size_ = 16;
  *out = std::move(w);
  return {};
}

// An exact repeat is accepted and ignored. A different set with a known id is refused, because
// slices name their set by id and all samples share one sample entry.
Status Mp4Writer::add_parameter_set(std::span<const uint8_t> nal) {
  if (nal.empty()) return {};
  // Anything that is not type 7 is filed as a PPS, so callers must pass only types 7 and 8, as
  // both callers here do.
  const bool is_sps = (nal[0] & 0x1F) == 7;
  auto& list = is_sps ? sps_list_ : pps_list_;
  for (const auto& u : list) {
    if (std::equal(u.begin(), u.end(), nal.begin(), nal.end())) return {};
  }
  // The SPS id follows the NAL header and three bytes of profile, constraint flags and level; the
  // PPS id directly follows the NAL header.
  const size_t header_len = is_sps ? 4 : 1;
  const uint32_t id = param_set_id(nal, header_len);
  for (const auto& u : list) {
    if (param_set_id(u, header_len) == id) return Error::invalid_data(kParamSetConflict);
  }
  // avcC counts SPS in five bits and PPS in eight: one more could not be described.
  if (list.size() >= (is_sps ? 31u : 255u)) return Error::invalid_data(kTooManyParamSets);
  list.emplace_back(nal.begin(), nal.end());
  return {};
}

Status Mp4Writer::add_parameter_sets(std::span<const uint8_t> data) {
  for (const auto& [off, len] : split_annexb(data)) {
    auto unit = data.subspan(off, len);
    if (unit.empty()) continue;
    const uint8_t type = unit[0] & 0x1F;
    if (type != 7 && type != 8) continue;
    Status s = add_parameter_set(unit);
    if (!s.ok()) return s;
  }
  return {};
}

Status Mp4Writer::write_sample(std::span<const uint8_t> data, uint64_t presentation_index) {
  std::vector<uint8_t> sample;
  sample.reserve(data.size() + 16);
  uint32_t size = 0;
  bool sync = false;
  // Parameter sets go to the sample entry; apply them only once the whole sample is accepted.
  std::vector<std::span<const uint8_t>> params;
  for (const auto& [off, len] : split_annexb(data)) {
    auto unit = data.subspan(off, len);
    if (unit.empty()) continue;
    const uint8_t type = unit[0] & 0x1F;
    if (type == 7 || type == 8) {
      params.push_back(unit);
      continue;
    }
    // Access unit delimiters are left out, since the sample table already marks where each picture
    // starts.
    if (type == 9) continue;
    // Type 5 is an IDR slice, from which decoding can start.
    if (type == 5) sync = true;
    // A four-byte length replaces the start code; this width must agree with the length size
    // declared in avcC.
    put_be(sample, len, 4);
    sample.insert(sample.end(), unit.begin(), unit.end());
    size += static_cast<uint32_t>(len) + 4;
  }
  // A failed sample leaves the writer as it was: parameter sets are taken back too.
  auto sps = sps_list_;
  auto pps = pps_list_;
  Status s;
  // Sets are checked before the write, so a conflict is reported before any byte of the sample
  // reaches the file.
  for (auto unit : params) {
    s = add_parameter_set(unit);
    if (!s.ok()) break;
  }
  if (s.ok()) s = write_all(file_.fd(), sample.data(), sample.size());
  if (!s.ok()) {
    sps_list_ = std::move(sps);
    pps_list_ = std::move(pps);
    return s;
  }
  // The lists grow together and only after a successful write: build_moov uses one index for sizes
  // and presentation positions.
  mdat_size_ += size;
  sample_sizes_.push_back(size);
  presentation_indices_.push_back(presentation_index);
  // Sample numbers start at 1, so the list's size after the push is this sample's number.
  if (sync) sync_samples_.push_back(static_cast<uint32_t>(sample_sizes_.size()));
  return {};
}

std::vector<uint8_t> Mp4Writer::build_moov() const {
  const uint32_t n = static_cast<uint32_t>(sample_sizes_.size());
  // Durations are 64-bit: at 15360 ticks a second a 32-bit count wraps after 77 hours. Boxes that
  // carry one use version 1 only when it does not fit in 32 bits.
  const uint64_t duration = uint64_t{sample_delta_} * n;
  const bool long_form = duration > 0xFFFFFFFFull;
  // The delay is the furthest any picture is decoded after its display position. With display
  // positions 0, 3, 1, 2 in decoding order, the differences are 0, -2, 1, 1 and the delay is 1
  // picture.
  int64_t delay = 0;
  for (uint32_t i = 0; i < n; ++i) {
    delay =
        std::max(delay, static_cast<int64_t>(i) - static_cast<int64_t>(presentation_indices_[i]));
  }
  auto full = [&](BoxBuf& b, uint8_t version, uint32_t flags) {
    b.u32((uint32_t{version} << 24) | flags);
  };
  auto time_fields = [&](BoxBuf& b) {  // creation and modification time
    if (long_form) {
      b.u64(0);
      b.u64(0);
    } else {
      b.u32(0);
      b.u32(0);
    }
  };
  auto dur = [&](BoxBuf& b, uint64_t d) {
    if (long_form) {
      b.u64(d);
    } else {
      b.u32(static_cast<uint32_t>(d));
    }
  };
  const uint8_t version = long_form ? 1 : 0;
  BoxBuf b;
  b.open("moov");
  b.open("mvhd");
  full(b, version, 0);
  time_fields(b);
  // The movie and the track use the same timescale, so one duration serves mvhd, tkhd, elst and
  // mdhd without conversion.
  b.u32(timescale_);
  dur(b, duration);
  b.u32(0x00010000);
  b.u16(0x0100);
  b.u16(0);
  b.u32(0);
  b.u32(0);
  b.matrix();
  for (int i = 0; i < 6; ++i) b.u32(0);
  b.u32(2);
  b.close();
  b.open("trak");
  b.open("tkhd");
  full(b, version, 3);
  time_fields(b);
  b.u32(1);
  b.u32(0);
  dur(b, duration);
  b.u32(0);
  b.u32(0);
  b.u16(0);
  b.u16(0);
  b.u16(0);
  b.u16(0);
  b.matrix();
  b.u32((width_ & 0xFFFF) << 16);
  b.u32((height_ & 0xFFFF) << 16);
  b.close();
  b.open("edts");
  b.open("elst");
  full(b, version, 0);
  b.u32(1);
  dur(b, duration);
  // Playback starts at media time delay, which cancels the shift that ctts adds to every picture;
  // the first one shown is then at time 0.
  if (long_form) {
    b.u64(static_cast<uint64_t>(delay) * sample_delta_);
  } else {
    b.u32(static_cast<uint32_t>(static_cast<uint64_t>(delay) * sample_delta_));
  }
  b.u32(0x00010000);
  b.close();
  b.close();
  b.open("mdia");
  b.open("mdhd");
  full(b, version, 0);
  time_fields(b);
  b.u32(timescale_);
  dur(b, duration);
  b.u16(0x55C4);
  b.u16(0);
  b.close();
  b.open("hdlr");
  full(b, 0, 0);
  b.u32(0);
  b.fourcc("vide");
  b.u32(0);
  b.u32(0);
  b.u32(0);
  static constexpr uint8_t kName[] = "video-encoder";
  // The 14 bytes are 13 characters and the terminating zero.
  b.bytes(std::span<const uint8_t>(kName, 14));
  b.close();
  b.open("minf");
  b.open("vmhd");
  full(b, 0, 1);
  b.u16(0);
  b.u16(0);
  b.u16(0);
  b.u16(0);
  b.close();
  b.open("dinf");
  b.open("dref");
  full(b, 0, 0);
  b.u32(1);
  b.open("url ");
  // Flag 1 says the media data is in this same file, so no location string follows.
  full(b, 0, 1);
  b.close();
  b.close();
  b.close();
  b.open("stbl");
  b.open("stsd");
  full(b, 0, 0);
  b.u32(1);
  b.open("avc1");
  for (int i = 0; i < 6; ++i) b.u8(0);
  b.u16(1);
  for (int i = 0; i < 16; ++i) b.u8(0);
  b.u16(static_cast<uint16_t>(width_));
  b.u16(static_cast<uint16_t>(height_));
  b.u32(0x00480000);
  b.u32(0x00480000);
  b.u32(0);
  b.u16(1);
  // A fixed 32-byte field: the length 13, the name, then zeros.
  uint8_t compressor[32] = {13, 'v', 'i', 'd', 'e', 'o', '-', 'e', 'n', 'c', 'o', 'd', 'e', 'r'};
  b.bytes(compressor);
  b.u16(0x0018);
  b.u16(0xFFFF);
  b.open("avcC");
  // One avcC header must cover all SPS: it takes the highest profile and level and keeps only the
  // compatibility bits that every SPS sets. Bytes 1 to 3 of an SPS hold these values.
  uint8_t profile = 0, compat = 0xFF, level = 0;
  bool have_profile = false, have_level = false;
  for (const auto& s : sps_list_) {
    if (s.size() >= 2) {
      profile = have_profile ? std::max(profile, s[1]) : s[1];
      have_profile = true;
    }
    if (s.size() >= 3) compat &= s[2];
    if (s.size() >= 4) {
      level = have_level ? std::max(level, s[3]) : s[3];
      have_level = true;
    }
  }
  if (!have_profile) profile = 100;
  if (!have_level) level = 40;
  b.u8(1);
  b.u8(profile);
  b.u8(compat);
  b.u8(level);
  // The low two bits hold the length size minus one, here 3, matching the four-byte lengths from
  // write_sample.
  b.u8(0xFF);
  b.u8(static_cast<uint8_t>(0xE0 | (sps_list_.size() & 0x1F)));
  for (const auto& s : sps_list_) {
    b.u16(static_cast<uint16_t>(s.size()));
    b.bytes(s);
  }
  b.u8(static_cast<uint8_t>(pps_list_.size()));
  for (const auto& p : pps_list_) {
    b.u16(static_cast<uint16_t>(p.size()));
    b.bytes(p);
  }
  // High profiles add chroma format and bit depths. These are fixed at 4:2:0 and 8 bits, not read
  // from the SPS, so another format would need other values here.
  if (profile >= 100) {
    b.u8(0xFD);
    b.u8(0xF8);
    b.u8(0xF8);
    b.u8(0x00);
  }
  b.close();  // avcC
  b.close();  // avc1
  b.close();  // stsd
  // Every picture lasts equally long, so one run describes them all.
  b.open("stts");
  full(b, 0, 0);
  b.u32(1);
  b.u32(n);
  b.u32(sample_delta_);
  b.close();
  std::vector<std::pair<uint32_t, uint32_t>> ctts;
  bool any_offset = false;
  for (uint32_t i = 0; i < n; ++i) {
    // Adding the delay keeps offsets from going negative. Display positions 0, 3, 1, 2 give 1, 3,
    // 0, 0 pictures, stored as the runs (1, 1), (1, 3), (2, 0) with the second number times
    // sample_delta_.
    const uint32_t off = static_cast<uint32_t>(
        static_cast<uint64_t>(static_cast<int64_t>(presentation_indices_[i]) - i + delay) *
        sample_delta_);
    any_offset |= off != 0;
    if (!ctts.empty() && ctts.back().second == off) {
      ++ctts.back().first;
    } else {
      ctts.emplace_back(1, off);
    }
  }
  // Without reordering every offset is 0, and the box can be left out.
  if (any_offset) {
    b.open("ctts");
    full(b, 0, 0);
    b.u32(static_cast<uint32_t>(ctts.size()));
    for (const auto& [count, off] : ctts) {
      b.u32(count);
      b.u32(off);
    }
    b.close();
  }
  b.open("stss");
  full(b, 0, 0);
  b.u32(static_cast<uint32_t>(sync_samples_.size()));
  for (uint32_t s : sync_samples_) b.u32(s);
  b.close();
  b.open("stsc");
  full(b, 0, 0);
  // All samples lie back to back in mdat, so they form a single chunk of n samples.
  b.u32(1);
  b.u32(1);
  b.u32(n);
  b.u32(1);
  b.close();
  b.open("stsz");
  full(b, 0, 0);
  // A common size of 0 means that the sizes are listed one by one.
  b.u32(0);
  b.u32(n);
  for (uint32_t s : sample_sizes_) b.u32(s);
  b.close();
  // The chunk starts right after the mdat header; its offset needs the 64-bit box only when ftyp
  // ends beyond 4 GiB.
  const uint64_t chunk = mdat_start_ + 16;
  if (chunk > 0xFFFFFFFFull) {
    b.open("co64");
    full(b, 0, 0);
    b.u32(1);
    b.u64(chunk);
  } else {
    b.open("stco");
    full(b, 0, 0);
    b.u32(1);
    b.u32(static_cast<uint32_t>(chunk));
  }
  b.close();
  b.close();  // stbl
  b.close();  // minf
  b.close();  // mdia
  b.close();  // trak
  b.close();  // moov
  return b.data();
}

Status Mp4Writer::finish(File* out) {
  const int fd = file_.fd();
  uint64_t end = 0;
  // The end must be saved before seeking back to the size field; otherwise moov would be written
  // over the samples.
  Status s = position(fd, &end);
  if (s.ok()) s = seek(fd, mdat_start_ + 8);
  if (s.ok()) {
    std::vector<uint8_t> size;
    put_be(size, mdat_size_, 8);
    s = write_all(fd, size.data(), size.size());
  }
  if (s.ok()) s = seek(fd, end);
  if (s.ok()) {
    const std::vector<uint8_t> moov = build_moov();
    s = write_all(fd, moov.data(), moov.size());
  }
  if (!s.ok()) {
    file_ = File();  // dropped: closed with what it holds
    return s;
  }
  *out = std::move(file_);
  return {};
}

}  // namespace video_encoder::mp4
