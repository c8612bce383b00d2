#include "platform/media/FormatDescription.h"

#include <new>

#include "LibAv.h"

namespace platform::media {

FormatDescription::FormatDescription(const AVCodecParameters& parameters, MediaType mediaType)
    : parameters_(avcodec_parameters_alloc()), mediaType_(mediaType) {
  if (!parameters_ || avcodec_parameters_copy(parameters_, &parameters) < 0) {
    avcodec_parameters_free(&parameters_);
    throw std::bad_alloc();
  }
}

FormatDescription::~FormatDescription() { avcodec_parameters_free(&parameters_); }

std::string FormatDescription::codecName() const { return avcodec_get_name(parameters_->codec_id); }
int FormatDescription::width() const { return parameters_->width; }
int FormatDescription::height() const { return parameters_->height; }
int FormatDescription::sampleRate() const { return parameters_->sample_rate; }
int FormatDescription::channelCount() const { return parameters_->ch_layout.nb_channels; }

}  // namespace platform::media
