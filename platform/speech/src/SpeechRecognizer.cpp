/*
 * Cuts a stream of samples into utterances by loudness and turns each into timed words. Samples
 * gather in pending_ until frame can judge a full 10 ms, which it either keeps as lead-in or feeds
 * to the decoder. Enough silence, or finish, leads to endUtterance, which reads the decoder's
 * segments and calls the listener. frameIndex_ runs on across utterances, so word times count from
 * the first sample added.
 */
#include "platform/speech/SpeechRecognizer.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/speech/SpeechError.h"

namespace platform::speech {

struct SpeechRecognizer::Decoder {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* ps = nullptr;
  // Either pointer may still be null: when the recognizer's constructor throws, decoder_ is
  // already built and gets destroyed.
  ~Decoder() {
    if (ps) ps_free(ps);
    if (config) cmd_ln_free_r(config);
  }
};

SpeechRecognizer::SpeechRecognizer(const std::filesystem::path& modelFolder,
                                   const std::string& modelName)
    : decoder_(std::make_unique<Decoder>()) {
  // The decoders' log is one of the process: turned off once, before the first decoder. A
  // decoder given a log file of its own ("-logfn") closes the one every other decoder writes to,
  // and decoders made at once then hang in the C library's stream locks.
  static std::once_flag quiet;
  std::call_once(quiet, [] { err_set_logfp(nullptr); });
  const std::string hmm = (modelFolder / modelName).string();
  const std::string lm = (modelFolder / (modelName + ".lm.bin")).string();
  const std::string dict = (modelFolder / ("cmudict-" + modelName + ".dict")).string();
  // Silence is cut here, not by the decoder, so that frame numbers stay the audio's.
  decoder_->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(),
                                 "-dict", dict.c_str(), "-remove_silence", "no", nullptr);
  if (!decoder_->config) throw SpeechError("the speech model in " + hmm + " cannot be set up");
  decoder_->ps = ps_init(decoder_->config);
  if (!decoder_->ps) throw SpeechError("the speech model in " + hmm + " cannot be read");
  pending_.reserve(kFrameSamples);
}

// Defaulted here because unique_ptr needs the complete Decoder type to delete it.
SpeechRecognizer::~SpeechRecognizer() = default;

std::string SpeechRecognizer::wordText(const std::string& decoded) {
  if (decoded.empty() || decoded.front() == '<' || decoded.front() == '[' ||
      decoded.front() == '+') {
    return {};
  }
  const size_t mark = decoded.find('(');
  return mark == std::string::npos ? decoded : decoded.substr(0, mark);
}

void SpeechRecognizer::add(std::span<const float> samples, const OnUtterance& onUtterance) {
  for (float s : samples) {
    // clamp lets NaN through and rounding it gives no defined value, so non-finite samples become
    // 0 first.
    const float clamped = std::clamp(std::isfinite(s) ? s : 0.0f, -1.0f, 1.0f);
    pending_.push_back(static_cast<int16_t>(std::lround(clamped * 32767.0f)));
    if (pending_.size() == static_cast<size_t>(kFrameSamples)) frame(onUtterance);
  }
}

void SpeechRecognizer::frame(const OnUtterance& onUtterance) {
  double energy = 0;
  for (int16_t v : pending_) energy += static_cast<double>(v) * v;
  // Full scale is 1, so the 0.004 limit equals about 131.07 in sample units: a steady 131 is
  // silent, a steady 132 is not.
  const double rms = std::sqrt(energy / kFrameSamples) / 32768.0;
  const bool silent = rms < kSilenceLevel;
  ps_decoder_t* ps = decoder_->ps;
  if (!inUtterance_) {
    if (silent) {
      leadIn_.push_back(pending_);
      if (leadIn_.size() > static_cast<size_t>(kLeadInFrames)) leadIn_.erase(leadIn_.begin());
    } else {
      if (ps_start_utt(ps) < 0) throw SpeechError("the recognizer would not start");
      inUtterance_ = true;
      silentRun_ = 0;
      // The decoder numbers frames from the start of its utterance. With speech at frame 100 and
      // 20 lead-in frames kept, its frame 0 is audio frame 80. The current frame is fed further
      // down, after the lead-in, to keep the order.
      utteranceStartFrame_ = frameIndex_ - static_cast<int64_t>(leadIn_.size());
      for (const auto& f : leadIn_) ps_process_raw(ps, f.data(), f.size(), FALSE, FALSE);
      leadIn_.clear();
    }
  }
  if (inUtterance_) {
    ps_process_raw(ps, pending_.data(), pending_.size(), FALSE, FALSE);
    // Silent frames inside an utterance are still decoded; a single louder one starts the count
    // again.
    silentRun_ = silent ? silentRun_ + 1 : 0;
    if (silentRun_ >= kSilenceFramesToCut) endUtterance(onUtterance);
  }
  pending_.clear();
  ++frameIndex_;
}

void SpeechRecognizer::endUtterance(const OnUtterance& onUtterance) {
  ps_decoder_t* ps = decoder_->ps;
  inUtterance_ = false;
  silentRun_ = 0;
  if (ps_end_utt(ps) < 0) throw SpeechError("the recognizer failed at the end of an utterance");
  std::vector<RecognizedWord> words;
  logmath_t* lmath = ps_get_logmath(ps);
  // ps_seg_next frees the iterator when it reaches the end, so leaving this loop early would need
  // ps_seg_free.
  for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
    const char* decoded = ps_seg_word(seg);
    std::string text = wordText(decoded ? decoded : "");
    if (text.empty()) continue;
    int sf = 0, ef = 0;
    ps_seg_frames(seg, &sf, &ef);
    int32 ascr = 0, lscr = 0, lback = 0;
    const double posterior = logmath_exp(lmath, ps_seg_prob(seg, &ascr, &lscr, &lback));
    // Segment frames are inclusive, hence the + 1 on the end. At 10 ms a frame, an utterance
    // starting at frame 80 with sf 25 and ef 49 gives 1050 to 1300 ms.
    constexpr double kMsPerFrame = 1000.0 / (kSampleRate / kFrameSamples);
    words.push_back({std::move(text), (utteranceStartFrame_ + sf) * kMsPerFrame,
                     (utteranceStartFrame_ + ef + 1) * kMsPerFrame,
                     std::isfinite(posterior) ? std::clamp(posterior, 0.0, 1.0) : 0.0});
  }
  if (!words.empty()) onUtterance(words);
}

void SpeechRecognizer::finish(const OnUtterance& onUtterance) {
  if (!pending_.empty()) {
    // Zeros fill up the last frame, since frame works on exactly kFrameSamples. That call may
    // itself end the utterance, so inUtterance_ is tested again afterwards.
    pending_.resize(kFrameSamples, 0);
    frame(onUtterance);
  }
  if (inUtterance_) endUtterance(onUtterance);
}

}  // namespace platform::speech
