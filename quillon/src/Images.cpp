/*
 * Gives an image two pictures to choose between at each drawing, and describes that operation to
 * the bridge as a group. A call's arguments are read in the prepare step; the work itself then
 * waits as a serial method on the main actor's queue. There setAppearanceVariants replaces the
 * image's representations with one drawing that holds both pictures. The same Image object is
 * changed in place, so everything that already holds it sees the result.
 */
#include "Images.h"

#include <native_bridge/ArgumentsContainer.h>
#include <native_bridge/JSRepresentable.h>
#include <native_bridge/ResultEncoder.h>
#include <native_bridge_node/ObjectiveCObject.h>

#include "MainActor.h"

namespace quillon {

namespace {
using native_bridge::ArgumentsContainer;
using native_bridge::JSType;
using native_bridge::MethodDescriptor;
using native_bridge::MethodKind;
using native_bridge::PreparedCall;
using ImageArgument = native_bridge_node::ObjectiveCObject<Image>;
}  // namespace

void Images::setAppearanceVariants(const std::shared_ptr<Image>& image,
                                   const std::shared_ptr<Image>& dark) {
  // The steps below lock the image one at a time, so running them as one piece of queue work keeps
  // two such calls from mixing. A call from the bridge is already on this queue and runs at once.
  MainActor::shared().run([&] {
    // Compares object identity, not pixels, and comes before any change, so a refused call leaves
    // the image as it was.
    if (image == dark) throw ImagesError::darkIsTheImage();
    std::shared_ptr<Image> light;
    for (const auto& representation : image->representations()) {
      if (auto* drawing = dynamic_cast<const AppearanceVariantsDrawing*>(representation.get())) {
        light = drawing->light();  // the picture as the app made it, kept from an earlier call
        break;
      }
    }
    // The copy must come before the removal, or it would be empty. Example: an image with bitmap A
    // given D1 gets (copy of A, D1); given D2 later, the loop finds that same copy and the result
    // is (copy of A, D2), not variants nested in variants.
    if (!light) light = image->copy();
    image->removeAllRepresentations();
    // Drawing uses the first representation only, so the old ones have to be gone for this one to
    // be chosen.
    image->addRepresentation(std::make_shared<AppearanceVariantsDrawing>(light, dark));
    // Drawn afresh every time, so the picture follows the appearance of the moment.
    image->setCacheMode(CacheMode::kNever);
  });
}

const native_bridge::GroupDescriptor& Images::exposedGroup() {
  static const native_bridge::GroupDescriptor group{
      "images",
      "Images Electron made, as the `NSImage` each holds (`nsImage` in "
      "`app/electron/native`).\nElectron draws that one `NSImage` wherever the image shows, so a "
      "change here shows everywhere.",
      native_bridge::GroupIsolation::kShared,
      {
          MethodDescriptor{
              .name = "setAppearanceVariants",
              .kind = MethodKind::kMethod,
              .documentation =
                  "Makes AppKit draw `dark` in a dark appearance, such as on a dark menu bar, and "
                  "the image as Electron made it in\nevery other. Only AppKit knows which: the "
                  "menu bar takes its look from the wallpaper too. Calling it again\nchanges the "
                  "dark picture.",
              .parameters = {{"image", native_bridge::jsTypeOf<ImageArgument>(), false},
                             {"dark", native_bridge::jsTypeOf<ImageArgument>(), false}},
              .result = JSType::voidType(),
              .isThrowing = true,
              .prepare =
                  [](ArgumentsContainer& args) {
                    // Arguments are taken in order, so these two reads must follow the order of
                    // the parameters above.
                    auto image = args.next<ImageArgument>();
                    auto dark = args.next<ImageArgument>();
                    // The lambda holds its own copies of both arguments, since it runs after
                    // prepare has returned.
                    return PreparedCall::serialMethod(
                        [image, dark](const native_bridge::ResultEncoder& out) {
                          setAppearanceVariants(image.object, dark.object);
                          return out.encodeVoid();
                        },
                        MainActor::shared().queue());
                  }},
      }};
  return group;
}

}  // namespace quillon
