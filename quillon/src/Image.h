// Image: an image of the module's own (Electron on Linux hands out no native image): its
// representations, size and cache mode, drawn into RGBA pixels under a drawing appearance.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <native_bridge_node/LiveObjects.h>

namespace quillon {

// The appearance a drawing happens in ("aqua", "darkAqua", "vibrantDark", ...), and the best
// match of it among `candidates`, in their order: the dark appearances match "darkAqua", the
// others "aqua"; none when no candidate fits.
struct DrawingAppearance {
  std::string name;
};
std::optional<std::string> bestMatch(const DrawingAppearance& appearance,
                                     const std::vector<std::string>& candidates);

struct PixelSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// RGBA pixels, 4 bytes each, rows top to bottom.
struct Canvas {
  PixelSize size;
  std::vector<std::uint8_t> rgba;
  DrawingAppearance appearance{"aqua"};
};

// A destination rectangle in canvas pixels.
struct DrawRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// One representation of an image. Immutable once made; any thread may draw it.
class ImageRepresentation {
 public:
  virtual ~ImageRepresentation() = default;
  virtual PixelSize size() const = 0;
  virtual bool isFlipped() const { return false; }
  // Draws into `rect` of the canvas, scaled to fill it; false when nothing was drawn.
  virtual bool draw(Canvas& canvas, DrawRect rect) const = 0;
  // The image this representation draws in its place on `canvas`, for a representation that
  // only chooses another image to draw; none for one that draws by itself. Images are drawn
  // through such choices in a loop, never one call deeper per choice.
  virtual std::shared_ptr<const class Image> chosenImage(const Canvas& /*canvas*/) const {
    return nullptr;
  }
  // "bitmap", "appearanceVariants".
  virtual std::string kind() const = 0;
};

class BitmapRepresentation final : public ImageRepresentation {
 public:
  // REQUIRES: rgba.size() == width * height * 4.
  BitmapRepresentation(PixelSize size, std::vector<std::uint8_t> rgba)
      : size_(size), rgba_(std::move(rgba)) {}
  PixelSize size() const override { return size_; }
  bool draw(Canvas& canvas, DrawRect rect) const override;
  std::string kind() const override { return "bitmap"; }

 private:
  PixelSize size_;
  std::vector<std::uint8_t> rgba_;
};

enum class CacheMode { kDefault = 1, kNever };

// Threads: any; one lock guards the representations, size and cache mode. The lock is never
// held while a representation draws.
class Image : public native_bridge_node::LiveObject {
 public:
  static constexpr std::string_view kRuntimeClassName = "NSImage";
  std::string runtimeClassName() const override { return std::string(kRuntimeClassName); }

  explicit Image(PixelSize size) : size_(size) {}
  // An image may hold the last reference to a representation that holds the last reference to
  // another image, and so on down a chain of any length: the outermost destructor on a thread
  // lets go of them one after another instead of one call deeper each.
  ~Image() override;

  PixelSize size() const;
  std::vector<std::shared_ptr<const ImageRepresentation>> representations() const;
  void addRepresentation(std::shared_ptr<const ImageRepresentation> representation);
  void removeAllRepresentations();
  CacheMode cacheMode() const;
  void setCacheMode(CacheMode mode);
  // A new image in this one's current state.
  std::shared_ptr<Image> copy() const;

  // Draws the first representation scaled into `rect`; false when there is none or it drew
  // nothing. A representation that chooses another image (the variants) has that image drawn in
  // its place, and so on; an image met a second time on the way (an image drawn inside itself
  // through variants) draws nothing. The variants report success whatever the image they chose
  // drew.
  bool draw(Canvas& canvas, DrawRect rect) const;

 private:
  mutable std::mutex mutex_;
  PixelSize size_;                                                           // guarded by mutex_
  std::vector<std::shared_ptr<const ImageRepresentation>> representations_;  // guarded
  CacheMode cacheMode_ = CacheMode::kDefault;                                // guarded by mutex_
};

// A custom representation that draws one of two pictures, chosen by the drawing appearance at
// the moment it draws: the dark one where the appearance best matches dark aqua, the light one
// everywhere else. Made only by its own constructor.
class AppearanceVariantsDrawing final : public ImageRepresentation {
 public:
  AppearanceVariantsDrawing(std::shared_ptr<Image> light, std::shared_ptr<Image> dark);
  ~AppearanceVariantsDrawing() override;

  const std::shared_ptr<Image>& light() const { return light_; }
  PixelSize size() const override { return size_; }
  // Draws the chosen picture; true whatever it drew.
  bool draw(Canvas& canvas, DrawRect rect) const override;
  std::shared_ptr<const Image> chosenImage(const Canvas& canvas) const override {
    return handler_(canvas);
  }
  std::string kind() const override { return "appearanceVariants"; }

 private:
  std::shared_ptr<Image> light_;
  PixelSize size_;
  // Holds the dark picture, and the light one with it; picks one by the canvas's appearance.
  std::function<std::shared_ptr<const Image>(const Canvas&)> handler_;
};

}  // namespace quillon
