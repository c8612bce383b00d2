// The C entry points of the encoder library: an encoder handle over the frame-level software
// encoder and its MP4 writer, or over the hybrid encoder.
#include "video_encoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "encoder/encoder.h"
#include "hybrid/hybrid_encoder.h"
#include "mp4.h"

namespace {

using video_encoder::Status;
namespace config = video_encoder::config;
namespace encoder = video_encoder::encoder;
namespace mp4 = video_encoder::mp4;
namespace hybrid = video_encoder::hybrid;

// A failure of one call, as the text handed to the caller.
struct Failure {
  // Stays empty unless the helper it was passed to returns its failing value: nullopt, false, a
  // negative descriptor or null.
  std::string text;
};

std::string io_text(int err) { return std::strerror(err); }

// Whether the bytes are well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool valid_utf8(const unsigned char* s) {
  while (*s != 0) {
    const unsigned c = *s;
    int n = 0;
    unsigned min = 0, v = 0;
    if (c < 0x80) {
      ++s;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      n = 1, min = 0x80, v = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      n = 2, min = 0x800, v = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      n = 3, min = 0x10000, v = c & 0x07;
    } else {
      return false;
    }
    for (int i = 1; i <= n; ++i) {
      // The terminating zero is not a continuation byte, so a sequence cut short is refused here
      // and the scan does not run past the end.
      if ((s[i] & 0xc0) != 0x80) return false;
      v = (v << 6) | (s[i] & 0x3f);
    }
    // The minimum catches overlong forms: the bytes c0 af decode to 0x2f, which is below the 0x80
    // a two-byte sequence must reach.
    if (v < min || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) return false;
    s += n + 1;
  }
  return true;
}

// A text argument: null and "" give the default.
std::optional<std::string> c_string(const char* text, const char* fallback, Failure* f) {
  if (text == nullptr) return std::string(fallback);
  if (!valid_utf8(reinterpret_cast<const unsigned char*>(text))) {
    f->text = "text is not utf-8";
    return std::nullopt;
  }
  if (*text == '\0') return std::string(fallback);
  return std::string(text);
}

void set_error(char** out_error, std::string text) {
  if (out_error == nullptr) return;
  // A zero inside the text would end it early for a C caller; without it the rest stays readable.
  std::erase(text, '\0');
  // Allocated with malloc because the caller owns the text and gives it back through
  // video_encoder_string_free, which calls free.
  char* s = static_cast<char*>(std::malloc(text.size() + 1));
  if (s == nullptr) std::abort();
  std::memcpy(s, text.c_str(), text.size() + 1);
  *out_error = s;
}

int open_output(const std::string& path, Failure* f) {
  // Empties a file that is already there, so callers do their checks first.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) f->text = io_text(errno);
  return fd;
}

}  // namespace

// What a C caller holds between open and close. The state says which members are in use: kHybrid
// works through hybrid, kSoftware through encoder and writer, and after kFinished all three are
// gone while the count and the reason can still be read. There is no lock, so calls on one handle
// must not overlap.
struct VideoEncoderHandle {
  enum class State { kSoftware, kHybrid, kFinished } state = State::kSoftware;
  uint64_t width = 0, height = 0;
  // Stays 0 until finish copies it from the hybrid encoder, and on the software road.
  uint64_t hardware_frames = 0;
  uint64_t pushed = 0;  // pictures accepted by push
  // Set when the hybrid road was asked for but the software encoder took over.
  std::optional<std::string> unavailable_reason;
  std::unique_ptr<encoder::Encoder> encoder;
  std::optional<mp4::Mp4Writer> writer;
  std::unique_ptr<hybrid::HybridEncoder> hybrid;
};

