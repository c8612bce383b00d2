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

bool Image::draw(Canvas& canvas, DrawRect rect) const {
  thread_local std::set<const Image*> drawing;
  if (drawing.contains(this)) return false;
  std::shared_ptr<const ImageRepresentation> first;
  {
    std::lock_guard lock(mutex_);
    if (representations_.empty()) return false;
    first = representations_.front();
  }
  drawing.insert(this);
  bool drawn = first->draw(canvas, rect);
  drawing.erase(this);
  return drawn;
}

AppearanceVariantsDrawing::AppearanceVariantsDrawing(std::shared_ptr<Image> light,
                                                     std::shared_ptr<Image> dark)
    : light_(light), size_(light->size()) {
  handler_ = [light, dark](Canvas& canvas, DrawRect rect) {
    auto match = bestMatch(canvas.appearance, {"aqua", "darkAqua"});
    const Image& picture = match == std::optional<std::string>("darkAqua") ? *dark : *light;
    picture.draw(canvas, rect);
    return true;
  };
}

}  // namespace quillon
