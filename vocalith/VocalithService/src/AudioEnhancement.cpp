/*
 * Offers a single render method to JavaScript through a group descriptor and carries it out with
 * audio_render's Render. A call's arguments are unpacked by position and copied into a blocking
 * job that is handed to the render places. The job then finds the model files folder, builds the
 * model source and runs the render, all inside one error recording. That recording is checked
 * before the state is returned for encoding.
 */
#include "vocalith_service/AudioEnhancement.h"

#include <audio_render/Render.h>
#include <audio_render/RenderPlaces.h>
#include <vocalith/ReportedMLXError.h>

#include "vocalith_service/FilesFolder.h"
#include "vocalith_service/RestorationLoader.h"

namespace vocalith_service {

namespace {

using audio_render::AudioProcessor;
using audio_render::RenderState;
using native_bridge::JSType;
using native_bridge::MethodDescriptor;
using native_bridge::MethodKind;
using native_bridge::PreparedCall;

}  // namespace

RenderState AudioEnhancement::render(
    const std::string& inputPath, const std::string& outputPath,
    const std::vector<AudioProcessor>& processors,
    const std::optional<native_bridge::JSCallback<double>>& onProgress,
    const std::optional<native_bridge::AbortSignal>& signal) {
  return vocalith::ReportedMLXError::recording([&] {
    // Done before the Render is built, so a missing folder, device or kernel library ends the call
    // before the render runs.
    const std::string folder = filesFolder(programFolder(), processorDevice);
    // The loader is passed as a function: the restoration network is not built here but by the
    // model files object, which supplies the weights path and the layout digest.
    auto models = std::make_shared<speech_nodes::SpeechModelFiles>(folder, expectedLayouts(),
                                                                   loadRestoration);
    audio_render::Render render{inputPath, outputPath, processors, models};
    // Capturing by reference is enough because run() finishes before the arguments go out of
    // scope. Without a callback the progress is dropped.
    render.onProgress = [&onProgress](double share) {
      if (onProgress) (*onProgress)(share);
    };
    // A signal that is absent or no longer valid counts as not aborted, so the render then runs to
    // its end.
    render.isStopped = [&signal] { return signal && signal->valid() && signal->isAborted(); };
    RenderState state = render.run();
    // Raises an array error that was recorded but not thrown during the run. Without this step
    // such a render would return its state as if it had succeeded.
    vocalith::ReportedMLXError::check();
    return state;
  });
}

// The descriptor is built on the first call and shared after that, so each caller gets a reference
// to the same object.
const native_bridge::GroupDescriptor& AudioEnhancement::exposedGroup() {
  static const native_bridge::GroupDescriptor group{
      "audioEnhancement",
      "The same render as halvard's `audioEnhancement.render`, for chains that list a speech "
      "model:\nTF-Restormer and MossFormer2 need macOS 14 and Apple silicon, which halvard does "
      "not. Each call\nruns in a process of its own, so a crash in a model fails only that "
      "render.",
      native_bridge::GroupIsolation::kDedicatedProcess,
      {MethodDescriptor{
          .name = "render",
          .kind = MethodKind::kMethod,
          .documentation =
              "Runs `processors`, in order, over the take at `inputPath` and writes the result to "
              "`outputPath`, an\nAAC at 48 kHz stereo. Stops, continues and reports progress as "
              "halvard's render does.",
          .parameters = {{"inputPath", JSType::string(), false},
                         {"outputPath", JSType::string(), false},
                         {"processors", JSType::array(AudioProcessor::jsType()), false},
                         {"onProgress",
                          JSType::optional(
                              native_bridge::jsTypeOf<native_bridge::JSCallback<double>>()),
                          true},
                         {"signal", JSType::optional(JSType::abortSignal()), true}},
          .result = RenderState::jsType(),
          .isThrowing = true,
          .prepare = [](native_bridge::ArgumentsContainer& args) {
            // The arguments are taken by position, so these five reads must keep the order of the
            // parameters list. The last two use nextIfPresent because a caller may leave them out.
            auto input = args.next<std::string>();
            auto output = args.next<std::string>();
            auto processors = args.next<std::vector<AudioProcessor>>();
            auto onProgress = args.nextIfPresent<native_bridge::JSCallback<double>>();
            auto signal = args.nextIfPresent<native_bridge::AbortSignal>();
            // A render waits for a render place; aborted while it waits, it never starts and
            // answers AbortError.
            return PreparedCall::blockingMethod(
                [=](const native_bridge::ResultEncoder& out) {
                  // The values are captured by copy since this runs after prepare has returned,
                  // when its locals are gone.
                  return out.encode(render(input, output, processors, onProgress, signal));
                },
                audio_render::renderPlaces());
          }}}};
  return group;
}

}  // namespace vocalith_service