namespace {

// Writes packets in order; stops at the first failure.
bool write_packets(VideoEncoderHandle& h, const std::vector<encoder::Packet>& packets, Failure* f) {
  for (const encoder::Packet& p : packets) {
    if (Status s = h.writer->write_sample(p.data, p.index); !s.ok()) {
      f->text = s.message();
      return false;
    }
  }
  return true;
}

// Builds the configuration from the arguments, tries the hybrid road if asked, and otherwise or on
// its refusal sets up the software encoder with its MP4 writer. On failure it returns null with
// the text in f, and the unique_ptr frees the half-built handle.
VideoEncoderHandle* open_handle(const char* path_arg, uint32_t width, uint32_t height, uint32_t fps,
                                int32_t rate_mode, const char* preset_arg, double rate,
                                const char* tune_arg, int32_t hybrid, uint64_t frame_count,
                                const uint8_t* motion, int32_t split, Failure* f) {
  // Null and "" both arrive as an empty path, so they share one error.
  const auto path = c_string(path_arg, "", f);
  if (!path) return nullptr;
  if (path->empty()) {
    f->text = "no output path";
    return nullptr;
  }
  const auto preset = c_string(preset_arg, "veryfast", f);
  if (!preset) return nullptr;
  const auto tune = c_string(tune_arg, "screen", f);
  if (!tune) return nullptr;
  config::EncoderConfig c = config::EncoderConfig::make(width, height);
  // Rate control divides by the frame rate, so 0 becomes one picture a second.
  c.fps_num = fps == 0 ? 1 : fps;
  c.fps_den = 1;
  if (Status s = c.apply_preset(*preset); !s.ok()) {
    f->text = s.message();
    return nullptr;
  }
  if (Status s = c.apply_tune(*tune); !s.ok()) {
    f->text = s.message();
    return nullptr;
  }
  c.full_range = 1;
  if (rate_mode != 0 && rate_mode != 1) {
    f->text = "unknown rate mode " + std::to_string(rate_mode);
    return nullptr;
  }
  // Converting a value that is not finite to an integer is undefined: refuse it up front.
  if (!std::isfinite(rate)) {
    f->text = "rate is not a finite number";
    return nullptr;
  }
  if (rate_mode == 0) {
    c.rate_control.mode = config::RateControl::Mode::kCrf;
    c.rate_control.crf = static_cast<float>(rate);
  } else {
    if (rate <= 0.0) {
      f->text = "invalid bit rate " + std::to_string(rate) + " (must be above 0 bits per second)";
      return nullptr;
    }
    // The rate arrives in bits per second: 2500499 becomes 2500 kbit/s, and 400 rounds to 0 and is
    // lifted to 1 by the clamp. The clamp also keeps the cast below within the range of uint32_t.
    const double kbps = std::round(rate / 1000.0);
    c.rate_control.mode = config::RateControl::Mode::kBitrate;
    c.rate_control.bitrate_kbps =
        static_cast<uint32_t>(std::clamp(kbps, 1.0, static_cast<double>(UINT32_MAX)));
  }
  // Everything that can be refused is refused before the output is touched: a file already at
  // the path stays as it was.
  config::EncoderConfig checked = c;
  // Run on a copy, so that c reaches the encoders as it was built above, whatever validate does to
  // its object.
  if (Status s = checked.validate(); !s.ok()) {
    f->text = s.message();
    return nullptr;
  }
  auto h = std::make_unique<VideoEncoderHandle>();
  h->width = width;
  h->height = height;
  // Most obstacles in this branch only fill in reason and fall through to the software encoder. An
  // unknown split and an output that cannot be opened fail the call instead.
  if (hybrid != 0) {
    std::string reason;
    // Tested before split, so a picture too large for the hardware opens in software even with an
    // unknown split value.
    if (width > 4096 || height > 2304) {
      reason = std::to_string(width) + "\u00d7" + std::to_string(height) +
               " is larger than the hardware encoder takes";
    } else if (std::getenv("VIDEO_ENCODER_NO_HARDWARE") != nullptr) {
      reason = "VIDEO_ENCODER_NO_HARDWARE is set";
    } else {
      if (split != 0 && split != 1) {
        f->text = "unknown hybrid split " + std::to_string(split);
        return nullptr;
      }
      const int fd = open_output(*path, f);
      if (fd < 0) return nullptr;
      mp4::File file(fd);
      std::optional<uint64_t> total;
      std::span<const uint8_t> scores;
      if (frame_count > 0) {
        total = frame_count;
        // One score byte per picture: motion must hold frame_count bytes, and it is ignored when
        // the count is 0.
        if (motion != nullptr) scores = std::span<const uint8_t>(motion, frame_count);
      }
      Status made =
          hybrid::HybridEncoder::make(c, std::move(file), total, scores, split == 1,
                                      hybrid::hardware_session::default_sessions(), &h->hybrid);
      if (made.ok()) {
        h->state = VideoEncoderHandle::State::kHybrid;
        return h.release();
      }
      // The output has been opened by this point; the software road below opens the same path
      // again and truncates it.
      reason = made.message();
    }
    // The fallback then carries the same parameter set id as the software half of a hybrid stream.
    c.param_set_id = 1;
    // The reason is handed out as a C string, which a zero byte would cut short.
    std::erase(reason, '\0');
    h->unavailable_reason = std::move(reason);
  }
  // Made before the output is opened, so that a refusal leaves an existing file alone.
  if (Status s = encoder::Encoder::make(c, &h->encoder); !s.ok()) {
    f->text = s.message();
    return nullptr;
  }
  h->encoder->set_keep_pictures(false);  // only the coded data goes into the file
  const int fd = open_output(*path, f);
  if (fd < 0) return nullptr;
  h->writer.emplace();
  // The frame rate is read from the encoder's parameters rather than from c, so the track's timing
  // follows what the encoder works with.
  if (Status s = mp4::Mp4Writer::make(mp4::File(fd), width, height, h->encoder->params().fps_num,
                                      h->encoder->params().fps_den, &*h->writer);
      !s.ok()) {
    f->text = s.message();
    return nullptr;
  }
  // Ownership passes to the caller, who returns it through video_encoder_close.
  return h.release();
}

}  // namespace

