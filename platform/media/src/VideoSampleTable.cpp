/*
 * Lists the presentation time, decode time and key flag of one video stream's packets, in the
 * order the demuxer returns them and without decoding. Load, argument and read errors are thrown,
 * so a table that is returned has been read to the end of the file.
 */
#include "platform/media/VideoSampleTable.h"

#include "LibAv.h"

namespace platform::media {

VideoSampleTable VideoSampleTable::read(const Asset& asset, int streamIndex) {
  if (auto error = asset.loadError()) throw *error;
  // Media times: the edit list is applied by the caller, from the track's segments.
  detail::OpenInput input = detail::openInput(asset, true, nullptr, false);
  AVFormatContext* fc = input.format.get();
  if (streamIndex < 0 || unsigned(streamIndex) >= fc->nb_streams ||
      fc->streams[streamIndex]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
    throw PlatformError::media(PlatformError::kCodeInvalidArgument, "not a video track");
  }
  // Packets of the other streams are of no use here; the loop still tests the index of each packet
  // it gets.
  for (unsigned i = 0; i < fc->nb_streams; ++i) {
    if (int(i) != streamIndex) fc->streams[i]->discard = AVDISCARD_ALL;
  }
  const AVRational timeBase = fc->streams[streamIndex]->time_base;
  detail::PacketPtr packet(av_packet_alloc());
  if (!packet) throw std::bad_alloc();
  VideoSampleTable table;
  for (;;) {
    const int err = av_read_frame(fc, packet.get());
    if (err == AVERROR_EOF) break;
    if (err < 0) {
      if (auto ioError = input.ioError()) throw *ioError;
      throw PlatformError::ffmpeg(err, "cannot read the samples of " + asset.url());
    }
    if (packet->stream_index == streamIndex && packet->pts != AV_NOPTS_VALUE) {
      // A packet without a decode time takes its presentation time; one without a presentation
      // time is left out.
      const int64_t dts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
      table.samples_.push_back({detail::toMediaTime(packet->pts, timeBase),
                                detail::toMediaTime(dts, timeBase),
                                (packet->flags & AV_PKT_FLAG_KEY) != 0});
    }
    av_packet_unref(packet.get());
  }
  return table;
}

}  // namespace platform::media
