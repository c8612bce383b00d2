/*
 * Turns frames requested from the application into one GIF file, in two passes. The first pass
 * feeds sample frames to a sampler that yields a single palette; the second feeds every GIF frame
 * to a stream encoder writing into a PartialFile. In both, fetchFrame() obtains and checks a
 * surface and readFrame() lends its pixels out under a read lock. The palette must be complete
 * before the encoder is built, and the file is flushed before it is moved to the output path.
 * Errors and cancellation leave as exceptions, and unwinding then discards the partial file.
 */
#include "halvard/gif_encoding/GifEncoding.h"

#include <algorithm>
#include <optional>
#include <string>

#include <gif_encoder/GifEncodingSettings.h>
#include <gif_encoder/GifFileOutput.h>
#include <gif_encoder/GifPaletteSampler.h>
#include <gif_encoder/GifStreamEncoder.h>
#include <platform/concurrency/CurrentTask.h>
#include <platform/surface/PixelFormat.h>
#include <platform/surface/SurfaceError.h>
#include <platform/surface/SurfaceLock.h>

#include <halvard/media/ExportPlaces.h>
#include <halvard/surfaces/SurfaceHandleKeeper.h>
#include <native_bridge/AbortSignal.h>
#include <native_bridge/ProgressReporter.h>

#include "halvard/gif_encoding/GifEncodingError.h"
#include "halvard/gif_encoding/PartialFile.h"

