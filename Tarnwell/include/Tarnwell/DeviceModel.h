// DeviceModel: one row of the kit's table of iPhone, iPod touch and iPad models: marketing name,
// product name, generation, screen size, shape, display values and the finishes it was sold in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <Tarnwell/DeviceFinish.h>
#include <Tarnwell/DeviceModelID.h>
#include <platform/json/Decoder.h>
#include <platform/json/Encoder.h>

namespace tarnwell {

// An exact base-10 number: significand × 10^exponent, kept in its shortest form (9.7 is 97, -1).
struct Decimal {
  std::int64_t significand = 0;
  int exponent = 0;

  // REQUIRES: the text is a plain decimal ("12.9", "11").
  static Decimal parse(std::string_view text);
  // The shortest plain text: "9.7", "10.5", "11".
  std::string text() const;
  bool operator==(const Decimal&) const = default;
};

struct DeviceModel {
  enum class Family { iPhone, iPod, iPad };
  enum class Shape {
    iPhoneHomeButton,
    iPhoneHomeButtonless,
    iPhoneDynamicIsland,
    iPadHomeButton,
    iPadHomeButtonless
  };
  struct PixelSize {
    double width = 0;  // the shorter side, portrait
    double height = 0;
    bool operator==(const PixelSize&) const = default;
  };

  std::string id;
  std::string localizedMarketingName;
  std::string productName;
  std::optional<Decimal> inchSize;
  std::optional<int> generation;
  bool isUnknown = false;
  DeviceModelID modelID = DeviceModelID::iPhone1_1;

  bool operator==(const DeviceModel&) const = default;

  // Derived from modelID.
  Family family() const;
  Shape shape() const;
  const std::vector<DeviceFinish>& availableFinishes() const;
  bool hasAlwaysOnDisplay() const;
  PixelSize pixelSize() const;
  double ppi() const;
  int scale() const;
  // The marketing name of the model behind modelID, which names the finish columns.
  std::string_view familyModelName() const;

  // The table: one row per identifier, made once on first use (thread-safe), read-only after.
  static const std::unordered_map<std::string, DeviceModel>& allBuiltInDeviceModels();
  // The row of an identifier (exact, case-sensitive match), or none.
  static const DeviceModel* find(std::string_view identifier);
  // Every row in DeviceModelID order, made anew on each call.
  static std::vector<DeviceModel> allDeviceModels();
  // A row for an identifier the table lacks ("iPhone (unknown model)", isUnknown true).
  static DeviceModel genericFallback(std::string_view unknownModelID);
};

// "iPhone", "iPod touch", "iPad".
std::string_view description(DeviceModel::Family family);
std::string_view caseName(DeviceModel::Family family);
std::string_view caseName(DeviceModel::Shape shape);

// JSON: {"id","localizedMarketingName","productName","inchSize"?,"generation"?,"isUnknown",
// "modelID"}; a family or shape as {"<case>":{}}. Decoding a family or shape object whose known
// keys are not exactly one fails with a type mismatch "Invalid number of keys found, expected
// one.".
void encode(platform::json::Encoder& encoder, const DeviceModel& model);
void encode(platform::json::Encoder& encoder, DeviceModel::Family family);
void encode(platform::json::Encoder& encoder, DeviceModel::Shape shape);
void decode(const platform::json::Decoder& decoder, DeviceModel::Family& family);
void decode(const platform::json::Decoder& decoder, DeviceModel::Shape& shape);

}  // namespace tarnwell
