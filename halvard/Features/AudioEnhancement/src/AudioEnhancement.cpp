/*
 * Runs a take through a processor chain, either into an output file or into a sound classifier,
 * and describes these calls to the native bridge. exposedGroup pairs each method's parameter list
 * with a prepare function that reads the arguments and returns a blocking call, which later runs
 * the matching static function and encodes its result. render and classifySound share the render
 * places, so they wait on the same limit; renderState does not.
 */
#include "halvard/audio_enhancement/AudioEnhancement.h"

#include <graph/Run.h>

#include <audio_render/AudioFile.h>
#include <audio_render/Render.h>
#include <audio_render/RenderPlaces.h>

namespace halvard::audio_enhancement {

namespace {

using audio_render::AudioProcessor;
using audio_render::KeptSounds;
using audio_render::RenderState;
using native_bridge::JSType;
using native_bridge::MethodDescriptor;
using native_bridge::MethodKind;
using native_bridge::PreparedCall;

// Shared by render and classifySound so that both declare the same type for their `processors`
// argument.
JSType processorList() { return JSType::array(AudioProcessor::jsType()); }

}  // namespace

RenderState AudioEnhancement::render(
    const std::string& inputPath, const std::string& outputPath,
    const std::vector<AudioProcessor>& processors,
    const std::optional<native_bridge::JSCallback<double>>& onProgress,
    const std::optional<native_bridge::AbortSignal>& signal) {
  audio_render::Render render{inputPath, outputPath, processors, nullptr};
  // Capturing by reference is enough for this callback and the next: run() is called in this same
  // function, so both arguments outlive it. Without a listener the progress is dropped.
  render.onProgress = [&onProgress](double share) {
    if (onProgress) (*onProgress)(share);
  };
  // Polled during the render. A missing or invalid signal counts as not aborted, so such a render
  // goes on to its end; validity is tested before isAborted() is asked.
  render.isStopped = [&signal] { return signal && signal->valid() && signal->isAborted(); };
  return render.run();
}

RenderState AudioEnhancement::renderState(const std::string& inputPath,
                                          const std::string& outputPath) {
  // Takes the state from the two paths alone, so it needs no running render and can answer for one
  // that another process started.
  return RenderState::onDisk(inputPath, outputPath);
}

// Takes the same processor list as render, so the classifier hears the take after processing
// rather than the raw recording. The spans are returned in the order the classifier gives them.
std::vector<geometry::TimeSpan> AudioEnhancement::classifySound(
    const std::string& inputPath, const std::vector<AudioProcessor>& processors,
    const KeptSounds& sounds) {
  audio_chain::ClassifySound classifier = audio_render::classifierFor(sounds);
  audio_render::AudioGraph chain = audio_render::Render::chain(processors, inputPath, 0, nullptr);
  audio_render::AudioFile take(inputPath, 0);
  // The chain's buffers go straight to the classifier instead of a file. kept() is asked only
  // after the run has returned, when the classifier has been given every buffer.
  graph::run(chain, take, [&](const audio_chain::PCMBuffer& buffer) { classifier.add(buffer); });
  std::vector<geometry::TimeSpan> spans;
  for (const auto& range : classifier.kept()) {
    // Both ends are scaled by 1000: a range from 1.5 to 2.25 becomes a span from 1500 to 2250.
    spans.emplace_back(range.lower * 1000, range.upper * 1000);
  }
  return spans;
}

// The descriptor is built once, on the first call, and the returned reference stays valid for the
// rest of the process. In each entry, the parameter list and the reads in prepare must agree in
// order, type and optionality, so a new parameter has to be added in both places and to the call
// itself.
const native_bridge::GroupDescriptor& AudioEnhancement::exposedGroup() {
  static const native_bridge::GroupDescriptor group{
      "audioEnhancement",
      "A session's microphone take through a chain of processors into a processed copy, the "
      "file the editor\nplays and the export mixes instead of the take. Each call in a process "
      "of its own: the chain is long\nCPU work and must not run beside the editor's video.",
      native_bridge::GroupIsolation::kDedicatedProcess,
      {MethodDescriptor{
           .name = "render",
           .kind = MethodKind::kMethod,
           .documentation =
               "Runs `processors`, in order, over the take at `inputPath` and writes the result "
               "to `outputPath`, an\nAAC at 48 kHz stereo. Answers where the render stands once "
               "it ends: done, or the share written\nbefore a stop.\n\nThe rendered frames go to "
               "a part file next to the output first. Aborting `signal` stops the render\nat its "
               "next block and keeps the part file, so the next render of the same output "
               "continues from\nit: that is how a render pauses. `onProgress` gets the written "
               "share of the output, 0 to 1, once\nper whole percent. One render writes an "
               "output at a time: the caller starts the next once the last\nhas answered.",
           .parameters = {{"inputPath", JSType::string(), false},
                          {"outputPath", JSType::string(), false},
                          {"processors", processorList(), false},
                          {"onProgress",
                           JSType::optional(
                               native_bridge::jsTypeOf<native_bridge::JSCallback<double>>()),
                           true},
                          {"signal", JSType::optional(JSType::abortSignal()), true}},
           .result = RenderState::jsType(),
           .isThrowing = true,
           .prepare =
               [](native_bridge::ArgumentsContainer& args) {
                 // Arguments are taken one after another, so these reads must keep the order of
                 // `parameters` above. The last two use nextIfPresent because they are declared
                 // optional, and stay empty when the caller leaves them out.
                 auto input = args.next<std::string>();
                 auto output = args.next<std::string>();
                 auto processors = args.next<std::vector<AudioProcessor>>();
                 auto onProgress = args.nextIfPresent<native_bridge::JSCallback<double>>();
                 auto signal = args.nextIfPresent<native_bridge::AbortSignal>();
                 // A render waits for a render place; aborted while it waits, it never starts
                 // and answers AbortError.
                 return PreparedCall::blockingMethod(
                     [=](const native_bridge::ResultEncoder& out) {
                       // The lambda holds copies of the arguments, since it runs after prepare has
                       // returned and its locals are gone. The copied signal and callback are what
                       // render polls and reports to while it works.
                       return out.encode(render(input, output, processors, onProgress, signal));
                     },
                     audio_render::renderPlaces());
               }},
       MethodDescriptor{
           .name = "renderState",
           .kind = MethodKind::kMethod,
           .documentation =
               "Where the render of `inputPath` into `outputPath` stands: done, or how far a "
               "stopped one got, or\nnothing yet.",
           .parameters = {{"inputPath", JSType::string(), false},
                          {"outputPath", JSType::string(), false}},
           .result = RenderState::jsType(),
           .isThrowing = true,
           .prepare =
               [](native_bridge::ArgumentsContainer& args) {
                 auto input = args.next<std::string>();
                 auto output = args.next<std::string>();
                 // It decodes the whole take to learn its length when a part file is there.
                 return PreparedCall::blockingMethod([=](const native_bridge::ResultEncoder& out) {
                   // No render places are passed here, unlike in the other two methods, so asking
                   // for a state does not take a place from a render or queue behind one.
                   return out.encode(renderState(input, output));
                 });
               }},
       MethodDescriptor{
           .name = "classifySound",
           .kind = MethodKind::kMethod,
           .documentation =
               "The parts of the take at `inputPath`, heard through `processors`, with the "
               "`sounds` Apple's sound\nclassifier hears: what `keep` after those processors "
               "would keep. Reads the whole take and writes nothing.",
           .parameters = {{"inputPath", JSType::string(), false},
                          {"processors", processorList(), false},
                          {"sounds", KeptSounds::jsType(), false}},
           .result = JSType::array(geometry::TimeSpan::jsType()),
           .isThrowing = true,
           .prepare = [](native_bridge::ArgumentsContainer& args) {
             // All three arguments are required, and there is no signal or progress callback among
             // them: once started, the classification runs through the whole take.
             auto input = args.next<std::string>();
             auto processors = args.next<std::vector<AudioProcessor>>();
             auto sounds = args.next<KeptSounds>();
             // A chain over the whole take, as a render runs it: it waits for a render place.
             return PreparedCall::blockingMethod(
                 [=](const native_bridge::ResultEncoder& out) {
                   // Encodes the spans as an array, which is empty when the classifier kept
                   // nothing.
                   return out.encode(classifySound(input, processors, sounds));
                 },
                 audio_render::renderPlaces());
           }}}};
  return group;
}

}  // namespace halvard::audio_enhancement
