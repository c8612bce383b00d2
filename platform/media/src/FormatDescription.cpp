/*
 * Owns a private copy of a stream's AVCodecParameters and answers questions about it. Both ways
 * in, an existing parameter set or makeVideo's loose values, end in the constructor's deep copy,
 * so the caller keeps ownership of what it passed. The getters, equals and h264ParameterSets only
 * read that copy, which the destructor frees.
 */
#include "platform/media/FormatDescription.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "AvcC.h"
#include "LibAv.h"

namespace platform::media {

FormatDescription::FormatDescription(const AVCodecParameters& parameters, MediaType mediaType)
    : parameters_(avcodec_parameters_alloc()), mediaType_(mediaType) {
  if (!parameters_ || avcodec_parameters_copy(parameters_, &parameters) < 0) {
    // The destructor does not run when a constructor throws, so a half-made copy is freed here;
    // the call accepts a null pointer too.
    avcodec_parameters_free(&parameters_);
    throw std::bad_alloc();
  }
}

std::shared_ptr<const FormatDescription> FormatDescription::makeVideo(
    const std::string& codecName, int width, int height, const std::vector<uint8_t>& extradata) {
  const AVCodecDescriptor* codec = avcodec_descriptor_get_by_name(codecName.c_str());
  if (!codec) throw std::invalid_argument("unknown codec " + codecName);
  AVCodecParameters* p = avcodec_parameters_alloc();
  if (!p) throw std::bad_alloc();
  p->codec_type = AVMEDIA_TYPE_VIDEO;
  p->codec_id = codec->id;
  p->width = width;
  p->height = height;
  if (!extradata.empty()) {
    // FFmpeg's bitstream readers may read past the end of extradata, so it needs zeroed padding
    // behind it. The padding is not counted in extradata_size.
    p->extradata =
        static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!p->extradata) {
      avcodec_parameters_free(&p);
      throw std::bad_alloc();
    }
    std::copy(extradata.begin(), extradata.end(), p->extradata);
    p->extradata_size = static_cast<int>(extradata.size());
  }
  try {
    // The new object copies *p, extradata included, so p is freed on success and on failure alike.
    auto made = std::make_shared<const FormatDescription>(*p, MediaType::video);
    avcodec_parameters_free(&p);
    return made;
  } catch (...) {
    avcodec_parameters_free(&p);
    throw;
  }
}

FormatDescription::~FormatDescription() { avcodec_parameters_free(&parameters_); }

std::string FormatDescription::codecName() const { return avcodec_get_name(parameters_->codec_id); }
int FormatDescription::width() const { return parameters_->width; }
int FormatDescription::height() const { return parameters_->height; }
int FormatDescription::sampleRate() const { return parameters_->sample_rate; }
int FormatDescription::channelCount() const { return parameters_->ch_layout.nb_channels; }

bool FormatDescription::equals(const FormatDescription& other) const {
  const AVCodecParameters& a = *parameters_;
  const AVCodecParameters& b = *other.parameters_;
  return mediaType_ == other.mediaType_ && a.codec_id == b.codec_id && a.width == b.width &&
         a.height == b.height && a.sample_rate == b.sample_rate &&
         a.ch_layout.nb_channels == b.ch_layout.nb_channels &&
         a.extradata_size == b.extradata_size &&
         (a.extradata_size == 0 ||
          std::equal(a.extradata, a.extradata + a.extradata_size, b.extradata));
}

std::optional<std::vector<std::vector<uint8_t>>> FormatDescription::h264ParameterSets() const {
  if (parameters_->codec_id != AV_CODEC_ID_H264) return std::nullopt;
  return detail::avcCParameterSets(parameters_->extradata,
                                   static_cast<size_t>(std::max(parameters_->extradata_size, 0)));
}

}  // namespace platform::media