namespace {

// Runs the body of a C entry point so that no exception leaves it: one that escapes becomes the
// call's failure, `failed` is what the function then returns.
template <class Result, class Body>
Result guarded(char** out_error, Result failed, Body body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    // Because of noexcept, an exception thrown while this text is being built ends the process.
    set_error(out_error, "out of memory");
  } catch (const std::exception& e) {
    set_error(out_error, e.what());
  } catch (...) {
    set_error(out_error, "unexpected failure");
  }
  return failed;
}

// Flushes the completed file to stable storage and closes it (also when the flush fails).
template <class Fail>
int32_t sync_and_close(mp4::File file, Fail& fail) {
  // errno is saved at once because closing may change it; a failed flush is reported ahead of a
  // failed close.
  const int sync = ::fsync(file.fd()) == 0 ? 0 : errno;
  const Status closed = file.close();
  if (sync != 0) return fail(io_text(sync));
  if (!closed.ok()) return fail(closed.message());
  return 0;
}

// Checks pointers, then the state, then the strides, so a refused call reaches neither encoder. It
// returns 0 on success and -1 with a text on failure.
int32_t push_picture_on(VideoEncoderHandle* h, const uint8_t* y, int32_t y_stride, const uint8_t* u,
                        int32_t u_stride, const uint8_t* v, int32_t v_stride, char** out_error) {
  auto fail = [&](std::string text) {
    set_error(out_error, std::move(text));
    return -1;
  };
  if (h == nullptr || y == nullptr || u == nullptr || v == nullptr) {
    return fail("a frame is missing");
  }
  if (h->state == VideoEncoderHandle::State::kFinished) {
    return fail("the encoder is already finished");
  }
  // Signed, so that a negative stride compares as too short instead of turning into a huge
  // unsigned number.
  const int64_t w = static_cast<int64_t>(h->width);
  if (y_stride < w || u_stride < w / 2 || v_stride < w / 2) {
    return fail("a plane stride is shorter than the frame");
  }
  // SourcePicture takes a single chroma stride for both planes.
  if (u_stride != v_stride) return fail("chroma planes have different strides");
  const encoder::SourcePicture picture{y, u, v, static_cast<size_t>(y_stride),
                                       static_cast<size_t>(u_stride)};
  // The hybrid encoder was given the output file at open, so no packets are written here on that
  // road.
  if (h->state == VideoEncoderHandle::State::kHybrid) {
    if (Status s = h->hybrid->push(picture); !s.ok()) return fail(s.message());
    h->pushed += 1;
    return 0;
  }
  std::vector<encoder::Packet> packets;
  if (Status s = h->encoder->encode_picture(picture, false, &packets); !s.ok()) {
    return fail(s.message());
  }
  // Counted once the encoder has taken the picture, even if writing its packets then fails.
  h->pushed += 1;
  Failure f;
  if (!write_packets(*h, packets, &f)) return fail(f.text);
  return 0;
}