namespace halvard::gif_encoding {

namespace {

using native_bridge::JSType;
using native_bridge::jsTypeOf;

constexpr std::int64_t kKeeperLimit = 64;
// A share of the whole job: 0.005 is one frame out of 200.
constexpr double kProgressStep = 0.005;
constexpr int kPalettePixelStride = 2;

std::string sizeText(std::int64_t width, std::int64_t height) {
  return std::to_string(width) + "\u00d7" + std::to_string(height);
}

// Asks for the frame at `request`, keeps its surface and checks that it is a 'BGRA' surface of
// the job's size whose rows hold the frame; a mismatch is unexpectedFrame with the surface's
// own size and format.
surfaces::SurfaceHandle fetchFrame(const GifEncodingJob& job, const NextGifFrame& nextFrame,
                                   const GifFrameRequest& request,
                                   surfaces::SurfaceHandleKeeper& keeper) {
  // Checked before each request, so a cancelled export does not ask the application for another
  // frame.
  platform::concurrency::checkCancellation();
  surfaces::SurfaceHandle frame = requestFrame(nextFrame, request);
  // Kept before the checks below, so a frame that is then refused has been handed to the keeper
  // too.
  keeper.keep(frame);
  // Must come before the dereference below; readFrame() also relies on it and does not test again.
  if (!frame.surface) throw GifEncodingError::unexpectedFrame("it has no surface");
  const platform::surface::Surface& surface = *frame.surface;
  const auto& layout = surface.layout();
  // Four bytes per BGRA pixel, without the padding a row may have.
  const std::uint64_t rowBytes = static_cast<std::uint64_t>(job.widthPx) * 4;
  // The last row needs only its pixels, not its padding. For 100 x 50 with 448 bytes per row, 448
  // * 49 + 400 = 22352 bytes are enough, though 50 full rows would take 22400.
  if (surface.widthPx() != job.widthPx || surface.heightPx() != job.heightPx ||
      surface.pixelFormat() != platform::surface::PixelFormat::kBGRA ||
      layout.bytesPerRow < rowBytes ||
      layout.allocationBytes < layout.bytesPerRow * (layout.heightPx - 1) + rowBytes) {
    throw GifEncodingError::unexpectedFrame(
        sizeText(surface.widthPx(), surface.heightPx()) + " '" +
        platform::surface::fourCharCodeText(
            platform::surface::fourCharCode(surface.pixelFormat())) +
        "' for a " + sizeText(job.widthPx, job.heightPx) + " BGRA GIF");
  }
  return frame;
}

// Calls `use` with the frame's pixels while the surface is locked for reading, then makes sure,
// still under the lock, that what it read was the frame: a surface another process cut short
// meanwhile reads as zeros, and fails the frame (unexpectedFrame) rather than entering the GIF.
template <class F>
void readFrame(const surfaces::SurfaceHandle& frame, F&& use) {
  const platform::surface::Surface& surface = *frame.surface;
  // An optional lets the lock be taken inside the try yet live to the end of the function, so it
  // still covers checkIntact() and is released on a throw as well.
  std::optional<platform::surface::SurfaceReadLock> lock;
  try {
    lock.emplace(surface);
  } catch (const platform::surface::SurfaceError& error) {
    throw GifEncodingError::unexpectedFrame("its surface does not lock for reading (" +
                                            error.message() + ")");
  }
  // A view into the surface's own memory, not a copy: `use` must be done with the pointer when it
  // returns, because the lock goes soon after.
  gif::GifFramePixels pixels{surface.baseAddress(), static_cast<int>(surface.widthPx()),
                             static_cast<int>(surface.heightPx()),
                             static_cast<std::ptrdiff_t>(surface.layout().bytesPerRow),
                             gif::GifFramePixels::Layout::bgra};
  // Runs outside both try blocks, so an error from the sampler or the encoder passes through
  // unchanged.
  use(pixels);
  // By now the sampler or encoder has already taken the pixels in. That is acceptable only because
  // the throw ends the whole export, and neither is used again.
  try {
    surface.checkIntact();
  } catch (const platform::surface::SurfaceError& cut) {
    throw GifEncodingError::unexpectedFrame("its surface was cut short while it was read (" +
                                            cut.message() + ")");
  }
}

}  // namespace

// Runs the export from start to finish on the calling task, holding one frame at a time. Whatever
// throws before the final move leaves the output path as it was.
GifEncodingResult GifEncoding::encode(
    const GifEncodingJob& job, const NextGifFrame& nextFrame,
    const std::optional<native_bridge::JSCallback<double>>& onProgress) {
  // Comes first because later lines rely on its limits: sides of 1 to 65535 fit the casts to int
  // below, and the capped frame counts cannot overflow when added.
  checkGifEncodingJob(job);
  const gif::GifEncodingSettings settings = job.quality == GifQuality::kHigh
                                                ? gif::GifEncodingSettings::high()
                                                : gif::GifEncodingSettings::balanced();
  // Palette and GIF frames weigh the same in the progress. With 10 and 90 of them, the palette
  // pass ends at 0.1 and the first GIF frame reports 0.11. The lower bound of 1 keeps the divisor
  // above zero.
  const double total =
      static_cast<double>(std::max<std::int64_t>(job.paletteFrameCount + job.frameCount, 1));
  gif::GifPaletteSampler sampler(kPalettePixelStride);
  // One keeper serves both passes.
  surfaces::SurfaceHandleKeeper keeper(kKeeperLimit);
  native_bridge::ProgressReporter progress(onProgress, kProgressStep);

  for (std::int64_t p = 0; p < job.paletteFrameCount; ++p) {
    const surfaces::SurfaceHandle frame =
        fetchFrame(job, nextFrame, {GifFramePass::kPalette, p}, keeper);
    readFrame(frame, [&](const gif::GifFramePixels& pixels) { sampler.add(pixels); });
    progress.report(static_cast<double>(p + 1) / total);
  }
  // One palette for the whole GIF, which is why the sample frames are requested before any frame
  // is encoded.
  const auto palette = sampler.makePalette(settings.maxColors);

  // Made only after the palette pass, so a failure there creates no file.
  PartialFile file = PartialFile::create(job.outputPath);
  // The output writes to the file's descriptor and the encoder to the output. Declared in this
  // order, they are destroyed in reverse, so neither outlives what it uses.
  gif::GifFileOutput output(file.fd());
  gif::GifStreamEncoder encoder(static_cast<int>(job.widthPx), static_cast<int>(job.heightPx),
                                job.framesPerSecond, palette, settings, job.loops, output);
  for (std::int64_t p = 0; p < job.frameCount; ++p) {
    const surfaces::SurfaceHandle frame =
        fetchFrame(job, nextFrame, {GifFramePass::kEncode, p}, keeper);
    readFrame(frame, [&](const gif::GifFramePixels& pixels) { encoder.add(pixels, p); });
    // Reaches 1 after the last frame, before the encoder finishes and the file is moved, so 1 does
    // not yet mean that the GIF is in place.
    progress.report(static_cast<double>(job.paletteFrameCount + p + 1) / total);
  }
  // The order matters: the encoder completes the GIF, then file.finish() flushes it to storage,
  // and moveIntoPlace() requires that flush to have succeeded.
  const gif::GifEncodingStats stats = encoder.finish(job.frameCount);
  file.finish();
  // A call cancelled meanwhile (an abort, or the end of input closing the connection) cannot
  // answer: its GIF must not replace the output either.
  platform::concurrency::checkCancellation();
  file.moveIntoPlace(job.outputPath);
  // Both numbers come from the encoder's own statistics, not from the job.
  return {stats.bytes, stats.writtenFrameCount};
}

// Built once, on the first call, and then shared by reference. Parameter names and order here are
// the contract with JavaScript.
const native_bridge::GroupDescriptor& GifEncoding::exposedGroup() {
  static const native_bridge::GroupDescriptor group{
      "gifEncoding",
      "THE GIF export: frames rendered in the app arrive as GPU surfaces (`SurfaceHandle`s "
      "main's frame\ncapture hands out, `app/electron/frameCapture/`), one at a time, and leave "
      "as a GIF. Our own\nencoder (`GifEncoder`, research/gif-encoder/report.md): one OkLab "
      "palette, position-fixed\nblue-noise dithering, unchanged pixels kept, lossy LZW budgeted "
      "by texture. Each call in a\nprocess of its own (a long job).",
      native_bridge::GroupIsolation::kDedicatedProcess,
      {native_bridge::MethodDescriptor{
          .name = "encode",
          .kind = native_bridge::MethodKind::kMethod,
          .documentation =
              "Encodes `job` into `job.outputPath`. Asks `nextFrame` for the palette's sample "
              "frames\n(`pass: palette`, positions 0..<paletteFrameCount), then for every frame "
              "of the GIF\n(`pass: encode`, positions 0..<frameCount, shown at "
              "`framesPerSecond`). A frame's surface is\nread before the next is asked for, so "
              "the caller may reuse it from then on. The GIF is\nwritten beside the output and "
              "moved there once complete.",
          .parameters = {{"job", GifEncodingJob::jsType(), false},
                         {"nextFrame", jsTypeOf<NextGifFrame>(), false},
                         {"onProgress",
                          JSType::optional(jsTypeOf<native_bridge::JSCallback<double>>()), true},
                         {"signal", JSType::optional(JSType::abortSignal()), true}},
          .result = GifEncodingResult::jsType(),
          .isThrowing = true,
          .prepare = [](native_bridge::ArgumentsContainer& args) {
            // Arguments are taken one after another, so these reads must keep the order of
            // .parameters.
            auto job = args.next<GifEncodingJob>();
            auto nextFrame = args.next<NextGifFrame>();
            auto onProgress = args.nextIfPresent<native_bridge::JSCallback<double>>();
            // Decoding the signal registers it with the call; an abort cancels the task, or
            // takes the call out of line while it waits for its place.
            auto signal = args.nextIfPresent<native_bridge::AbortSignal>();
            // In the place of the process's one encode, where it also waits for the
            // application's frames.
            return native_bridge::PreparedCall::blockingMethod(
                [job = std::move(job), nextFrame = std::move(nextFrame),
                 onProgress = std::move(onProgress),
                 signal = std::move(signal)](const native_bridge::ResultEncoder& out) {
                  // The signal is held by the lambda but not passed on: encode() notices an abort
                  // through the task's cancellation, at its checks and while waiting for a frame.
                  return out.encode(encode(job, nextFrame, onProgress));
                },
                media::ExportPlaces::encodes());
          }}}};
  return group;
}

}  // namespace halvard::gif_encoding
