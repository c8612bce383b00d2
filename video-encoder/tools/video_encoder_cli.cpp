// video-encoder-cli: raw yuv420p in, H.264 out (Annex B or MP4), and optionally the reconstructed
// pictures as a decoder shows them, in display order.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_outputs.h"
#include "config.h"
#include "encoder/encoder.h"
#include "mp4.h"
#include "platform/files/SameFile.h"
#include "platform/files/StandardDescriptors.h"
#include "video_encoder.h"

namespace {

using video_encoder::Status;
namespace config = video_encoder::config;
namespace encoder = video_encoder::encoder;
namespace mp4 = video_encoder::mp4;
using video_encoder::cli::Outputs;

// Exit status for a command line that is refused, kept apart from the 1 that fail and c_fail give
// for a run that went wrong.
constexpr int kUsageExit = 64;

constexpr const char* kUsage =
    "usage: video-encoder-cli --input FILE --size WxH [--fps N[/D]] [--frames N] "
    "[--preset NAME] [--tune LIST] [--qp Q | --crf X | --bitrate KBITS] [--threads N] "
    "[--set FIELD=VALUE]... --output FILE.264|FILE.mp4 [--recon FILE]\n"
    "       video-encoder-cli --c-interface --input FILE --size WxH [--fps N] [--frames N] "
    "[--preset NAME] [--tune LIST] [--crf X | --bitrate KBITS] [--hybrid 0|1] "
    "[--motion FILE] [--split N] --output FILE.mp4";

// Ends the run without touching the temporary names, so call it only before an output has been
// added; std::exit does not run the destructors of objects in the calling functions.
[[noreturn]] void usage_error(const std::string& what) {
  std::fprintf(stderr, "video-encoder-cli: %s\n%s\n", what.c_str(), kUsage);
  std::exit(kUsageExit);
}

// The temporary names are removed here by hand because std::exit does not unwind: an Outputs
// object in main or run_c_interface never reaches its destructor.
[[noreturn]] void fail(const std::string& what) {
  Outputs::remove_temporaries();
  std::fprintf(stderr, "video-encoder-cli: %s\n", what.c_str());
  std::exit(1);
}

// Takes plain digits only: a sign, a space or an empty text is refused, and *out then keeps its
// old value. The limit of 12 digits stands in for an overflow check, as 999999999999 is far below
// the 64-bit maximum.
bool parse_u64(std::string_view s, uint64_t* out) {
  if (s.empty() || s.size() > 12) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *out = v;
  return true;
}

// The length is compared first because the unsigned subtraction would wrap for a shorter text and
// substr would throw. Case counts: "a.MP4" does not end with ".mp4".
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Reads exactly n bytes; returns the count read (less only at the end of the input).
size_t read_full(int fd, uint8_t* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    // A pipe may hand over a picture in pieces, so a short read is no sign of the end; only a read
    // of 0 bytes is.
    const ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      fail(std::string("cannot read the input: ") + std::strerror(errno));
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

// Loops because a write may take only part of the data. With SIGPIPE blocked by catch_signals, a
// reader that has gone away shows up here as EPIPE and goes through fail, which cleans up.
void write_full(int fd, const uint8_t* buf, size_t n, const char* what) {
  while (n > 0) {
    const ssize_t r = ::write(fd, buf, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      fail(std::string("cannot write the ") + what + ": " + std::strerror(errno));
    }
    buf += r;
    n -= static_cast<size_t>(r);
  }
}

void check_ok(const Status& s) {
  if (!s.ok()) fail(s.message());
}

// Whether the output `output` is the file the input `input` is read from ("-": standard input):
// the same device and inode, however either is spelled (dots, "..", links), so that writing the
// output never replaces its own source.
bool names_input(const std::string& input, const std::string& output) {
  if (input != "-") return platform::files::sameFile(input, output);
  struct stat in, out;
  // Standard input has no path to compare, so descriptor 0 is compared instead, and only when it
  // is a regular file; a pipe or terminal cannot be replaced by the output. An output that does
  // not exist yet fails the stat and gives false.
  return ::fstat(0, &in) == 0 && S_ISREG(in.st_mode) && ::stat(output.c_str(), &out) == 0 &&
         in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

// A descriptor of its own onto an output's file, for a writer that closes what it is given.
int dup_output(int output_fd, const char* what) {
  // The copy shares its file offset with output_fd, and closing it leaves output_fd open, which
  // Outputs still needs to put the file in place.
  const int fd = ::fcntl(output_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) fail(std::string("cannot write the ") + what + ": " + std::strerror(errno));
  return fd;
}

// What --c-interface hands to the seven C functions.
struct CRun {
  // main fills this struct by position, so the order of the fields matters: swapping two
  // neighbours of the same type, such as input and output, would still compile.
  std::string input, output;
  uint64_t width, height, frames, fps;
  std::optional<std::string> preset, tune;
  // In kbit/s; run_c_interface turns it into bit/s. At most one of bitrate and crf is set, since
  // main refuses more than one rate flag.
  std::optional<uint64_t> bitrate;
  std::optional<double> crf;
  // Held as 64 bits but already checked by main to fit an int32_t, so the later casts lose
  // nothing.
  int64_t hybrid, split;
  std::optional<std::string> motion_path;
};

// Like fail, for an error text that the C interface allocated: it is printed first and then given
// back through video_encoder_string_free.
[[noreturn]] void c_fail(char* error) {
  Outputs::remove_temporaries();
  std::fprintf(stderr, "video-encoder-cli: %s\n", error != nullptr ? error : "(no text)");
  video_encoder_string_free(error);
  std::exit(1);
}

// Makes a JSON value, quotes included; a null pointer becomes the bare word null, so a reader can
// tell "no reason" from an empty one.
std::string json_text(const char* s) {
  if (s == nullptr) return "null";
  std::string out = "\"";
  for (const char* p = s; *p != 0; ++p) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would land
    // in the control character branch. This way UTF-8 text passes through unchanged.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Encodes through the C interface and prints {"hardwareFrames": n, "unavailableReason": ...}.
int run_c_interface(const CRun& r) {
  std::vector<uint8_t> motion;
  if (r.motion_path) {
    const int fd = ::open(r.motion_path->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      fail("cannot open the motion file '" + *r.motion_path + "': " + std::strerror(errno));
    uint8_t buf[4096];
    for (;;) {
      // read_full comes back short only at the end of the file, so a block that is not full is the
      // last one. A file of exactly 4096 bytes takes a second round that reads 0.
      const size_t got = read_full(fd, buf, sizeof buf);
      motion.insert(motion.end(), buf, buf + got);
      if (got < sizeof buf) break;
    }
    ::close(fd);
  }
  if (r.fps > UINT32_MAX) usage_error("bad --fps (too large)");
  const int32_t rate_mode = r.bitrate ? 1 : 0;
  // The meaning of rate follows rate_mode: bit/s for 1 (2000 kbit/s is passed as 2000000.0), the
  // CRF for 0, with 23 when none was given.
  const double rate = r.bitrate ? static_cast<double>(*r.bitrate) * 1000.0 : r.crf.value_or(23.0);
  // The motion file counts as one byte per frame, so its size is the frame count; without a file
  // it is 0.
  const uint64_t frame_count = r.motion_path ? motion.size() : 0;
  // The C interface writes its file at a path: the file beside the output (unnamed, reached
  // through this process's descriptor, where the folder allows it), moved into place when the
  // encoder finished it.
  Outputs out;
  check_ok(out.add(r.output, "output", Outputs::Content::kMp4));
  char* error = nullptr;
  VideoEncoderHandle* h = video_encoder_open(
      out.path_for_writer(0).c_str(), static_cast<uint32_t>(r.width),
      static_cast<uint32_t>(r.height), static_cast<uint32_t>(r.fps), rate_mode,
      r.preset ? r.preset->c_str() : nullptr, rate, r.tune ? r.tune->c_str() : nullptr,
      static_cast<int32_t>(r.hybrid), frame_count, motion.empty() ? nullptr : motion.data(),
      static_cast<int32_t>(r.split), &error);
  if (h == nullptr) c_fail(error);
  const int in_fd = r.input == "-" ? 0 : ::open(r.input.c_str(), O_RDONLY | O_CLOEXEC);
  if (in_fd < 0) fail("cannot open the input '" + r.input + "': " + std::strerror(errno));
  const size_t luma = r.width * r.height, chroma = luma / 4, picture = luma + 2 * chroma;
  std::vector<uint8_t> buf(picture);
  uint64_t n = 0;
  for (; n < r.frames; ++n) {
    const size_t got = read_full(in_fd, buf.data(), picture);
    if (got == 0) break;
    // No bytes at all is a normal end between two pictures; a part of a picture means a cut file
    // or a wrong --size.
    if (got < picture) fail("the input ends inside picture " + std::to_string(n));
    const int32_t w = static_cast<int32_t>(r.width);
    if (video_encoder_push_i420(h, buf.data(), w, buf.data() + luma, w / 2,
                                buf.data() + luma + chroma, w / 2, &error) != 0) {
      c_fail(error);
    }
  }
  if (n == 0) fail("the input holds no picture");
  // The encoder has to complete the file before it is moved, otherwise an unfinished MP4 would
  // replace the target.
  if (video_encoder_finish(h, &error) != 0) c_fail(error);
  check_ok(out.put_in_place());
  // Printed only once the file is in place, so a caller who sees this line can open the output.
  // Both queries need the handle, which is why it is closed last.
  std::printf("{\"hardwareFrames\": %llu, \"unavailableReason\": %s}\n",
              static_cast<unsigned long long>(video_encoder_hardware_frame_count(h)),
              json_text(video_encoder_hardware_unavailable_reason(h)).c_str());
  video_encoder_close(h);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  platform::files::openStandardDescriptors();
  // Threads inherit the signal mask of the thread that makes them, so this has to come before the
  // encoder is made.
  Outputs::catch_signals();
  std::string input, output, recon_path;
  std::optional<std::string> preset, tune, motion_path, fps_text;
  // refused_in_c remembers that a flag --c-interface does not accept was seen. It is judged after
  // the loop because --c-interface may come later on the command line.
  bool c_interface = false, refused_in_c = false;
  int64_t hybrid = 0, split = 0;
  std::vector<std::pair<std::string, std::string>> sets;
  // Without --frames the limit is the largest 64-bit number, so the end of the input stops the
  // run.
  uint64_t width = 0, height = 0, frames = UINT64_MAX, fps_num = 25, fps_den = 1;
  std::optional<double> qp, crf;
  std::optional<uint64_t> bitrate;
  uint64_t threads = 0;
  // Counts the rate flags as they occur, so giving --crf twice is refused as well.
  int rate_flags = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Steps i onto the value, so the loop does not read it as a flag. The next argument is taken
    // whatever it looks like: "--input --size" makes "--size" the input path.
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) usage_error(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--input") {
      input = value();
    } else if (arg == "--output") {
      output = value();
    } else if (arg == "--recon") {
      refused_in_c = true;
      recon_path = value();
    } else if (arg == "--c-interface") {
      c_interface = true;
    } else if (arg == "--hybrid" || arg == "--split") {
      const std::string v(value());
      char* end = nullptr;
      // strtoll reports a number out of range through errno and does not reset it on success, so
      // an old value would make a good number look bad.
      errno = 0;
      const long long n = std::strtoll(v.c_str(), &end, 10);
      if (v.empty() || end != v.c_str() + v.size() || errno != 0 || n < INT32_MIN || n > INT32_MAX)
        usage_error("bad " + std::string(arg) + " '" + v + "' (a 32-bit integer)");
      (arg == "--hybrid" ? hybrid : split) = n;
    } else if (arg == "--motion") {
      motion_path = std::string(value());
    } else if (arg == "--preset") {
      preset = std::string(value());
    } else if (arg == "--tune") {
      tune = std::string(value());
    } else if (arg == "--size") {
      const std::string_view v = value();
      // "320x240" splits at index 3 into 320 and 240. The limit of 16384 on both sides keeps the
      // luma plane at 2^28 bytes or less, so the later size arithmetic cannot overflow.
      const size_t x = v.find('x');
      if (x == std::string_view::npos || !parse_u64(v.substr(0, x), &width) ||
          !parse_u64(v.substr(x + 1), &height) || width == 0 || height == 0 || width > 16384 ||
          height > 16384)
        usage_error("bad --size '" + std::string(v) + "' (WxH, at most 16384x16384)");
    } else if (arg == "--fps") {
      const std::string_view v = value();
      fps_text = std::string(v);
      const size_t slash = v.find('/');
      // With no slash, find gives npos and substr takes the whole text, so "25" and "30000/1001"
      // go through the same call.
      bool ok = parse_u64(v.substr(0, slash), &fps_num);
      if (slash != std::string_view::npos) ok = ok && parse_u64(v.substr(slash + 1), &fps_den);
      if (!ok || fps_den == 0 || fps_num > UINT32_MAX || fps_den > UINT32_MAX)
        usage_error("bad --fps '" + std::string(v) + "' (N or N/D, both above 0)");
    } else if (arg == "--frames") {
      const std::string_view v = value();
      if (!parse_u64(v, &frames) || frames == 0)
        usage_error("bad --frames '" + std::string(v) + "' (at least 1)");
    } else if (arg == "--qp" || arg == "--crf") {
      if (arg == "--qp") refused_in_c = true;
      const std::string v(value());
      char* end = nullptr;
      // strtod also reads "nan". The range test is written as a negated "inside" because
      // comparisons with NaN are false, so NaN is refused too.
      const double q = std::strtod(v.c_str(), &end);
      if (v.empty() || end != v.c_str() + v.size() || !(q >= 0.0 && q <= 51.0))
        usage_error("bad " + std::string(arg) + " '" + v + "' (0..51)");
      (arg == "--qp" ? qp : crf) = q;
      rate_flags += 1;
    } else if (arg == "--bitrate") {
      const std::string_view v = value();
      uint64_t b = 0;
      if (!parse_u64(v, &b) || b == 0 || b > UINT32_MAX)
        usage_error("bad --bitrate '" + std::string(v) + "' (kbit/s above 0)");
      bitrate = b;
      rate_flags += 1;
    } else if (arg == "--threads") {
      refused_in_c = true;
      const std::string_view v = value();
      if (!parse_u64(v, &threads) || threads == 0 || threads > 1024)
        usage_error("bad --threads '" + std::string(v) + "' (1..1024)");
    } else if (arg == "--set") {
      refused_in_c = true;
      const std::string_view v = value();
      // Splits at the first '=', so "a=b=c" sets field a to "b=c". An empty value passes, an empty
      // field name does not.
      const size_t eq = v.find('=');
      if (eq == std::string_view::npos || eq == 0)
        usage_error("bad --set '" + std::string(v) + "' (FIELD=VALUE)");
      sets.emplace_back(std::string(v.substr(0, eq)), std::string(v.substr(eq + 1)));
    } else if (arg == "--help" || arg == "-h") {
      std::printf("%s\n", kUsage);
      return 0;
    } else {
      usage_error("unknown argument '" + std::string(arg) + "'");
    }
  }
  if (input.empty()) usage_error("--input is required");
  if (output.empty()) usage_error("--output is required");
  if (width == 0) usage_error("--size is required");
  if (rate_flags > 1) usage_error("give only one of --qp, --crf and --bitrate");
  // Before anything is read: an output moved into place over an input would destroy it.
  for (const auto& [path, flag] : {std::pair{output, "--output"}, {recon_path, "--recon"}}) {
    if (path.empty()) continue;
    if (names_input(input, path))
      usage_error(std::string(flag) + " and --input name the same file");
    if (motion_path && platform::files::sameFile(*motion_path, path))
      usage_error(std::string(flag) + " and --motion name the same file");
  }
  if (c_interface) {
    if (refused_in_c)
      usage_error("--set, --qp, --threads and --recon do not go with --c-interface");
    if (fps_text && (fps_text->find('/') != std::string::npos))
      usage_error("--fps must be a whole number with --c-interface");
    if (!ends_with(output, ".mp4")) usage_error("--output must end in .mp4 with --c-interface");
    return run_c_interface({input, output, width, height, frames, fps_text ? fps_num : 25, preset,
                            tune, bitrate, crf, hybrid, split, motion_path});
  }
  if (fps_num == 0) usage_error("bad --fps '0' (N or N/D, both above 0)");
  // --qp shares its parser with --crf, which takes fractions, so 23.5 gets this far and is refused
  // here.
  if (qp && *qp != std::floor(*qp)) usage_error("--qp must be a whole number");
  const bool to_mp4 = ends_with(output, ".mp4");
  if (!to_mp4 && !ends_with(output, ".264")) usage_error("--output must end in .264 or .mp4");
  // The chroma planes have half the width and half the height, which needs even sizes.
  if (width % 2 != 0 || height % 2 != 0) usage_error("--size must be even in both directions");

  config::EncoderConfig c =
      config::EncoderConfig::make(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  if (Status s = c.apply_preset(preset.value_or("medium")); !s.ok()) usage_error(s.message());
  if (tune) {
    if (Status s = c.apply_tune(*tune); !s.ok()) usage_error(s.message());
  }
  c.fps_num = static_cast<uint32_t>(fps_num);
  c.fps_den = static_cast<uint32_t>(fps_den);
  // --qp Q: every picture at Q, as a constant rate factor held between equal QP limits.
  if (bitrate) {
    c.rate_control.mode = config::RateControl::Mode::kBitrate;
    c.rate_control.bitrate_kbps = static_cast<uint32_t>(*bitrate);
  } else {
    c.rate_control.mode = config::RateControl::Mode::kCrf;
    c.rate_control.crf = static_cast<float>(qp ? *qp : crf ? *crf : 23.0);
    if (qp) c.qp_min = c.qp_max = static_cast<int32_t>(*qp);
  }
  // Applied last and in command line order, so a --set acts on top of the preset, the tune, the
  // frame rate and the rate control.
  for (const auto& [field, v] : sets) {
    if (Status s = c.set_field(field, v); !s.ok()) usage_error(s.message());
  }
  // The buffers, plane offsets and row lengths below come from width and height, so the
  // configuration must still agree with them.
  if (c.width != width || c.height != height)
    usage_error("--set cannot change the size; use --size");
  // Both targets are checked before anything is made or coded.
  const Outputs::Content content = to_mp4 ? Outputs::Content::kMp4 : Outputs::Content::kStream;
  check_ok(Outputs::check(output, "output", content));
  if (!recon_path.empty()) {
    if (platform::files::sameFile(output, recon_path))
      usage_error("--output and --recon name the same file");
    check_ok(Outputs::check(recon_path, "reconstruction", Outputs::Content::kStream));
  }
  std::unique_ptr<encoder::Encoder> enc;
  // Made before any output is opened, so a configuration the encoder refuses leaves no file
  // behind.
  if (Status s = encoder::Encoder::make(c, &enc, threads); !s.ok()) fail(s.message());
  enc->set_keep_pictures(!recon_path.empty());

  // Opened before the outputs are added, so a missing input ends the run with nothing created.
  const int in_fd = input == "-" ? 0 : ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (in_fd < 0) fail("cannot open the input '" + input + "': " + std::strerror(errno));
  Outputs outputs;
  check_ok(outputs.add(output, "output", content));
  if (!recon_path.empty())
    check_ok(outputs.add(recon_path, "reconstruction", Outputs::Content::kStream));
  // The numbers follow the order of the add calls above: the stream is 0 and the reconstruction,
  // when there is one, is 1.
  const int out_fd = outputs.descriptor(0);
  const int recon_fd = recon_path.empty() ? -1 : outputs.descriptor(1);
  std::optional<mp4::Mp4Writer> writer;
  if (to_mp4) {
    // make fills an existing writer through a pointer, so an empty one is put into the optional
    // first.
    writer.emplace();
    if (Status s = mp4::Mp4Writer::make(mp4::File(dup_output(out_fd, "output")),
                                        static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                        c.fps_num, c.fps_den, &*writer);
        !s.ok())
      fail(s.message());
  }

  // For 320x240 luma is 76800 bytes, each chroma plane 19200 and the whole picture 115200; U
  // starts at byte 76800 and V at 96000.
  const size_t luma = width * height, chroma = luma / 4, picture = luma + 2 * chroma;
  std::vector<uint8_t> buf(picture), crop(picture);
  // Reconstructions wait here until every picture before them in display order is written.
  std::map<uint64_t, std::shared_ptr<video_encoder::refpic::RefPic>> recon_waiting;
  uint64_t next_recon = 0;
  // Writes packets in the order they arrive and reconstructions by index. With indices 0, 3, 1, 2,
  // picture 0 goes out at once, 3 waits, 1 goes out, and 2 then releases 3 as well, leaving
  // next_recon at 4. The map lets go of a picture once it is written.
  auto deliver = [&](std::vector<encoder::Packet>& packets) {
    for (encoder::Packet& pkt : packets) {
      if (writer) {
        if (Status s = writer->write_sample(pkt.data, pkt.index); !s.ok()) fail(s.message());
      } else {
        write_full(out_fd, pkt.data.data(), pkt.data.size(), "output");
      }
      if (recon_fd >= 0) recon_waiting[pkt.index] = std::move(pkt.picture);
    }
    packets.clear();
    for (auto it = recon_waiting.begin(); it != recon_waiting.end() && it->first == next_recon;
         it = recon_waiting.erase(it), ++next_recon) {
      it->second->materialize_all();
      const video_encoder::frame::Frame& r = *it->second->frame;
      // d runs through the whole buffer, first luma, then U, then V, so the three loops fill
      // exactly one picture. Copying row by row leaves out whatever the frame holds beyond the
      // visible width.
      uint8_t* d = crop.data();
      for (size_t y = 0; y < height; ++y, d += width)
        std::memcpy(d, r.y.at(0, static_cast<ptrdiff_t>(y)), width);
      for (const auto* p : {&r.u, &r.v}) {
        for (size_t y = 0; y < height / 2; ++y, d += width / 2) {
          std::memcpy(d, p->at(0, static_cast<ptrdiff_t>(y)), width / 2);
        }
      }
      write_full(recon_fd, crop.data(), picture, "reconstruction");
    }
  };
  std::vector<encoder::Packet> packets;
  uint64_t n = 0;
  for (; n < frames; ++n) {
    const size_t got = read_full(in_fd, buf.data(), picture);
    if (got == 0) break;
    if (got < picture) {
      fail("the input ends inside picture " + std::to_string(n) + " (" + std::to_string(got) +
           " of " + std::to_string(picture) + " bytes)");
    }
    // The planes point into buf, which the next round overwrites, so they describe this picture
    // only until then.
    encoder::SourcePicture in{buf.data(), buf.data() + luma, buf.data() + luma + chroma, width,
                              width / 2};
    if (Status s = enc->encode_picture(in, false, &packets); !s.ok()) fail(s.message());
    deliver(packets);
  }
  // Brings out the packets the encoder still held back; without the second deliver the last
  // pictures would be lacking in both outputs.
  enc->finish(&packets);
  deliver(packets);
  // Checked before the outputs are put in place, so an empty input does not replace an existing
  // file with an empty one.
  if (n == 0) fail("the input holds no picture");
  if (writer) {
    // finish hands the file back so that it can be closed here, where a failed close still stops
    // the run before the move.
    mp4::File f;
    if (Status s = writer->finish(&f); !s.ok()) fail(s.message());
    if (Status s = f.close(); !s.ok()) fail(s.message());
  }
  check_ok(outputs.put_in_place());
  return 0;
}
