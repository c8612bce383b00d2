#include "Image.h"

#include <algorithm>
#include <set>

namespace quillon {

std::optional<std::string> bestMatch(const DrawingAppearance& appearance,
                                     const std::vector<std::string>& candidates) {
  static const std::set<std::string> kDark = {"darkAqua", "vibrantDark",
                                              "accessibilityHighContrastDarkAqua",
                                              "accessibilityHighContrastVibrantDark"};
  static const std::set<std::string> kLight = {"aqua", "vibrantLight",
                                               "accessibilityHighContrastAqua",
                                               "accessibilityHighContrastVibrantLight"};
  std::string family;
  if (kDark.contains(appearance.name)) {
    family = "darkAqua";
  } else if (kLight.contains(appearance.name)) {
    family = "aqua";
  } else {
    return std::nullopt;
  }
  if (std::find(candidates.begin(), candidates.end(), family) != candidates.end()) return family;
  return std::nullopt;
}

bool BitmapRepresentation::draw(Canvas& canvas, DrawRect rect) const {
  if (size_.width <= 0 || size_.height <= 0 || rect.width <= 0 || rect.height <= 0) return false;
  // Nearest neighbour, each destination pixel from the source pixel under its centre.
  for (int y = std::max(0, rect.y); y < std::min(canvas.size.height, rect.y + rect.height); ++y) {
    int sy = static_cast<int>((static_cast<std::int64_t>(y - rect.y) * size_.height) / rect.height);
    for (int x = std::max(0, rect.x); x < std::min(canvas.size.width, rect.x + rect.width); ++x) {
      int sx = static_cast<int>((static_cast<std::int64_t>(x - rect.x) * size_.width) / rect.width);
      const std::uint8_t* from = &rgba_[(static_cast<std::size_t>(sy) * size_.width + sx) * 4];
      std::uint8_t* to = &canvas.rgba[(static_cast<std::size_t>(y) * canvas.size.width + x) * 4];
      std::copy(from, from + 4, to);
    }
  }
  return true;
}

PixelSize Image::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

std::vector<std::shared_ptr<const ImageRepresentation>> Image::representations() const {
  std::lock_guard lock(mutex_);
  return representations_;
}

void Image::addRepresentation(std::shared_ptr<const ImageRepresentation> representation) {
  std::lock_guard lock(mutex_);
  representations_.push_back(std::move(representation));
}

void Image::removeAllRepresentations() {
  std::vector<std::shared_ptr<const ImageRepresentation>> removed;  // released outside the lock
  std::lock_guard lock(mutex_);
  removed.swap(representations_);
}

CacheMode Image::cacheMode() const {
  std::lock_guard lock(mutex_);
  return cacheMode_;
}

void Image::setCacheMode(CacheMode mode) {
  std::lock_guard lock(mutex_);
  cacheMode_ = mode;
}

std::shared_ptr<Image> Image::copy() const {
  std::lock_guard lock(mutex_);
  auto out = std::make_shared<Image>(size_);
  out->representations_ = representations_;
  out->cacheMode_ = cacheMode_;
  return out;
}

namespace {

// What the destructors of the images and variants of one thread still have to let go of, while
// the outermost of them runs; null when none runs.
thread_local std::vector<std::shared_ptr<const void>>* imagePartsToRelease = nullptr;

// Lets go of `parts`: at once and one after another when no release runs on this thread, else
// by handing them to the one that runs (which a part's own destructor may then extend).
void releaseImageParts(std::vector<std::shared_ptr<const void>> parts) {
  if (imagePartsToRelease != nullptr) {
    for (auto& part : parts) imagePartsToRelease->push_back(std::move(part));
    return;
  }
  imagePartsToRelease = &parts;
  while (!parts.empty()) {
    std::shared_ptr<const void> part = std::move(parts.back());
    parts.pop_back();
    part.reset();  // may add to `parts`
  }
  imagePartsToRelease = nullptr;
}

}  // namespace

Image::~Image() {
  std::vector<std::shared_ptr<const void>> parts(representations_.begin(), representations_.end());
  representations_.clear();
  releaseImageParts(std::move(parts));
}

bool Image::draw(Canvas& canvas, DrawRect rect) const {
  std::set<const Image*> passed;
  std::shared_ptr<const Image> chosen;  // keeps the image drawn now alive
  const Image* image = this;
  bool chose = false;
  for (;;) {
    if (!passed.insert(image).second) return chose;
    std::shared_ptr<const ImageRepresentation> first;
    {
      std::lock_guard lock(image->mutex_);
      if (image->representations_.empty()) return chose;
      first = image->representations_.front();
    }
    std::shared_ptr<const Image> next = first->chosenImage(canvas);
    if (!next) return first->draw(canvas, rect) || chose;
    chose = true;
    chosen = std::move(next);
    image = chosen.get();
  }
}

AppearanceVariantsDrawing::AppearanceVariantsDrawing(std::shared_ptr<Image> light,
                                                     std::shared_ptr<Image> dark)
    : light_(light), size_(light->size()) {
  handler_ = [light, dark](const Canvas& canvas) -> std::shared_ptr<const Image> {
    auto match = bestMatch(canvas.appearance, {"aqua", "darkAqua"});
    return match == std::optional<std::string>("darkAqua") ? dark : light;
  };
}

AppearanceVariantsDrawing::~AppearanceVariantsDrawing() {
  // The pictures go through the release of this thread, not from inside this destructor.
  std::vector<std::shared_ptr<const void>> parts{std::move(light_)};
  auto handler = std::make_shared<std::function<std::shared_ptr<const Image>(const Canvas&)>>(
      std::move(handler_));
  parts.push_back(std::move(handler));
  releaseImageParts(std::move(parts));
}

bool AppearanceVariantsDrawing::draw(Canvas& canvas, DrawRect rect) const {
  if (std::shared_ptr<const Image> picture = chosenImage(canvas)) picture->draw(canvas, rect);
  return true;
}

}  // namespace quillon
