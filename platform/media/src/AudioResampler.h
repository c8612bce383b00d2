// makeAudioResampler: the libswresample context that turns a decoder's audio frames, of any
// channel count and layout, into interleaved floats of a given channel count and rate. Internal.
#pragma once

#include "LibAv.h"

namespace platform::media::detail {

// For frames like `first`. The channels are mixed as libswresample mixes the layout, a track of
// no layout taken as the usual one of its channel count; mono to stereo plays at full level on
// both sides. Channels it has no mix for (those of no named layout, or a layout it refuses) are
// plain channels of no place: each output channel is their mean. Throws PlatformError, naming
// the channel count and layout, when the audio cannot be converted at all.
SwrPtr makeAudioResampler(const AVFrame& first, int outChannels, int outRate);

}  // namespace platform::media::detail
