#include "AudioResampler.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <vector>

namespace platform::media::detail {

namespace {

// The most channels libswresample mixes: its mixing matrix has room for no more, and
// swr_set_matrix does not check.
constexpr int kMostMixedChannels = 64;

// A channel layout freed when it goes; zeroed, as copying into a layout first frees what it holds.
struct OwnedLayout {
  AVChannelLayout layout{};
  OwnedLayout() = default;
  OwnedLayout(const OwnedLayout&) = delete;
  OwnedLayout& operator=(const OwnedLayout&) = delete;
  ~OwnedLayout() { av_channel_layout_uninit(&layout); }
};

std::string layoutText(const AVChannelLayout& layout) {
  char text[256] = {};
  if (av_channel_layout_describe(&layout, text, sizeof text) < 0) return "unknown";
  return text;
}

// A context for `in` to `out` floats (libswresample takes the layouts unqualified), with `matrix`
// (outChannels rows of in's channels) when one is given; the libswresample error when it refuses.
// `quiet` makes its complaints debug lines, for an attempt that has a fallback.
int resampler(SwrPtr& made, AVChannelLayout& in, AVChannelLayout& out, const AVFrame& first,
              int outRate, const std::vector<double>& matrix, bool quiet) {
  SwrContext* swr = nullptr;
  int e = swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_FLT, outRate, &in,
                              static_cast<AVSampleFormat>(first.format), first.sample_rate,
                              quiet ? AV_LOG_DEBUG - AV_LOG_ERROR : 0, nullptr);
  made.reset(swr);
  if (e < 0) return e;
  if (!swr) return AVERROR(ENOMEM);
  if (!matrix.empty() && (e = swr_set_matrix(swr, matrix.data(), in.nb_channels)) < 0) return e;
  return swr_init(swr);
}

}  // namespace

SwrPtr makeAudioResampler(const AVFrame& first, int outChannels, int outRate) {
  const int channels = std::max(1, first.ch_layout.nb_channels);
  const std::string what = "cannot convert the audio of " + std::to_string(channels) +
                           " channels (layout \"" + layoutText(first.ch_layout) + "\")";
  if (channels > kMostMixedChannels || outChannels > kMostMixedChannels) {
    throw PlatformError::media(
        PlatformError::kCodeUnsupported,
        what + ": no more than " + std::to_string(kMostMixedChannels) + " channels are mixed");
  }
  OwnedLayout in;
  if (first.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || first.ch_layout.nb_channels <= 0) {
    av_channel_layout_default(&in.layout, channels);
  } else {
    av_channel_layout_copy(&in.layout, &first.ch_layout);
  }
  OwnedLayout out;
  if (outChannels == in.layout.nb_channels) {
    av_channel_layout_copy(&out.layout, &in.layout);
  } else {
    av_channel_layout_default(&out.layout, outChannels);
  }
  SwrPtr made;
  int e = 0;
  if (in.layout.order != AV_CHANNEL_ORDER_UNSPEC || outChannels == channels) {
    std::vector<double> matrix;
    // Mono plays at full level on both sides (the resampler's own mix lowers it 3 dB).
    if (channels == 1 && outChannels == 2) matrix = {1.0, 1.0};
    e = resampler(made, in.layout, out.layout, first, outRate, matrix, outChannels != channels);
    if (e >= 0) return made;
  }
  // No mix of the resampler's own: every output channel the mean of the input channels, which
  // it takes in as channels of no order.
  if (outChannels != channels) {
    OwnedLayout plain;
    plain.layout.order = AV_CHANNEL_ORDER_UNSPEC;
    plain.layout.nb_channels = channels;
    const std::vector<double> matrix(static_cast<std::size_t>(outChannels) * channels,
                                     1.0 / channels);
    e = resampler(made, plain.layout, out.layout, first, outRate, matrix, false);
    if (e >= 0) return made;
  }
  throw PlatformError::ffmpeg(e, what);
}

}  // namespace platform::media::detail
