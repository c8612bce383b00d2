/*
 * Joins video segments into one track without decoding them. joinedVideoFormat picks one segment's
 * format to serve the whole track, comparing H.264 parameter sets by type and id when the formats
 * are not equal. SegmentedVideoSamples then hands out the samples segment by segment, moving their
 * times so that a segment starts where the one before it ends and decode times keep rising. It
 * first reads one sample from every output to learn the largest reordering delay, so all readers
 * must be started before the first next().
 */
#include "halvard/audio_composition/JoinedVideoTrack.h"

#include <algorithm>
#include <string>

#include "halvard/audio_composition/AudioCompositionError.h"

namespace halvard::audio_composition {

using platform::media::MediaTime;
using platform::media::SampleBuffer;

namespace {

constexpr const char* kDifferentFormats = "the video segments are in different formats";

// The bytes of a NAL unit with every emulation_prevention_three_byte (a 3 after two zeros)
// removed.
std::vector<uint8_t> withoutEmulationPrevention(const std::vector<uint8_t>& nal) {
  std::vector<uint8_t> out;
  out.reserve(nal.size());
  int zeros = 0;
  for (size_t i = 0; i < nal.size(); ++i) {
    uint8_t byte = nal[i];
    // The bytes 00 00 03 01 become 00 00 01. The byte after the 3 is copied without being tested
    // itself, and a 3 that ends the unit is dropped.
    if (zeros >= 2 && byte == 3) {
      if (i + 1 >= nal.size()) break;
      byte = nal[++i];
      zeros = 0;
    }
    out.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return out;
}

}  // namespace

// `skip` counts bytes after the emulation bytes are gone. The bits 00101 give two zeros and the
// suffix 01, so the result is (1 << 2) - 1 + 1 = 4. Nothing is returned when the unit ends too
// early.
std::optional<uint32_t> firstExpGolomb(const std::vector<uint8_t>& nal, size_t skip) {
  const std::vector<uint8_t> bytes = withoutEmulationPrevention(nal);
  if (skip > bytes.size()) return std::nullopt;
  const size_t bitCount = bytes.size() * 8;
  size_t bit = skip * 8;
  auto bitAt = [&](size_t at) { return (bytes[at / 8] >> (7 - at % 8)) & 1; };
  int zeros = 0;
  for (;;) {
    if (bit >= bitCount) return std::nullopt;
    if (bitAt(bit++)) break;
    // With at most 31 zeros the largest result is 2^32 - 2, which still fits uint32_t.
    if (++zeros > 31) return std::nullopt;
  }
  uint64_t suffix = 0;
  for (int i = 0; i < zeros; ++i) {
    if (bit >= bitCount) return std::nullopt;
    suffix = (suffix << 1) | bitAt(bit++);
  }
  return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + suffix);
}

H264ParameterSetTable h264ParameterSets(const platform::media::FormatDescription& format) {
  auto sets = format.h264ParameterSets();
  if (!sets) throw AudioCompositionError::muxFailed("a video segment has no H.264 parameter sets");
  H264ParameterSetTable table;
  for (const auto& nal : *sets) {
    if (nal.size() < 2) {
      throw AudioCompositionError::muxFailed("a video segment's H.264 parameter set is unreadable");
    }
    const uint8_t type = nal[0] & 0x1f;
    std::optional<uint32_t> id;
    // An SPS's id follows profile_idc, the constraint flags and level_idc; a PPS's the header.
    if (type == 7) id = firstExpGolomb(nal, 4);
    if (type == 8) id = firstExpGolomb(nal, 1);
    // Empty for a type other than 7 or 8 as well as for an id that could not be read.
    if (!id) {
      throw AudioCompositionError::muxFailed("a video segment has an H.264 parameter set of type " +
                                             std::to_string(type));
    }
    table[H264ParameterSetKey{type, *id}] = nal;
  }
  return table;
}

// Equal formats pass with any codec; unequal ones must be H.264 of one size. Nothing is merged:
// one segment's format must already hold every set of all the others, byte for byte. Of {SPS 0,
// PPS 0} and {SPS 0, PPS 0, PPS 1} the second is returned. An empty list throws std::out_of_range.
FormatPtr joinedVideoFormat(const std::vector<FormatPtr>& formats) {
  const FormatPtr& first = formats.at(0);
  if (std::all_of(formats.begin(), formats.end(),
                  [&](const FormatPtr& f) { return f->equals(*first); })) {
    return first;
  }
  std::vector<H264ParameterSetTable> tables;
  for (const FormatPtr& f : formats) {
    if (f->codecName() != "h264" || f->width() != first->width() ||
        f->height() != first->height()) {
      throw AudioCompositionError::muxFailed(kDifferentFormats);
    }
    tables.push_back(h264ParameterSets(*f));
  }
  for (size_t j = 0; j < formats.size(); ++j) {
    const H264ParameterSetTable& candidate = tables[j];
    const bool holdsAll = std::all_of(tables.begin(), tables.end(), [&](const auto& table) {
      return std::all_of(table.begin(), table.end(), [&](const auto& entry) {
        auto it = candidate.find(entry.first);
        return it != candidate.end() && it->second == entry.second;
      });
    });
    if (holdsAll) return formats[j];
  }
  throw AudioCompositionError::muxFailed(
      "the video segments' H.264 parameter sets differ under one id");
}

SegmentedVideoSamples::SegmentedVideoSamples(
    std::vector<std::shared_ptr<platform::media::AssetReader>> outputs,
    std::vector<MediaTime> durations, std::vector<FormatPtr> formats)
    : outputs_(std::move(outputs)), durations_(std::move(durations)), formats_(std::move(formats)) {
  // Gives both lists one entry per output, so that indexing by segment stays in range; a missing
  // duration counts as zero and a missing format as null.
  durations_.resize(outputs_.size(), MediaTime::zero());
  formats_.resize(outputs_.size());
}

std::optional<SampleBuffer> SegmentedVideoSamples::copyNonEmpty(
    platform::media::AssetReader& output) {
  while (auto sample = output.copyNextSampleBuffer()) {
    if (sample->numSamples() > 0) return sample;
  }
  return std::nullopt;
}

void SegmentedVideoSamples::readFirstFrames() {
  std::vector<std::optional<SampleBuffer>> firsts;
  decodeDelays_.clear();
  MediaTime shift = MediaTime::zero();
  for (auto& output : outputs_) {
    firsts.push_back(copyNonEmpty(*output));
    const auto& first = firsts.back();
    MediaTime delay = MediaTime::zero();
    if (first && first->decodeTimeStamp().isNumeric() &&
        first->presentationTimeStamp().isNumeric()) {
      // With first-frame delays of 2 and 3 ticks the shift is 3, and the first segment's decode
      // times later move 1 tick further back, so both segments begin decoding 3 ticks before their
      // start.
      delay = first->presentationTimeStamp() - first->decodeTimeStamp();
      shift = std::max(shift, delay);
    }
    decodeDelays_.push_back(delay);
  }
  firstFrames_ = std::move(firsts);
  decodeShift_ = shift;
  nextDecodeTime_ = MediaTime::zero() - shift;
}

std::optional<SampleBuffer> SegmentedVideoSamples::next() {
  if (!firstFrames_) readFirstFrames();
  while (segmentIndex_ < outputs_.size()) {
    std::optional<SampleBuffer> sample;
    auto& held = (*firstFrames_)[segmentIndex_];
    if (held) {
      sample = std::move(held);
      // A moved-from optional still holds a value, so without the reset this frame would be handed
      // out again.
      held.reset();
    } else {
      sample = copyNonEmpty(*outputs_[segmentIndex_]);
    }
    if (!sample) {
      // The start of the next segment comes from the track's duration, not from the samples read,
      // so a segment that gave no sample still takes up its time.
      endOfPrevious_ = endOfPrevious_ + durations_[segmentIndex_];
      ++segmentIndex_;
      hasOffset_ = false;
      continue;
    }
    if (!sample->presentationTimeStamp().isNumeric() || !sample->duration().isNumeric()) {
      throw AudioCompositionError::muxFailed("a video sample could not be retimed");
    }
    if (!hasOffset_) {
      offset_ = endOfPrevious_ - sample->presentationTimeStamp();
      // The segment's first sample is decoded the largest reordering delay before the
      // segment's start, as the first segment's is before zero.
      decodeOffset_ = offset_ - (decodeShift_ - decodeDelays_[segmentIndex_]);
      hasOffset_ = true;
    }
    SampleBuffer out = retimed(*sample);
    // Counted only once retiming has succeeded; the muxer refuses to finish a movie for which this
    // stays 0.
    ++handedOut_;
    return out;
  }
  return std::nullopt;
}

SampleBuffer SegmentedVideoSamples::retimed(const SampleBuffer& sample) {
  const MediaTime pts = sample.presentationTimeStamp() + offset_;
  // A sample keeps its own decode time, moved with its segment: a display recording's frames
  // come at the times the screen changed, not one nominal duration apart. Only a sample without
  // one is decoded where the one before it ends.
  MediaTime dts = sample.decodeTimeStamp().isNumeric() ? sample.decodeTimeStamp() + decodeOffset_
                                                       : nextDecodeTime_;
  if (lastDecodeTime_ && dts.isNumeric() && !(dts > *lastDecodeTime_)) {
    // Decode times must rise; a segment that starts on a longer reordering delay than the one
    // before it ended on moves on by one tick.
    const int32_t scale = std::max(dts.timescale(), lastDecodeTime_->timescale());
    // One tick of the finer timescale: after 900/600 a sample due at 900/600 is decoded at
    // 901/600. Its presentation time does not move.
    dts = *lastDecodeTime_ + MediaTime(1, scale);
  }
  const MediaTime duration = sample.duration();
  nextDecodeTime_ = dts + duration;
  if (!pts.isNumeric() || !dts.isNumeric() || !nextDecodeTime_.isNumeric()) {
    throw AudioCompositionError::muxFailed("a video sample could not be retimed");
  }
  lastDecodeTime_ = dts;
  // Null means that the segment already has the joined format, and the sample keeps its own
  // description.
  const FormatPtr& format = formats_[segmentIndex_];
  if (format) return sample.withFormat(format, pts, dts, duration);
  return sample.withTiming(pts, dts, duration);
}

}  // namespace halvard::audio_composition