int32_t finish_handle(VideoEncoderHandle* h, char** out_error) {
  auto fail = [&](std::string text) {
    set_error(out_error, std::move(text));
    return -1;
  };
  if (h == nullptr) return fail("no encoder");
  if (h->state == VideoEncoderHandle::State::kFinished) {
    return fail("the encoder is already finished");
  }
  const bool hybrid_state = h->state == VideoEncoderHandle::State::kHybrid;
  // Set before anything can fail: a finish that fails cannot be repeated, and a further push or
  // finish gets the "already finished" error.
  h->state = VideoEncoderHandle::State::kFinished;
  if (h->pushed == 0) {
    // An MP4 track needs the parameter sets of at least one coded picture.
    h->hybrid.reset();
    h->encoder.reset();
    h->writer.reset();
    return fail("no picture was pushed: there is no video to finish");
  }
  mp4::File file;
  if (hybrid_state) {
    // Copied to the handle before the encoder is destroyed, so it can be read until close.
    h->hardware_frames = h->hybrid->hardware_frames();
    const Status done = h->hybrid->finish(&file);
    h->hybrid.reset();
    if (!done.ok()) return fail(done.message());
    return sync_and_close(std::move(file), fail);
  }
  std::vector<encoder::Packet> packets;
  // Collects the packets the encoder still held after the last push.
  h->encoder->finish(&packets);
  Failure f;
  const bool written = write_packets(*h, packets, &f);
  std::optional<mp4::Mp4Writer> writer = std::move(h->writer);
  h->writer.reset();
  // Dropped before the write result is looked at, so the encoder's threads end here even when
  // writing failed.
  h->encoder.reset();
  if (!written) return fail(f.text);
  if (Status s = writer->finish(&file); !s.ok()) return fail(s.message());
  // finish has handed the file over, so the writer can go before the flush and close.
  writer.reset();
  return sync_and_close(std::move(file), fail);
}

}  // namespace

extern "C" const char* video_encoder_version(void) { return "0.1.0"; }

extern "C" VideoEncoderHandle* video_encoder_open(const char* path, uint32_t width, uint32_t height,
                                                  uint32_t fps, int32_t rate_mode,
                                                  const char* preset, double rate, const char* tune,
                                                  int32_t hybrid, uint64_t frame_count,
                                                  const uint8_t* motion, int32_t split,
                                                  char** out_error) {
  // Cleared first, so the caller can rely on null meaning no error text.
  if (out_error != nullptr) *out_error = nullptr;
  return guarded<VideoEncoderHandle*>(out_error, nullptr, [&]() -> VideoEncoderHandle* {
    Failure f;
    VideoEncoderHandle* h = open_handle(path, width, height, fps, rate_mode, preset, rate, tune,
                                        hybrid, frame_count, motion, split, &f);
    if (h == nullptr) set_error(out_error, f.text);
    return h;
  });
}

extern "C" int32_t video_encoder_push_i420(VideoEncoderHandle* h, const uint8_t* y,
                                           int32_t y_stride, const uint8_t* u, int32_t u_stride,
                                           const uint8_t* v, int32_t v_stride, char** out_error) {
  if (out_error != nullptr) *out_error = nullptr;
  return guarded<int32_t>(out_error, -1, [&]() -> int32_t {
    return push_picture_on(h, y, y_stride, u, u_stride, v, v_stride, out_error);
  });
}

extern "C" int32_t video_encoder_finish(VideoEncoderHandle* h, char** out_error) {
  if (out_error != nullptr) *out_error = nullptr;
  return guarded<int32_t>(out_error, -1, [&]() -> int32_t { return finish_handle(h, out_error); });
}

extern "C" uint64_t video_encoder_hardware_frame_count(const VideoEncoderHandle* h) {
  return h == nullptr ? 0 : h->hardware_frames;
}

// Null when hybrid was not asked for or is running. The text belongs to the handle: it must not be
// freed and ends with close.
extern "C" const char* video_encoder_hardware_unavailable_reason(const VideoEncoderHandle* h) {
  if (h == nullptr || !h->unavailable_reason) return nullptr;
  return h->unavailable_reason->c_str();
}

// Accepts null and a handle in any state. On the software road, closing without finish leaves the
// MP4 file without its index.
extern "C" void video_encoder_close(VideoEncoderHandle* h) {
  // The encoders go first: their destructors stop and join their threads, so that none of them
  // outlives the handle.
  if (h != nullptr) {
    h->hybrid.reset();
    h->encoder.reset();
  }
  delete h;
}

extern "C" void video_encoder_string_free(char* text) { std::free(text); }
