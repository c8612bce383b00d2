/*
 * Converts two planes of float samples between sample rates through one soxr stream, whose state
 * carries over from push to push. Both push and flush collect their output through the same loop;
 * flush ends the stream, so it comes after the last push.
 */
#include <platform/audio/SoxrConverter.h>

#include <soxr.h>

#include <cmath>

namespace platform::audio {

std::unique_ptr<SoxrConverter> SoxrConverter::make(double from, double to) {
  if (!(from > 0) || !(to > 0) || !std::isfinite(from) || !std::isfinite(to)) return nullptr;
  const double ratio = to / from;
  // This also refuses a quotient that overflowed to infinity or shrank to zero.
  if (!(ratio <= kMaxRatio) || !(ratio >= 1 / kMaxRatio)) return nullptr;
  soxr_error_t error = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
  soxr_t soxr = soxr_create(from, to, 2, &error, &io, nullptr, nullptr);
  if (error || !soxr) {
    if (soxr) soxr_delete(soxr);
    return nullptr;
  }
  return std::unique_ptr<SoxrConverter>(new SoxrConverter(soxr, ratio));
}

SoxrConverter::~SoxrConverter() { soxr_delete(static_cast<soxr_t>(soxr_)); }

void SoxrConverter::run(const float* left, const float* right, size_t frames, Planes& out) {
  soxr_t soxr = static_cast<soxr_t>(soxr_);
  // Room for the expected output plus slack: 1000 frames at ratio 0.5 give 500 + 4096 = 4596, and
  // a flush gives 4096.
  const size_t chunk = static_cast<size_t>(std::ceil(static_cast<double>(frames) * ratio_)) + 4096;
  size_t consumed = 0;
  for (;;) {
    const size_t at = out[0].size();
    out[0].resize(at + chunk);
    out[1].resize(at + chunk);
    const float* in[2] = {left ? left + consumed : nullptr, right ? right + consumed : nullptr};
    float* o[2] = {out[0].data() + at, out[1].data() + at};
    size_t done = 0, produced = 0;
    // A null input tells soxr that the input has ended, which makes it release the frames it still
    // holds.
    soxr_error_t error =
        soxr_process(soxr, left ? in : nullptr, frames - consumed, &done, o, chunk, &produced);
    out[0].resize(at + produced);
    out[1].resize(at + produced);
    if (error) throw ConversionError(error);
    consumed += done;
    // Done once all input is taken and the converter no longer fills the whole chunk.
    if (consumed >= frames && produced < chunk) break;
  }
}

SoxrConverter::Planes SoxrConverter::push(const float* left, const float* right, size_t frames) {
  Planes out;
  // An empty push must not reach run, where a null left plane would end the stream.
  if (frames > 0) run(left, right, frames, out);
  return out;
}

SoxrConverter::Planes SoxrConverter::flush() {
  Planes out;
  run(nullptr, nullptr, 0, out);
  return out;
}

}  // namespace platform::audio
