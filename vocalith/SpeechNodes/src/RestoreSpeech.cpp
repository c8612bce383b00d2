/*
 * Input passes through the gate, which splits it into speech and pauses; send gives only the
 * speech to the model and notes both kinds in sent_. giveBack walks that queue in order, matching
 * restored samples to the speech they came from, writing zeros for pauses and fading each run
 * through fades_. Output therefore keeps the input's order and length even when the model answers
 * late. flush must come last, as it ends the gate, the model and the fades in that order.
 */
#include "speech_nodes/RestoreSpeech.h"

#include <algorithm>
#include <cmath>

#include <audio_chain/AudioChainError.h>
#include <audio_chain/Ranges.h>

namespace speech_nodes {

using audio_chain::AudioChainError;
using audio_chain::SampleRate;

int64_t samples(double seconds) {
  if (seconds < 0 || std::isnan(seconds)) throw AudioChainError::notADuration(seconds);
  const double n = std::round(seconds * 48000.0);
  // Infinity fails this comparison too, so the cast below stays in range.
  if (!(n <= 2147483647.0)) throw AudioChainError::notADuration(seconds);
  return static_cast<int64_t>(n);
}

// restoration_ is made from model_, so model_ must stay declared before it.
RestoreSpeech::RestoreSpeech(std::shared_ptr<vocalith::tfrestormer::TFRestormer> model,
                             audio_chain::Hertz contentUpTo, audio_chain::Level speech,
                             const audio_chain::PauseGate& gate)
    : model_(std::move(model)), restoration_(model_->restoration(contentUpTo.value)) {
  // Adding 480, half a frame, rounds to the nearest frame: 0.05 s is 2400 samples, or 2.5 frames,
  // and gives 3. skippedFrom adds the kept frames of both sides, so that what is left to silence
  // is still the shortest silence: 0.5 s gives 25 + 2 * 3 = 31.
  gate_.kept = (samples(gate.keptAroundSpeech) + 480) / kFrame;
  gate_.skippedFrom = (samples(gate.shortestSilence) + 480) / kFrame + 2 * gate_.kept;
  fades_.length = samples(gate.fade);
  gate_.level = audio_chain::clamped(speech - gate.pauseBelowSpeech, gate.range);
}

std::vector<RestoreSpeech::Item> RestoreSpeech::push(const Item& buffer) {
  if (buffer.sampleRate != SampleRate::kHz48k)
    throw AudioChainError::wrongSampleRate(buffer.sampleRate, SampleRate::kHz48k);
  send(gate_.push(buffer.mono()));
  return answer(giveBack());
}

std::vector<RestoreSpeech::Item> RestoreSpeech::flush() {
  send(gate_.finish());
  // The gate's last speech must reach the model before this call, and the model's rest must be in
  // restored_ before giveBack can complete the queued speech.
  const std::vector<float> rest = model_->finish(restoration_);
  restored_.insert(restored_.end(), rest.begin(), rest.end());
  std::vector<float> back = giveBack();
  if (fades_.given > 0 || !fades_.held.empty()) {
    const std::vector<float> last = fades_.finish();
    back.insert(back.end(), last.begin(), last.end());
  }
  return answer(std::move(back));
}

std::vector<RestoreSpeech::Item> RestoreSpeech::answer(std::vector<float> back) {
  if (back.empty()) return {};
  return {Item(std::move(back), SampleRate::kHz48k)};
}

void RestoreSpeech::send(const std::vector<Piece>& pieces) {
  for (const Piece& piece : pieces) {
    if (const Pause* p = std::get_if<Pause>(&piece)) {
      sent_.push_back(SentPause{p->count});
    } else {
      const std::vector<float>& x = std::get<Speech>(piece).samples;
      const std::vector<float> back = model_->push(x, restoration_);
      restored_.insert(restored_.end(), back.begin(), back.end());
      sent_.push_back(SentSpeech{static_cast<int64_t>(x.size())});
    }
  }
}

std::vector<float> RestoreSpeech::giveBack() {
  std::vector<float> out;
  while (!sent_.empty()) {
    if (const SentPause* p = std::get_if<SentPause>(&sent_.front())) {
      // A run is open if it has given or still holds samples; its fade-out has to come before the
      // pause's zeros.
      if (fades_.given > 0 || !fades_.held.empty()) {
        const std::vector<float> last = fades_.finish();
        out.insert(out.end(), last.begin(), last.end());
      }
      out.resize(out.size() + static_cast<size_t>(p->count), 0.0f);
    } else {
      const int64_t n = std::get<SentSpeech>(sent_.front()).count;
      // Speech not fully restored yet also holds back the pauses queued behind it, which keeps the
      // take in order.
      if (static_cast<int64_t>(restored_.size()) - restoredGiven_ < n) break;
      const std::vector<float> run(restored_.begin() + restoredGiven_,
                                   restored_.begin() + restoredGiven_ + n);
      const std::vector<float> faded = fades_.push(run);
      out.insert(out.end(), faded.begin(), faded.end());
      restoredGiven_ += n;
    }
    sent_.pop_front();
  }
  restored_.erase(restored_.begin(), restored_.begin() + restoredGiven_);
  restoredGiven_ = 0;
  return out;
}

std::vector<RestoreSpeech::Piece> RestoreSpeech::Gate::push(const std::vector<float>& samples) {
  pending.insert(pending.end(), samples.begin(), samples.end());
  std::vector<Piece> pieces;
  size_t at = 0;
  for (; at + kFrame <= pending.size(); at += kFrame)
    frame(std::vector<float>(pending.begin() + at, pending.begin() + at + kFrame), pieces);
  pending.erase(pending.begin(), pending.begin() + at);
  return pieces;
}

std::vector<RestoreSpeech::Piece> RestoreSpeech::Gate::finish() {
  std::vector<Piece> pieces;
  // The take's last, shorter frame is judged by its own mean power; quiet still undecided then
  // becomes a pause, however short.
  if (!pending.empty()) frame(std::move(pending), pieces);
  pending.clear();
  int64_t count = 0;
  for (const auto& f : undecided) count += static_cast<int64_t>(f.size());
  if (count > 0) pieces.emplace_back(std::in_place_type<Pause>, count);
  undecided.clear();
  pause = 0;
  return pieces;
}

void RestoreSpeech::Gate::frame(std::vector<float> f, std::vector<Piece>& pieces) {
  float sum = 0;
  for (float v : f) sum += v * v;
  const float power = f.empty() ? 0.0f : sum / static_cast<float>(f.size());
  const audio_chain::Level l = audio_chain::Level::fromPower(power);
  // Speech also releases the undecided quiet before it, which is either its lead-in or a gap too
  // short to silence.
  if (level.value < l.value) {
    Speech speech;
    for (const auto& u : undecided) speech.samples.insert(speech.samples.end(), u.begin(), u.end());
    speech.samples.insert(speech.samples.end(), f.begin(), f.end());
    append(std::move(speech), pieces);
    hasHadSpeech = true;
    pause = 0;
    undecided.clear();
    return;
  }
  pause += 1;
  // The first quiet frames after speech go out with it at once, as its tail.
  if (hasHadSpeech && pause <= kept) {
    append(Speech{std::move(f)}, pieces);
    return;
  }
  undecided.push_back(std::move(f));
  // Speech could still return soon enough to make this gap count as speech.
  if (hasHadSpeech && pause < skippedFrom) return;
  // Holds back the newest kept frames as lead-in for speech that may follow. With kept 3 and
  // skippedFrom 31, the 31st quiet frame finds 28 undecided and releases 25; each further one
  // releases one. Before any speech there is no wait for skippedFrom.
  if (static_cast<int64_t>(undecided.size()) > kept) {
    const size_t released = undecided.size() - static_cast<size_t>(kept);
    int64_t count = 0;
    for (size_t i = 0; i < released; ++i) count += static_cast<int64_t>(undecided[i].size());
    undecided.erase(undecided.begin(), undecided.begin() + static_cast<std::ptrdiff_t>(released));
    pieces.emplace_back(std::in_place_type<Pause>, count);
  }
}

void RestoreSpeech::Gate::append(Piece piece, std::vector<Piece>& pieces) {
  // Joins neighbouring speech so that the model gets it in one push.
  if (Speech* s = std::get_if<Speech>(&piece); s && !pieces.empty()) {
    if (Speech* before = std::get_if<Speech>(&pieces.back())) {
      before->samples.insert(before->samples.end(), s->samples.begin(), s->samples.end());
      return;
    }
  }
  pieces.push_back(std::move(piece));
}

void RestoreSpeech::SpeechFades::fadeIn(std::vector<float>& x, int64_t over) {
  const int64_t n = std::min<int64_t>(static_cast<int64_t>(x.size()), over);
  for (int64_t i = 0; i < n; ++i) x[i] *= static_cast<float>(i) / static_cast<float>(over);
}

std::vector<float> RestoreSpeech::SpeechFades::push(const std::vector<float>& x) {
  held.insert(held.end(), x.begin(), x.end());
  if (given == 0) {
    // Until 2 * length samples are in, the run may end short and need shorter fades, so nothing
    // can go out yet.
    if (static_cast<int64_t>(held.size()) < 2 * length) return {};
    fadeIn(held, length);
  }
  // The newest length samples stay held, since any of them may turn out to belong to the fade-out.
  const int64_t n = std::max<int64_t>(static_cast<int64_t>(held.size()) - length, 0);
  std::vector<float> out(held.begin(), held.begin() + n);
  held.erase(held.begin(), held.begin() + n);
  given += n;
  return out;
}

std::vector<float> RestoreSpeech::SpeechFades::finish() {
  const int64_t size = static_cast<int64_t>(held.size());
  // A short run splits evenly between its fades: 600 samples with length 480 get 300 each. A run
  // already given from has at least 2 * length samples, so its fade-out has the full length.
  const int64_t c = std::min((given + size) / 2, length);
  if (given == 0) fadeIn(held, c);
  for (int64_t i = 0; i < std::min(size, c); ++i)
    held[size - 1 - i] *= static_cast<float>(i) / static_cast<float>(c);
  std::vector<float> out = std::move(held);
  held.clear();
  // Makes the next run start with a fade-in again.
  given = 0;
  return out;
}

}  // namespace speech_nodes
