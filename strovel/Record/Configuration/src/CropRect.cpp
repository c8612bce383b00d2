#include <strovel/Configuration/CropRect.h>

#include <cmath>

#include <platform/json/Writer.h>

namespace strovel::configuration {
namespace {

// The shortest text that reads back to the same double, with ".0" after integral values.
std::string numberText(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string text = platform::json::formatDouble(value);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

double CropRect::topFromDisplayTop(double displayHeight) const {
  if (yAxis == YAxis::topBasedIncreasingDownwards) return y;
  return displayHeight - y - height;
}

std::string CropRect::debugDescription() const {
  return "x: " + numberText(x) + " y: " + numberText(y) + " width: " + numberText(width) +
         " height: " + numberText(height) + " yAxis: " + std::string(rawValue(yAxis));
}

void decode(const platform::json::Decoder& decoder, CropRect& out) {
  auto c = decoder.container();
  out.yAxis = c.decode<YAxis>("yAxis");
  out.x = c.decode<double>("x");
  out.y = c.decode<double>("y");
  out.width = c.decode<double>("width");
  out.height = c.decode<double>("height");
}

void encode(platform::json::Encoder& encoder, const CropRect& value) {
  auto c = encoder.container();
  c.encode("yAxis", value.yAxis);
  c.encode("x", value.x);
  c.encode("y", value.y);
  c.encode("width", value.width);
  c.encode("height", value.height);
}

}  // namespace strovel::configuration
