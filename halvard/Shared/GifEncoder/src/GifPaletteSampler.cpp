/*
 * Feeds frames into one histogram and hands it to the palette builder, so makePalette() reflects
 * the frames added before it.
 */
#include "gif_encoder/GifPaletteSampler.h"

#include "gif_encoder/GifEncoderError.h"
#include "gif_encoder/PaletteBuilder.h"

namespace halvard::gif {

void GifPaletteSampler::add(const GifFramePixels& frame) { histogram_.add(frame, pixelStride_); }

std::shared_ptr<const Palette> GifPaletteSampler::makePalette(int maxColors,
                                                              ParallelLoop* loop) const {
  // The builder would answer an empty histogram with a palette of no colours, which the stream
  // encoder refuses.
  if (histogram_.empty()) throw GifEncoderError::emptyPaletteSample();
  return PaletteBuilder::build(histogram_, maxColors, kKmeansIterations, loop);
}

}  // namespace halvard::gif
